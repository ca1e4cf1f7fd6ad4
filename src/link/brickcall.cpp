#include "link/brickcall.h"

#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/messageservice.h"

#include <memory>

namespace tarvex {

namespace {
QString failureText(const QString &message)
{
    return message.isEmpty() ? QStringLiteral("The brick control reported a failure.") : message;
}
} // namespace

FailureReport::FailureReport(const AppContext &ctx)
    : m_ctx(ctx)
{
    if (m_ctx.spirit)
        m_connection = QObject::connect(m_ctx.spirit, &Spirit::failed, [this](const QString &message) {
            if (m_failure.isEmpty())
                m_failure = failureText(message);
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
    // "Idle" and the first failure, if any, come once all the calls have been answered: on a
    // control with link threads that can be after this function has returned. Calls whose
    // answers never come (the program ends first) report nothing.
    struct Outcome {
        QMetaObject::Connection connection;
        QString failure;
        ~Outcome() { QObject::disconnect(connection); }
    };
    auto outcome = std::make_shared<Outcome>();
    if (context.spirit) {
        outcome->connection = QObject::connect(context.spirit, &Spirit::failed,
                                               [weak = std::weak_ptr<Outcome>(outcome)](const QString &message) {
                                                   const auto o = weak.lock();
                                                   if (o && o->failure.isEmpty())
                                                       o->failure = failureText(message);
                                               });
    }
    context.Sending(true);
    const AppContext *ctx = &context;
    SpiritBatch batch(context.spirit, [ctx, outcome] {
        QObject::disconnect(outcome->connection);
        ctx->Sending(false);
        if (!outcome->failure.isEmpty() && ctx->messages)
            ctx->messages->show(outcome->failure, MessageService::Icon::Warning);
    });
    calls();
    return true;
}

} // namespace tarvex
