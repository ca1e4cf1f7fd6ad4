#include "brick/virtual/eventmonitor.h"

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickworld.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex {

using namespace machine;

void EventMonitor::reset()
{
    events = {};
    counters = {};
}

qint16 EventMonitor::sourceValue(const Event &e, const BrickWorld &world, qint64 at, bool *on) const
{
    qint16 value = 0;
    if (e.source >= 0 && e.source < kSensors) {
        *on = world.sensors[e.source].boolean;
        return world.sensors[e.source].value;
    }
    if (e.source >= rcx2event::SourceTimer && e.source < rcx2event::SourceTimer + kTimers)
        value = world.timer(e.source - rcx2event::SourceTimer, at);
    else if (e.source == rcx2event::SourceMessage)
        value = qint16(world.message);
    else if (e.source >= rcx2event::SourceCounter && e.source < rcx2event::SourceCounter + kCounters)
        value = counters[e.source - rcx2event::SourceCounter];
    *on = value != 0;
    return value;
}

void EventMonitor::setEvent(int n, int source, int type, const BrickWorld &world, qint64 at)
{
    Event &e = events[n];
    if (type == rcx2event::Cleared) {
        e.source = -1; // nqc's ClearEvent(): source 0, type 16
        return;
    }
    e.source = source;
    e.type = type;
    e.state = 3;
    e.value = sourceValue(e, world, at, &e.on);
    e.messagesSeen = world.messagesReceived;
}

void EventMonitor::clearAll()
{
    for (Event &e : events)
        e.source = -1;
}

void EventMonitor::calibrate(int n, int upperPart, int lowerPart, int hysteresisPart, const BrickWorld &world, qint64 at)
{
    // The scale is not confirmed by any document we found; nqc passes the three numbers through
    // unchanged.
    Event &e = events[n];
    bool on = false;
    const int reading = sourceValue(e, world, at, &on);
    e.upper = qint16(reading * upperPart / 256);
    e.lower = qint16(reading * lowerPart / 256);
    e.hysteresis = qint16(reading * hysteresisPart / 256);
}

quint16 EventMonitor::evaluate(const BrickWorld &world, qint64 at)
{
    quint16 fired = 0;
    for (int n = 0; n < kEvents; ++n) {
        Event &e = events[n];
        if (e.source < 0)
            continue;
        bool on = false;
        const qint16 value = sourceValue(e, world, at, &on);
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
                e.highSince = at;
            if (was == 2 && state != 2 && at - e.highSince <= qint64(e.clickTime) * 10) {
                ++e.clickCounter;
                fire = e.type == rcx2event::Click || e.clickCounter % 2 == 0;
            }
            break;
        case rcx2event::Message: fire = world.messagesReceived != e.messagesSeen; break;
        default: break;
        }
        e.state = state;
        e.on = on;
        e.value = value;
        e.messagesSeen = world.messagesReceived;
        if (fire)
            fired |= quint16(1u << n);
    }
    return fired;
}

quint16 EventMonitor::configured() const
{
    quint16 mask = 0;
    for (int n = 0; n < kEvents; ++n) {
        if (events[n].source >= 0)
            mask |= quint16(1u << n);
    }
    return mask;
}

void EventMonitor::count(int n, int step)
{
    counters[n] = qint16(counters[n] + step);
}

void EventMonitor::clearCounter(int n)
{
    counters[n] = 0;
}

} // namespace tarvex
