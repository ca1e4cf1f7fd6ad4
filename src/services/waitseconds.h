#pragma once

namespace tarvex {

class Clock;

/**
 * Holds the calling thread until the clock's seconds have changed `n` times since the call: the
 * wait lasts between n - 1 and n seconds. It sleeps until each next second boundary rather than
 * spinning, and it always ends: at once for n of 0 or less, a clock set back counts as one
 * change, a clock set forward counts the seconds it jumped, and a clock that stands still is
 * given up on once n + 1 seconds of sleep have passed.
 */
void WaitSeconds(Clock &clock, int n);

} // namespace tarvex
