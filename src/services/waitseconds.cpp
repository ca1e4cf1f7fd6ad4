#include "services/waitseconds.h"

#include "services/clock.h"

#include <QDateTime>

#include <algorithm>

namespace tarvex {

namespace {
constexpr qint64 kSecond = 1000; // milliseconds

/** The whole second of the clock's reading (rounded down, also before 1970). */
qint64 secondOf(qint64 msecs)
{
    return msecs >= 0 ? msecs / kSecond : -((-msecs + kSecond - 1) / kSecond);
}
} // namespace

void WaitSeconds(Clock &clock, int n)
{
    if (n <= 0)
        return;
    qint64 last = secondOf(clock.now().toMSecsSinceEpoch());
    qint64 changes = 0;
    // A clock that never moves would hold the thread for ever; after this much sleep it has
    // certainly had its chance to pass n boundaries.
    const qint64 sleepBudget = (qint64(n) + 1) * kSecond;
    qint64 slept = 0;
    for (;;) {
        const qint64 msecs = clock.now().toMSecsSinceEpoch();
        const qint64 second = secondOf(msecs);
        if (second > last)
            changes += second - last; // a clock set forward passed every second in between
        else if (second < last)
            changes += 1; // a clock set back changed its seconds once
        last = second;
        if (changes >= n || slept >= sleepBudget)
            return;
        // Sleep up to the next boundary instead of asking the clock again and again; a reading
        // at the boundary itself is already in the new second.
        const qint64 toBoundary = (second + 1) * kSecond - msecs;
        const qint64 nap = std::clamp<qint64>(toBoundary, 1, kSecond);
        clock.sleepFor(std::chrono::milliseconds(nap));
        slept += nap;
    }
}

} // namespace tarvex
