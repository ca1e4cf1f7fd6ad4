#pragma once

#include "services/appcontext.h"

#include <functional>

namespace tarvex {

/**
 * Runs a user action's brick calls guarded: nothing is sent while `holdTransmission` is set;
 * otherwise `Sending`(true), the calls, `Sending`(false). The status is set back to "Idle" even
 * when the calls fail. Returns whether the calls ran.
 */
bool BrickCall(const AppContext &context, const std::function<void()> &calls);

/** The hold test alone, for the callers that show no status: true when sending is allowed. */
bool mayTransmit(const AppContext &context);

} // namespace tarvex
