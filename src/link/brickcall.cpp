#include "link/brickcall.h"

#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/messageservice.h"

#include <QPointer>

#include <memory>

namespace tarvex {

namespace {
QString failureText(const QString &message)
{
    return message.isEmpty() ? QStringLiteral("The brick control reported a failure.") : message;
}

/** The first failure the control announces while it lives; it stops listening once gone or ended. */
struct Outcome {
    QMetaObject::Connection connection;
    QString failure;
    ~Outcome() { end(); }
    void end() { QObject::disconnect(connection); }
    /** Shows the failure kept, if any, once. */
    void report(const AppContext &context) const
    {
        if (!failure.isEmpty() && context.messages)
            context.messages->show(failure, MessageService::Icon::Warning);
    }
};

std::shared_ptr<Outcome> watchFailures(Spirit *spirit)
{
    auto outcome = std::make_shared<Outcome>();
    if (spirit) {
        outcome->connection = QObject::connect(spirit, &Spirit::failed,
                                               [weak = std::weak_ptr<Outcome>(outcome)](const QString &message) {
                                                   const auto o = weak.lock();
                                                   if (o && o->failure.isEmpty())
                                                       o->failure = failureText(message);
                                               });
    }
    return outcome;
}
} // namespace

bool mayTransmit(const AppContext &context)
{
    return !context.settings || !context.settings->holdTransmission;
}

QString transmissionHeldText()
{
    return QStringLiteral("Nothing was sent: \"Hold all transmission\" is ticked in the options. Untick it to "
                          "send to the brick again.");
}

void SendUnanswered(const AppContext &context, const std::function<void()> &calls, std::function<void()> afterwards)
{
    // The first failure, if any, is shown once all the calls have been answered: on a control
    // with link threads that can be after this function has returned. Calls whose answers never
    // come (the program ends first) report nothing.
    auto outcome = watchFailures(context.spirit);
    const AppContext *ctx = &context;
    SpiritBatch batch(context.spirit, [ctx, outcome, afterwards = std::move(afterwards)] {
        outcome->end();
        if (afterwards)
            afterwards();
        outcome->report(*ctx);
    });
    calls();
}

bool BrickRequest(const AppContext &context, const SpiritCall &call, QObject *receiver, ResultHandler done)
{
    if (!mayTransmit(context) || !context.spirit)
        return false;
    context.Sending(true);
    auto outcome = watchFailures(context.spirit);
    const AppContext *ctx = &context;
    const QPointer<QObject> guard(receiver);
    context.spirit->request(call, nullptr, [ctx, outcome, guard, done = std::move(done)](const CallResult &r) {
        outcome->end();
        ctx->Sending(false);
        if (done && guard)
            done(r);
        outcome->report(*ctx);
    });
    return true;
}

bool BrickCall(const AppContext &context, const std::function<void()> &calls)
{
    if (!mayTransmit(context))
        return false;
    context.Sending(true);
    const AppContext *ctx = &context;
    SendUnanswered(context, calls, [ctx] { ctx->Sending(false); });
    return true;
}

} // namespace tarvex
