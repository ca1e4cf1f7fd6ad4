#include "link/linksetup.h"

#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/jobcontext.h"
#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/busyindicator.h"
#include "services/messageservice.h"

namespace tarvex {

UnlockStep openAndUnlock(Spirit &spirit, const std::function<void(const QString &reply)> &onReply, bool stopAtFailure)
{
    UnlockStep failed = UnlockStep::Done;
    const auto fail = [&failed](UnlockStep step) {
        if (failed == UnlockStep::Done)
            failed = step;
    };
    if (!spirit.OpenLink()) {
        fail(UnlockStep::OpenLink);
        if (stopAtFailure)
            return failed;
    }
    const QString reply = spirit.UnlockBrick(codes::kUnlockPhrase);
    if (spirit.error() != SpiritError::NoError) {
        fail(UnlockStep::UnlockBrick);
        if (stopAtFailure)
            return failed;
    }
    if (onReply)
        onReply(reply);
    if (!spirit.FinishUnlock())
        fail(UnlockStep::FinishUnlock);
    return failed;
}

void mainWindowLinkSetUp(const AppContext &ctx)
{
    const LinkSettings &s = *ctx.settings;
    ctx.spirit->setBrickType(s.brickType);
    ctx.spirit->setComPort(s.comPort);
    ctx.spirit->setLinkType(s.linkType);
    BrickCall(ctx, [&] {
        ctx.spirit->OpenLink();
        ctx.spirit->SelectProgramSlot(s.programSlot);
    });
}

void optionsCloseLinkSetUp(const AppContext &ctx)
{
    const LinkSettings &s = *ctx.settings;
    ctx.spirit->setComPort(s.comPort);
    ctx.spirit->setLinkType(s.linkType);
    ctx.spirit->setBrickType(s.brickType);
    if (!mayTransmit(ctx))
        return;
    // One job on the port, so that closing the dialog while the link is busy (a firmware
    // download on the port) does not hold the windows; the unlock's reply is shown by the
    // windows while the job waits for its box.
    if (ctx.busy)
        ctx.busy->begin();
    BusyIndicator *busy = ctx.busy;
    runWindowsJob(
        ctx,
        [](const AppContext &job, JobScope &) {
            const LinkSettings &settings = *job.settings;
            Spirit &spirit = *job.spirit;
            QString failure;
            const auto check = [&] {
                if (failure.isNull() && spirit.error() != SpiritError::NoError)
                    failure = spirit.errorString().isEmpty() ? QStringLiteral("The brick control reported a failure.")
                                                             : spirit.errorString();
            };
            if (settings.brickType != codes::bricktype::CyberMaster) {
                spirit.OpenLink();
                check();
                spirit.SelectProgramSlot(settings.programSlot);
                check();
            } else {
                const UnlockStep failed = openAndUnlock(spirit, [&](const QString &reply) {
                    if (job.messages)
                        job.messages->show(reply);
                });
                check();
                if (failed != UnlockStep::Done && failure.isNull())
                    failure = QStringLiteral("The brick control reported a failure.");
            }
            spirit.PlaySystemSound(codes::sound::Up);
            check();
            CallResult r;
            if (!failure.isNull()) {
                r.error = SpiritError::LinkFailed;
                r.errorString = failure;
                if (job.messages && spirit.error() != SpiritError::Cancelled)
                    job.messages->show(failure, MessageService::Icon::Warning);
            }
            return r;
        },
        nullptr, [busy](const CallResult &) {
            if (busy)
                busy->end();
        });
}

void linkClose(const AppContext &ctx)
{
    BrickCall(ctx, [&] { ctx.spirit->CloseLink(); });
}

QString SystemCheckTexts::tower(bool alive)
{
    return alive ? QStringLiteral("Tower alive") : QStringLiteral("Tower down!");
}

QString SystemCheckTexts::brick(bool alive)
{
    return alive ? QStringLiteral("PBrick responds") : QStringLiteral("PBrick lost!");
}

QString SystemCheckTexts::connected(bool connected)
{
    return connected ? QStringLiteral("Tower connected") : QStringLiteral("Tower not connected!");
}

} // namespace tarvex
