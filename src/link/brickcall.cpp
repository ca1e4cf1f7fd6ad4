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
    const AppContext *ctx = &context;
    SpiritBatch batch(context.spirit, [ctx, outcome, afterwards = std::move(afterwards)] {
        QObject::disconnect(outcome->connection);
        if (afterwards)
            afterwards();
        if (!outcome->failure.isEmpty() && ctx->messages)
            ctx->messages->show(outcome->failure, MessageService::Icon::Warning);
    });
    calls();
}

bool BrickRequest(const AppContext &context, const SpiritCall &call, QObject *receiver, ResultHandler done)
{
    if (!mayTransmit(context) || !context.spirit)
        return false;
    context.Sending(true);
    struct Outcome {
        QMetaObject::Connection connection;
        QString failure;
        ~Outcome() { QObject::disconnect(connection); }
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->connection = QObject::connect(context.spirit, &Spirit::failed,
                                           [weak = std::weak_ptr<Outcome>(outcome)](const QString &message) {
                                               const auto o = weak.lock();
                                               if (o && o->failure.isEmpty())
                                                   o->failure = failureText(message);
                                           });
    const AppContext *ctx = &context;
    const QPointer<QObject> guard(receiver);
    context.spirit->request(call, nullptr, [ctx, outcome, guard, done = std::move(done)](const CallResult &r) {
        QObject::disconnect(outcome->connection);
        ctx->Sending(false);
        if (done && guard)
            done(r);
        if (!outcome->failure.isEmpty() && ctx->messages)
            ctx->messages->show(outcome->failure, MessageService::Icon::Warning);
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
