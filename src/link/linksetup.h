#pragma once

#include "services/appcontext.h"

#include <QString>

#include <functional>

namespace tarvex {

class Spirit;

/** The call of openAndUnlock() that failed, or Done when none did. */
enum class UnlockStep { Done, OpenLink, UnlockBrick, FinishUnlock };

/**
 * How a CyberMaster is reached, the one sequence every caller uses: OpenLink, UnlockBrick with
 * the brick's phrase, FinishUnlock. `onReply`, when given, sees the brick's answer to the unlock
 * before FinishUnlock goes out (to show it). With `stopAtFailure` a failed call ends the sequence
 * there (a failed unlock's reply is not passed on); without it every call is made, for a caller
 * that reports nothing itself. Returns the first call that failed.
 */
UnlockStep openAndUnlock(Spirit &spirit, const std::function<void(const QString &reply)> &onReply = {},
                         bool stopAtFailure = false);

/**
 * The main window's link set-up, run first when it loads: the control takes BrickType,
 * ComPort and LinkType from the settings (in that order); unless transmission is held, the
 * link is opened and the program slot selected inside a Sending pair.
 */
void mainWindowLinkSetUp(const AppContext &ctx);

/**
 * The link set-up run whenever the options dialog closes: ComPort, LinkType, BrickType (in
 * that order); unless transmission is held, with the busy pointer: OpenLink, then the slot
 * (RCX) or the unlock with its reply shown (CyberMaster), then system sound 3. No Sending.
 * The calls go out through SendUnanswered: only the unlock waits for its answer.
 */
void optionsCloseLinkSetUp(const AppContext &ctx);

/** Closing the link when the main window closes: a guarded CloseLink. */
void linkClose(const AppContext &ctx);

/** The three answers of one system check, asked in this order. */
struct SystemCheckTexts {
    static QString tower(bool alive);
    static QString brick(bool alive);
    static QString connected(bool connected);
};

} // namespace tarvex
