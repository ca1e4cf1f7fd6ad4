#include "brick/virtual/brickmachine.h"

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickmachineinternal.h"
#include "link/brickcodes.h"

#include <algorithm>
#include <cstdlib>

// The RCX 2.0 firmware's events, access control and settable sources.
//
// What nqc documents is how programs name these things; how the firmware decides that an event
// fires is described in prose only. The model here, and where it is our own reading:
// - An event watches one source: an input (its value, and its on/off reading for pressed and
//   released), a timer, the message buffer or a counter.
// - Pressed / released / edge fire when the on/off reading changes; pulse on a release. For a
//   timer or counter, "on" means not zero (our reading).
// - Low / normal / high fire when the value enters that band: below the lower limit, between the
//   limits, above the upper limit; leaving a band needs the hysteresis beyond its limit.
// - Click fires when the value goes high and back within the click time (1/100 s), and counts
//   in the click counter; double click on every second click.
// - Fast change fires when the value moves by more than the hysteresis between two looks (our
//   reading: the firmware's own criterion is not documented).
// - Message fires when a message arrives.
// A task sees an event only while it monitors it: the task then leaves what it was doing
// (sub calls and loops opened since the monitor began included) and goes to the handler.
//
// Access control: a task acquires resources (outputs, sound, user bits); it gets them unless a
// task of the same or a higher priority (a lower or equal number) holds one of them, else it goes
// to its handler at once. A task that gets them takes them from lower-priority owners, which go to
// their own handlers. Priorities run from 0 (highest) to 255; tasks start at 0 (not confirmed).

namespace tarvex {

using namespace machine;

bool BrickMachine::setSourceLocked(int source, int number, qint16 value)
{
    namespace src = codes::source;
    const bool event = number >= 0 && number < kEvents;
    switch (source) {
    case src::Variable:
        if (number < 0 || number >= variableCountLocked())
            break;
        m_vars[number] = value;
        return true;
    case src::Timer:
        if (number < 0 || number >= kTimers)
            break;
        m_timerBase[number] = m_at - qint64(value) * kTimerTickMs;
        return true;
    case src::Random:
        m_random.seed(quint32(quint16(value)));
        return true;
    case rcx2source::Counter:
        if (number < 0 || number >= kCounters)
            break;
        m_counters[number] = value;
        return true;
    case rcx2source::ClickCounter:
        if (!event)
            break;
        m_events[number].clickCounter = value;
        return true;
    case rcx2source::UpperLimit:
        if (!event)
            break;
        m_events[number].upper = value;
        return true;
    case rcx2source::LowerLimit:
        if (!event)
            break;
        m_events[number].lower = value;
        return true;
    case rcx2source::Hysteresis:
        if (!event)
            break;
        m_events[number].hysteresis = value;
        return true;
    case rcx2source::ClickTime:
        if (!event)
            break;
        m_events[number].clickTime = value;
        return true;
    case rcx2source::Serial:
        if (number >= 0 && number < kSerialBytes) {
            m_serialData[number] = quint8(value);
            return true;
        }
        if (number == rcx2source::kSerialPacket) {
            m_serialPacket = value;
            return true;
        }
        if (number == rcx2source::kSerialComm) {
            m_serialComm = value;
            return true;
        }
        break;
    case rcx2source::Indirect: {
        if (number < 0 || number >= variableCountLocked())
            break;
        const int target = m_vars[number];
        if (target < 0 || target >= variableCountLocked()) {
            faultLocked(QStringLiteral("variable %1 does not exist").arg(target));
            return false;
        }
        m_vars[target] = value;
        return true;
    }
    default:
        break;
    }
    faultLocked(QStringLiteral("source %1, number %2 cannot be set").arg(source).arg(number));
    return false;
}

qint16 BrickMachine::eventSourceValueLocked(const Event &e, bool *on) const
{
    qint16 value = 0;
    if (e.source >= 0 && e.source < kSensors) {
        *on = m_sensors[e.source].boolean;
        return m_sensors[e.source].value;
    }
    if (e.source >= rcx2event::SourceTimer && e.source < rcx2event::SourceTimer + kTimers)
        value = qint16(((m_at - m_timerBase[e.source - rcx2event::SourceTimer]) / kTimerTickMs) % 32768);
    else if (e.source == rcx2event::SourceMessage)
        value = qint16(m_message);
    else if (e.source >= rcx2event::SourceCounter && e.source < rcx2event::SourceCounter + kCounters)
        value = m_counters[e.source - rcx2event::SourceCounter];
    *on = value != 0;
    return value;
}

void BrickMachine::evaluateEventsLocked()
{
    quint16 fired = 0;
    for (int n = 0; n < kEvents; ++n) {
        Event &e = m_events[n];
        if (e.source < 0)
            continue;
        bool on = false;
        const qint16 value = eventSourceValueLocked(e, &on);
        // The band the value is in, with the hysteresis holding it in the band it was in.
        int state = 1;
        if (e.state == 2 && value > e.upper - e.hysteresis)
            state = 2;
        else if (e.state == 0 && value < e.lower + e.hysteresis)
            state = 0;
        else if (value > e.upper)
            state = 2;
        else if (value < e.lower)
            state = 0;
        const int was = e.state;
        bool fire = false;
        switch (e.type) {
        case rcx2event::Pressed: fire = on && !e.on; break;
        case rcx2event::Released:
        case rcx2event::Pulse: fire = !on && e.on; break;
        case rcx2event::Edge: fire = on != e.on; break;
        case rcx2event::FastChange: fire = std::abs(value - e.value) > std::max<int>(1, e.hysteresis); break;
        // The first look only learns the band: an event fires on entering a band, not on being in it.
        case rcx2event::Low: fire = state == 0 && was != 0 && was != 3; break;
        case rcx2event::Normal: fire = state == 1 && was != 1 && was != 3; break;
        case rcx2event::High: fire = state == 2 && was != 2 && was != 3; break;
        case rcx2event::Click:
        case rcx2event::DoubleClick:
            if (state == 2 && was != 2)
                e.highSince = m_at;
            if (was == 2 && state != 2 && m_at - e.highSince <= qint64(e.clickTime) * 10) {
                ++e.clickCounter;
                fire = e.type == rcx2event::Click || e.clickCounter % 2 == 0;
            }
            break;
        case rcx2event::Message: fire = m_messagesReceived != e.messagesSeen; break;
        default: break;
        }
        e.state = state;
        e.on = on;
        e.value = value;
        e.messagesSeen = m_messagesReceived;
        if (fire)
            fired |= quint16(1u << n);
    }
    if (fired)
        fireEventsLocked(fired);
}

void BrickMachine::fireEventsLocked(quint16 mask)
{
    for (int i = 0; i < int(m_tasks.size()); ++i) {
        Task &t = m_tasks[i];
        if (!t.active || !t.monitor.active || !(t.monitor.mask & mask))
            continue;
        t.activeEvents |= quint16(t.monitor.mask & mask);
        Handler monitor = t.monitor;
        t.monitor = {};
        jumpToHandlerLocked(i, monitor);
    }
}

void BrickMachine::jumpToHandlerLocked(int taskIndex, Handler &handler)
{
    // Leave everything opened since the handler was set up, wherever the task is now.
    Task &t = m_tasks[taskIndex];
    while (int(t.calls.size()) > handler.callDepth) {
        t.frame = t.calls.back();
        t.calls.pop_back();
    }
    if (int(t.loopCounters.size()) > handler.loopDepth)
        t.loopCounters.resize(handler.loopDepth);
    if (handler.target > t.frame.code.size()) {
        endTaskLocked(taskIndex);
        return;
    }
    t.frame.pc = handler.target;
    t.wakeAt.reset();
    m_kick = true;
}

bool BrickMachine::acquireLocked(int taskIndex, quint8 mask, int target, int callDepth, int loopDepth)
{
    Task &me = m_tasks[taskIndex];
    for (int r = 0; r < kResources; ++r) {
        const int owner = m_resourceOwner[r];
        if (!(mask & (1 << r)) || owner < 0 || owner == taskIndex)
            continue;
        if (m_tasks[owner].priority <= me.priority) {
            // Held by a task that counts as much or more: straight to the handler.
            Handler refused{true, mask, target, callDepth, loopDepth};
            jumpToHandlerLocked(taskIndex, refused);
            return false;
        }
    }
    for (int r = 0; r < kResources; ++r) {
        const int owner = m_resourceOwner[r];
        if (!(mask & (1 << r)) || owner < 0 || owner == taskIndex)
            continue;
        // Taken from a task of lower priority: it loses all it held and goes to its handler.
        Handler lost = m_tasks[owner].acquire;
        releaseResourcesLocked(owner);
        if (lost.active)
            jumpToHandlerLocked(owner, lost);
    }
    for (int r = 0; r < kResources; ++r) {
        if (mask & (1 << r))
            m_resourceOwner[r] = taskIndex;
    }
    me.acquire = Handler{true, mask, target, callDepth, loopDepth};
    return true;
}

void BrickMachine::releaseResourcesLocked(int taskIndex)
{
    for (int &owner : m_resourceOwner) {
        if (owner == taskIndex)
            owner = -1;
    }
    if (taskIndex >= 0 && taskIndex < int(m_tasks.size()))
        m_tasks[taskIndex].acquire = {};
}

bool BrickMachine::anyMonitorLocked() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const Task &t) { return t.active && t.monitor.active; });
}

} // namespace tarvex
