#pragma once

#include "brick/virtual/brickmachineinternal.h"

#include <array>

namespace tarvex {

class BrickWorld;

/**
 * The event monitor of the RCX 2.0 firmware: sixteen events, each watching one source of the
 * brick's world (an input, a timer, the message buffer or one of the three counters, which it
 * also holds) and firing when that source does what the event's type says. Which tasks an event
 * reaches is the task executor's business. Used under the machine's lock.
 *
 * What nqc documents is how programs name these things; how the firmware decides that an event
 * fires is described in prose only. The model here, and where it is our own reading:
 * - An event watches one source: an input (its value, and its on/off reading for pressed and
 *   released), a timer, the message buffer or a counter.
 * - Pressed / released / edge fire when the on/off reading changes; pulse on a release. For a
 *   timer or counter, "on" means not zero (our reading).
 * - Low / normal / high fire when the value enters that band: below the lower limit, between the
 *   limits, above the upper limit; leaving a band needs the hysteresis beyond its limit.
 * - Click fires when the value goes high and back within the click time (1/100 s), and counts
 *   in the click counter; double click on every second click.
 * - Fast change fires when the value moves by more than the hysteresis between two looks (our
 *   reading: the firmware's own criterion is not documented).
 * - Message fires when a message arrives.
 */
class EventMonitor {
public:
    /** An RCX 2.0 event: its source, type, limits and what it last saw. */
    struct Event {
        int source = -1;      ///< 0-2 input, 3-6 timer, 7 message, 8-10 counter; -1 not set
        int type = 0;
        qint16 upper = 0;
        qint16 lower = 0;
        qint16 hysteresis = 0;
        qint16 clickTime = 0; ///< 1/100 s
        qint16 clickCounter = 0;
        int state = 3;        ///< 0 low, 1 normal, 2 high, 3 not yet known
        bool on = false;
        qint16 value = 0;
        qint64 highSince = 0;
        qint64 lastClickAt = 0;
        quint32 messagesSeen = 0;
    };

    /** No event set, the counters at zero. */
    void reset();
    /** Whether `n` is an event number. */
    static bool isEvent(int n) { return n >= 0 && n < machine::kEvents; }

    /** Sets event `n` up: its source and type (type Cleared clears it), looking at the source now. */
    void setEvent(int n, int source, int type, const BrickWorld &world, qint64 at);
    void clearAll();
    /** Limits of event `n` from a reading of its source now, as parts (in 1/256) of it. */
    void calibrate(int n, int upperPart, int lowerPart, int hysteresisPart, const BrickWorld &world, qint64 at);
    /** Looks at every event's source; returns the events that fired (bit n: event n). */
    quint16 evaluate(const BrickWorld &world, qint64 at);
    /** Bit n: event n has a source and a type. */
    quint16 configured() const;

    /** Counter `n` counted up, down, or cleared. */
    void count(int n, int step);
    void clearCounter(int n);

    std::array<Event, machine::kEvents> events{};
    std::array<qint16, machine::kCounters> counters{};

private:
    qint16 sourceValue(const Event &e, const BrickWorld &world, qint64 at, bool *on) const;
};

} // namespace tarvex
