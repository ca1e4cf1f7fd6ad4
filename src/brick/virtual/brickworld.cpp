#include "brick/virtual/brickworld.h"

#include "link/brickcodes.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex {

using namespace machine;

void BrickWorld::reset(qint64 at)
{
    powered = true;
    timerBase.fill(at);
    watchBase = at;
    outputs = {};
    motors = {};
    sensors = {};
    displaySource = 2;
    displayNumber = 0;
    sounds.clear();
    soundEnds.clear();
    soundBusyUntil = at;
    soundsDropped = 0;
    message = 0;
    messagesSent.clear();
    outbox.clear();
    range = 0;
    powerDown = 15;
    remote = {};
    global = {};
    serialData = {};
    serialPacket = 0;
    serialComm = 0;
    serialSent.clear();
    muted = false;
    userSource = codes::source::Constant;
    userNumber = 0;
    userDecimals = 0;
}

// ---- outputs ---------------------------------------------------------------------------------

OutputState BrickWorld::effectiveOutput(int i, qint64 now) const
{
    OutputState o = outputs[i];
    const GlobalOutput &g = global[i];
    if (g.mode != OutputMode::On)
        o.mode = g.mode;
    if (!g.forward)
        o.forward = !o.forward;
    o.power = std::min(o.power, g.maxPower);
    return powered ? remote.drive(i, o, now) : o; // the remote's motor buttons drive over it
}

namespace {
qint16 stateBits(int power, bool forward, OutputMode mode)
{
    int bits = power & 0x07;
    if (forward)
        bits |= 0x08;
    if (mode == OutputMode::On)
        bits |= 0x80;
    else if (mode == OutputMode::Off)
        bits |= 0x40;
    return qint16(bits);
}
} // namespace

qint16 BrickWorld::outputBits(int i) const
{
    const OutputState &o = outputs[i];
    return stateBits(o.power, o.forward, o.mode);
}

qint16 BrickWorld::globalBits(int i) const
{
    const GlobalOutput &g = global[i];
    return stateBits(g.maxPower, g.forward, g.mode);
}

void BrickWorld::setOutputs(quint8 flags, OutputMode mode)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (flags & (1 << i)) {
            outputs[i].mode = mode;
            motors[i].offAt.reset();
        }
    }
}

void BrickWorld::setDirection(quint8 flags)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (!(flags & (1 << i)))
            continue;
        if (flags & 0x40)
            outputs[i].forward = !outputs[i].forward;
        else
            outputs[i].forward = (flags & 0x80) != 0;
    }
}

void BrickWorld::setCyberMotor(int motor, int nibble)
{
    const int speed = nibbleSpeed(nibble);
    OutputState &o = outputs[motor];
    motors[motor].offAt.reset();
    if (speed == 0) {
        o.mode = OutputMode::Off;
        return;
    }
    o.mode = OutputMode::On;
    o.forward = speed > 0;
    o.power = std::min(std::abs(speed), 7);
}

void BrickWorld::setGlobalOutputs(quint8 flags)
{
    const OutputMode mode = (flags & 0x80) ? OutputMode::On : (flags & 0x40) ? OutputMode::Off : OutputMode::Float;
    for (int i = 0; i < kOutputs; ++i) {
        if (flags & (1 << i))
            global[i].mode = mode;
    }
}

void BrickWorld::setGlobalDirection(quint8 flags)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (!(flags & (1 << i)))
            continue;
        if (flags & 0x40)
            global[i].forward = !global[i].forward;
        else
            global[i].forward = (flags & 0x80) != 0;
    }
}

void BrickWorld::setMaxPower(quint8 outputsMask, int power)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (outputsMask & (1 << i))
            global[i].maxPower = power;
    }
}

void BrickWorld::advanceMotors(BrickKind kind, qint64 to)
{
    for (int i = 0; i < kOutputs; ++i) {
        Motor &motor = motors[i];
        const OutputState &out = outputs[i];
        qint64 end = to;
        if (motor.offAt && *motor.offAt < end)
            end = std::max(*motor.offAt, motorsAt);
        if (kind == BrickKind::CyberMaster && out.mode == OutputMode::On) {
            // milli-counts per ms equals counts per second.
            const qint64 rate = kTachoCountsPerSecond[i] * (out.power + 1) / 8;
            motor.milliCounts += (out.forward ? 1 : -1) * rate * (end - motorsAt);
        }
        if (motor.offAt && *motor.offAt <= to) {
            outputs[i].mode = OutputMode::Off;
            motor.offAt.reset();
        }
    }
    motorsAt = to;
}

qint16 BrickWorld::tachoCounter(int motor) const
{
    return qint16(motors[motor].milliCounts / 1000);
}

qint16 BrickWorld::tachoSpeed(BrickKind kind, int motor) const
{
    // Counts per 1/10 s.
    if (kind != BrickKind::CyberMaster || motor < 0 || motor >= kOutputs || outputs[motor].mode != OutputMode::On)
        return 0;
    return qint16((outputs[motor].forward ? 1 : -1) * kTachoCountsPerSecond[motor] * (outputs[motor].power + 1) / 8 / 10);
}

qint16 BrickWorld::motorCurrent(BrickKind kind, int motor) const
{
    // Arbitrary units: a running motor draws more at higher power.
    if (kind != BrickKind::CyberMaster || motor < 0 || motor >= kOutputs || outputs[motor].mode != OutputMode::On)
        return 0;
    return qint16(20 + 5 * outputs[motor].power);
}

// ---- sensors ---------------------------------------------------------------------------------

void BrickWorld::recomputeSensor(int input)
{
    SensorState &s = sensors[input];
    const bool was = s.boolean;
    bool now = was;
    if (s.raw < kBooleanOnBelow)
        now = true;
    else if (s.raw > kBooleanOffAbove)
        now = false;
    s.boolean = now;
    switch (s.mode) {
    case 0: s.value = qint16(s.raw); break;
    case 1: s.value = now ? 1 : 0; break;
    case 2: if (now != was) ++s.value; break;
    case 3: if (was && !now) ++s.value; break;
    case 4: s.value = qint16((1023 - s.raw) * 100 / 1023); break;
    case 5: s.value = qint16((785 - s.raw) * 10 / 8); break;                   // 1/10 degree Celsius
    case 6: s.value = qint16((785 - s.raw) * 10 / 8 * 9 / 5 + 320); break;     // 1/10 degree Fahrenheit
    default: break;                                                           // angle: counted by the sensor
    }
}

void BrickWorld::setSensorMode(int input, int modeByte)
{
    SensorState &s = sensors[input];
    s.mode = (modeByte >> 5) & 0x07;
    s.slope = modeByte & 0x1F;
    if (s.mode == 2 || s.mode == 3 || s.mode == 7)
        s.value = 0; // a counting mode starts from zero
    recomputeSensor(input);
}

// ---- timers and watch ------------------------------------------------------------------------

qint16 BrickWorld::timer(int i, qint64 at) const
{
    return qint16(((at - timerBase[i]) / kTimerTickMs) % 32768);
}

qint16 BrickWorld::fastTimer(int i, qint64 at) const
{
    return qint16(((at - timerBase[i]) / 10) % 32768);
}

void BrickWorld::setTimer(int i, qint16 tenths, qint64 at)
{
    timerBase[i] = at - qint64(tenths) * kTimerTickMs;
}

void BrickWorld::setWatch(int hours, int minutes, qint64 at)
{
    const int total = (hours % 24) * 60 + (minutes % 60);
    watchBase = at - qint64(total) * kMinuteMs;
}

qint16 BrickWorld::watchMinutes(qint64 at) const
{
    return qint16(((at - watchBase) / kMinuteMs) % kMinutesPerDay);
}

// ---- sound -----------------------------------------------------------------------------------

void BrickWorld::play(qint64 at, int systemSound, int frequency, int duration)
{
    // A muted brick plays nothing. The sound queue holds a few sounds; a sound asked for while it
    // is full is dropped.
    if (muted)
        return;
    while (!soundEnds.empty() && soundEnds.front() <= at)
        soundEnds.pop_front();
    if (int(soundEnds.size()) >= kSoundQueueLength) {
        ++soundsDropped;
        return;
    }
    const qint64 length = systemSound >= 0 ? kSystemSoundMs[systemSound] : qint64(duration) * 10;
    const qint64 start = std::max(at, soundBusyUntil);
    soundBusyUntil = start + length;
    soundEnds.push_back(soundBusyUntil);
    sounds.push_back({at, start, systemSound, frequency, duration});
    while (int(sounds.size()) > kSoundHistory)
        sounds.pop_front();
}

std::optional<qint64> BrickWorld::soundRoomAt(qint64 at)
{
    while (!soundEnds.empty() && soundEnds.front() <= at)
        soundEnds.pop_front();
    if (int(soundEnds.size()) >= kSoundQueueLength && !muted)
        return soundEnds.front();
    return std::nullopt;
}

void BrickWorld::clearSound(qint64 at)
{
    soundEnds.clear();
    soundBusyUntil = at;
}

// ---- the infrared port -----------------------------------------------------------------------

void BrickWorld::receiveMessage(quint8 m)
{
    message = m;
    ++messagesReceived;
}

void BrickWorld::sendMessage(quint8 m)
{
    outbox.push_back(m);
    if (int(outbox.size()) > kOutboxLength)
        outbox.erase(outbox.begin());
    messagesSent.push_back(m);
    while (int(messagesSent.size()) > kMessageHistory)
        messagesSent.pop_front();
}

void BrickWorld::sendSerial(int first, int count)
{
    // The packet format (source 33, number 16) is kept, not applied: the bytes are recorded for
    // observers, not put on the host's line, where no host expects them.
    for (int i = first; i < first + count && i < kSerialBytes; ++i)
        serialSent.push_back(serialData[i]);
    while (int(serialSent.size()) > kSerialHistory)
        serialSent.pop_front();
}

void BrickWorld::powerOff()
{
    for (OutputState &o : outputs)
        o.mode = OutputMode::Float;
    if (powered)
        ++powerCycles;
    powered = false;
}

} // namespace tarvex
