#pragma once

#include "link/spirit.h"
#include "services/appcontext.h"

#include <QMetaObject>
#include <QString>

#include <functional>

namespace tarvex {

/**
 * Runs a user action's brick calls guarded: nothing is sent while `holdTransmission` is set;
 * otherwise `Sending`(true), the calls, `Sending`(false). The status is set back to "Idle" even
 * when the calls fail, and a failure is reported once. Returns whether the calls ran.
 *
 * The calls are sent through SendUnanswered: on a control with link threads, "Idle" and the
 * failure report come once they have all been answered.
 */
bool BrickCall(const AppContext &context, const std::function<void()> &calls);

/**
 * Makes `calls` as a SpiritBatch: on a control with link threads the ones that return only their
 * success go out without waiting. Once all have been answered, `afterwards` runs and then the
 * first failure among them, if any, is shown once. On a control without link threads that has
 * all happened when this returns. `context` must outlive the calls.
 */
void SendUnanswered(const AppContext &context, const std::function<void()> &calls,
                    std::function<void()> afterwards = {});

/**
 * One call, guarded as BrickCall guards its calls, whose result goes to `done` (on the windows'
 * thread, while `receiver` lives) before its failure, if it starts a burst, is shown once. For
 * a control whose look follows the outcome, such as a check box put back after a failed call.
 * Returns whether the call was made.
 */
bool BrickRequest(const AppContext &context, const SpiritCall &call, QObject *receiver, ResultHandler done);

/** The hold test alone, for the callers that show no status: true when sending is allowed. */
bool mayTransmit(const AppContext &context);

/**
 * What a window says when the user asks it for a download, a script or an upload while
 * "Hold all transmission" is ticked: nothing was sent, and how to send again.
 */
QString transmissionHeldText();

} // namespace tarvex
