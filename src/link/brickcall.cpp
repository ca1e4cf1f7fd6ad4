#include "link/brickcall.h"

#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/messageservice.h"

namespace tarvex {

FailureReport::FailureReport(const AppContext &ctx)
    : m_ctx(ctx)
{
    if (m_ctx.spirit)
        m_connection = QObject::connect(m_ctx.spirit, &Spirit::failed, [this](const QString &message) {
            if (m_failure.isEmpty())
                m_failure = message.isEmpty() ? QStringLiteral("The brick control reported a failure.") : message;
        });
}

FailureReport::~FailureReport()
{
    QObject::disconnect(m_connection);
    if (!m_failure.isEmpty() && m_ctx.messages)
        m_ctx.messages->show(m_failure, MessageService::Icon::Warning);
}

bool mayTransmit(const AppContext &context)
{
    return !context.settings || !context.settings->holdTransmission;
}

bool BrickCall(const AppContext &context, const std::function<void()> &calls)
{
    if (!mayTransmit(context))
        return false;
    FailureReport report(context);
    context.Sending(true);
    struct Idle {
        const AppContext &c;
        ~Idle() { c.Sending(false); }
    } idle{context};
    calls();
    return true;
}

} // namespace tarvex
