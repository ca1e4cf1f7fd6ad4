#include "link/linksetup.h"

#include "link/brickcall.h"
#include "link/brickcodes.h"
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
    // Sent without waiting where no answer is needed, so that closing the dialog while the link
    // is busy (a firmware download on the port) does not hold the windows; the unlock's reply is
    // waited for.
    SendUnanswered(ctx, [&] {
        BusyGuard busy(ctx.busy);
        if (s.brickType != codes::bricktype::CyberMaster) {
            ctx.spirit->OpenLink();
            ctx.spirit->SelectProgramSlot(s.programSlot);
        } else {
            openAndUnlock(*ctx.spirit, [&](const QString &reply) {
                if (ctx.messages)
                    ctx.messages->show(reply);
            });
        }
        ctx.spirit->PlaySystemSound(codes::sound::Up);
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
