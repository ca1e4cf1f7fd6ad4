#include "brick/virtual/brickmachine.h"

#include "brick/protocol/opcodes.h"
#include "link/brickcodes.h"

#include <algorithm>

namespace tarvex {

using namespace machine;

int BrickMachine::programSlots(BrickKind kind)
{
    return BrickMemory::programSlots(kind);
}

int BrickMachine::taskCount(BrickKind kind)
{
    return BrickMemory::taskCount(kind);
}

int BrickMachine::subCount(BrickKind kind)
{
    return BrickMemory::subCount(kind);
}

BrickMachine::BrickMachine(const Options &options)
    : m_timing(options.timing)
    , m_epoch(std::chrono::steady_clock::now())
    , m_core(options.kind, options.firmware, options.randomSeed)
{
    m_core.wake = [this] { m_wake.notify_all(); };
    resetLocked(options.kind, options.firmware);
    m_thread = std::thread([this] { threadMain(); });
}

BrickMachine::~BrickMachine()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_caughtUp.notify_all();
    m_thread.join();
}

void BrickMachine::kickLocked()
{
    m_core.kick = true;
    m_wake.notify_all();
}

// ---- time and the machine thread -------------------------------------------------------------

qint64 BrickMachine::clockNowLocked() const
{
    if (m_timing == Timing::Manual)
        return m_manualNow;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_epoch).count();
}

qint64 BrickMachine::nowMs() const
{
    std::lock_guard lock(m_mutex);
    return clockNowLocked();
}

void BrickMachine::advance(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    if (m_timing != Timing::Manual || duration.count() <= 0)
        return;
    m_manualNow += duration.count();
    m_wake.notify_all();
    m_caughtUp.wait(lock, [this] { return m_stop || m_core.at >= m_manualNow; });
}

void BrickMachine::threadMain()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        catchUpLocked();
        deliverReportsUnlocked(lock);
        m_caughtUp.notify_all();
        m_core.kick = false;
        if (m_timing == Timing::Manual) {
            m_wake.wait(lock, [this] { return m_stop || m_core.kick || m_manualNow > m_core.at; });
            continue;
        }
        const qint64 at = m_core.at;
        std::optional<qint64> next;
        if (m_world.powered && m_executor.anyRunnable())
            next = at + kRealTimeSlice.count();
        else if (m_world.powered)
            next = nextDeadlineLocked();
        if (m_world.powered && m_executor.anyMonitor()) // a monitored event may fire at any moment
            next = std::min(next.value_or(at + kEventLookMs), at + kEventLookMs);
        if (next)
            next = std::max(*next, at + 1);
        if (next)
            m_wake.wait_until(lock, m_epoch + std::chrono::milliseconds(*next), [this] { return m_stop || m_core.kick; });
        else
            m_wake.wait(lock, [this] { return m_stop || m_core.kick; });
    }
}

void BrickMachine::deliverReportsUnlocked(std::unique_lock<std::mutex> &lock)
{
    // The listener runs without the machine's lock: it may ask the brick anything.
    while (!m_core.reports.empty()) {
        const std::vector<QString> reports = std::exchange(m_core.reports, {});
        const TaskStoppedListener listener = m_taskStopped;
        if (!listener)
            continue;
        lock.unlock();
        for (const QString &line : reports)
            listener(line);
        lock.lock();
    }
}

void BrickMachine::setTaskStoppedListener(TaskStoppedListener listener)
{
    std::lock_guard lock(m_mutex);
    m_taskStopped = std::move(listener);
}

InstructionSet BrickMachine::instructionSet() const
{
    std::lock_guard lock(m_mutex);
    return m_core.instructionSet();
}

void BrickMachine::catchUpLocked()
{
    const qint64 now = clockNowLocked();
    if (now <= m_core.at)
        return;
    if (!m_world.powered) {
        m_core.at = now;
        m_world.motorsAt = now;
        return;
    }
    runUntilLocked(now);
}

std::optional<qint64> BrickMachine::nextDeadlineLocked() const
{
    std::optional<qint64> next = m_executor.nextWake();
    for (const BrickWorld::Motor &m : m_world.motors) {
        if (m.offAt && (!next || *m.offAt < *next))
            next = m.offAt;
    }
    return next;
}

void BrickMachine::runUntilLocked(qint64 target)
{
    while (m_core.at < target && m_world.powered) {
        if (m_executor.anyRunnable()) {
            advanceWorldLocked(m_core.at + kInstructionTime.count());
            m_executor.step();
        } else {
            // A deadline at or before the brick's present (an output turned on for time 0) is
            // due at the next millisecond: time always moves on, so the loop always ends.
            std::optional<qint64> deadline = nextDeadlineLocked();
            if (m_executor.anyMonitor()) // a monitored event may fire at any moment: look every 10 ms
                deadline = std::min(deadline.value_or(target), m_core.at + kEventLookMs);
            advanceWorldLocked(deadline ? std::clamp(*deadline, m_core.at + 1, target) : target);
        }
    }
    if (m_core.at < target) {
        m_core.at = target;
        m_world.motorsAt = target;
    }
}

void BrickMachine::advanceWorldLocked(qint64 to)
{
    if (to <= m_core.at)
        return;
    m_world.advanceMotors(m_core.kind, to);
    m_core.at = to;
    m_executor.wakeDue(to);
    if (m_core.instructionSet() == InstructionSet::Rcx2) {
        if (const quint16 fired = m_events.evaluate(m_world, to))
            m_executor.fireEvents(fired);
    }
}

// ---- the outside world -----------------------------------------------------------------------

void BrickMachine::setSensorValue(int input, qint16 value)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    m_world.sensors[input].value = value;
    m_world.sensors[input].boolean = value != 0;
    kickLocked();
}

void BrickMachine::setSensorRaw(int input, int raw)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    m_world.sensors[input].raw = std::clamp(raw, 0, 1023);
    m_world.recomputeSensor(input);
    kickLocked();
}

void BrickMachine::setSensorType(int input, int type)
{
    std::lock_guard lock(m_mutex);
    if (input >= 0 && input < kSensors)
        m_world.sensors[input].type = type;
}

void BrickMachine::setSensorMode(int input, int mode, int slope)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    m_commands.apply(opcode::SetSensorMode, QByteArray{char(input), char(((mode & 7) << 5) | (slope & 0x1F))});
}

void BrickMachine::receiveMessage(quint8 message)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    m_world.receiveMessage(message);
    kickLocked();
}

// ---- power, firmware, kind -------------------------------------------------------------------

void BrickMachine::setPoweredOn(bool on)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    if (!on)
        m_commands.apply(opcode::PowerOff, {});
    else
        m_world.powered = true;
    kickLocked();
}

bool BrickMachine::isPoweredOn() const
{
    std::lock_guard lock(m_mutex);
    return m_world.powered;
}

int BrickMachine::powerCycles() const
{
    std::lock_guard lock(m_mutex);
    return m_world.powerCycles;
}

BrickKind BrickMachine::kind() const
{
    std::lock_guard lock(m_mutex);
    return m_core.kind;
}

void BrickMachine::setKind(BrickKind kind)
{
    std::lock_guard lock(m_mutex);
    if (kind == m_core.kind)
        return;
    catchUpLocked();
    resetLocked(kind, m_core.firmware);
    kickLocked();
}

RcxFirmware BrickMachine::firmware() const
{
    std::lock_guard lock(m_mutex);
    return m_core.firmware;
}

void BrickMachine::setFirmware(RcxFirmware firmware)
{
    std::lock_guard lock(m_mutex);
    if (firmware == m_core.firmware)
        return;
    catchUpLocked();
    resetLocked(m_core.kind, firmware);
    kickLocked();
}

void BrickMachine::installFirmware(RcxFirmware firmware)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    // A freshly started firmware: cleared variables and timers, program slot 1, nothing stored.
    // What the inputs measure belongs to the world, not the firmware: it stays.
    const bool powered = m_world.powered;
    const std::array<SensorState, kSensors> sensors = m_world.sensors;
    resetLocked(m_core.kind, firmware);
    m_world.powered = powered;
    for (int i = 0; i < kSensors; ++i) {
        m_world.sensors[i].raw = sensors[i].raw;
        m_world.sensors[i].value = sensors[i].value;
        m_world.sensors[i].boolean = sensors[i].boolean;
    }
    kickLocked();
}

void BrickMachine::resetLocked(BrickKind kind, RcxFirmware firmware)
{
    m_core.kind = kind;
    m_core.firmware = firmware;
    m_core.faults.clear();
    m_core.lastUnknown.clear();
    m_firmware = true;
    wipeMemoryLocked();
    m_memory.vars.fill(0);
    m_world.reset(m_core.at);
    m_events.reset();
    m_executor.clearResources();
}

void BrickMachine::wipeMemoryLocked()
{
    m_executor.clearTasks(m_core.kind);
    m_memory.wipe(m_core.kind);
}

bool BrickMachine::firmwareInstalled() const
{
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

void BrickMachine::setFirmwareInstalled(bool installed)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    if (installed == m_firmware)
        return;
    if (!installed) {
        // Without firmware nothing runs and user memory is gone; the outputs let go.
        wipeMemoryLocked();
        for (OutputState &o : m_world.outputs)
            o.mode = OutputMode::Float;
    } else {
        // A freshly started firmware: cleared variables and timers, program slot 1.
        m_memory.vars.fill(0);
        m_world.timerBase.fill(m_core.at);
        m_memory.slot = 0;
    }
    m_firmware = installed;
    kickLocked();
}

// ---- downloads and messages for the protocol side --------------------------------------------

quint8 BrickMachine::checkDownload(bool sub, int number, int length) const
{
    std::lock_guard lock(m_mutex);
    return m_memory.checkDownload(sub, number, length);
}

void BrickMachine::storeChunk(bool sub, int number, const QByteArray &code)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    auto &chunks = sub ? m_memory.program().subs : m_memory.program().tasks;
    if (number < 0 || number >= int(chunks.size()))
        return;
    if (!sub)
        m_executor.stop(number);
    chunks[number] = code;
    kickLocked();
}

std::vector<quint8> BrickMachine::takeSentMessages()
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    return std::exchange(m_world.outbox, {});
}

std::optional<QByteArray> BrickMachine::directCommand(quint8 op, const QByteArray &args)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    // The power check and the command under the one lock: a brick turned off meanwhile does nothing.
    if (!m_world.powered || !m_firmware)
        return std::nullopt;
    const std::optional<QByteArray> reply = m_direct.handle(op, args);
    kickLocked();
    return reply;
}

// ---- observers -------------------------------------------------------------------------------

BrickSnapshot BrickMachine::snapshot()
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    const qint64 at = m_core.at;
    BrickSnapshot s;
    s.kind = m_core.kind;
    s.poweredOn = m_world.powered;
    s.firmwareInstalled = m_firmware;
    s.firmware = m_core.firmware;
    s.timeMs = at;
    s.programSlot = m_memory.slot;
    s.programs = m_memory.programs;
    s.runningTasks = m_executor.running();
    std::copy(m_memory.vars.begin(), m_memory.vars.begin() + m_core.variableCount(), s.variables.begin());
    for (int i = 0; i < kTimers; ++i)
        s.timers[i] = m_world.timer(i, at);
    s.watchMinutes = m_world.watchMinutes(at);
    for (int i = 0; i < kOutputs; ++i)
        s.outputs[i] = m_world.effectiveOutput(i, m_core.at);
    s.sensors = m_world.sensors;
    for (int i = 0; i < kOutputs; ++i)
        s.tachoCounters[i] = m_core.kind == BrickKind::CyberMaster ? m_world.tachoCounter(i) : qint16(0);
    s.displaySource = m_world.displaySource;
    s.displayNumber = m_world.displayNumber;
    s.displayValue = m_commands.displayValue();
    s.displayDecimals = m_world.displayNumber == kUserDisplay ? m_world.userDecimals : 0;
    s.sounds.assign(m_world.sounds.begin(), m_world.sounds.end());
    s.soundsDropped = m_world.soundsDropped;
    s.datalogSize = m_memory.datalogSize;
    s.datalog = m_memory.datalog;
    s.message = m_world.message;
    s.messagesSent.assign(m_world.messagesSent.begin(), m_world.messagesSent.end());
    s.transmitterRange = m_world.range;
    s.powerDownMinutes = m_world.powerDown;
    s.remoteKeys = m_world.remote.held(m_core.at);
    s.remoteLastPressed = m_world.remote.lastPressed();
    s.freeMemory = kUserMemoryBytes - m_memory.used();
    s.faults = m_core.faults;
    s.lastUnknownInstruction = m_core.lastUnknown;
    s.counters = m_events.counters;
    s.configuredEvents = m_events.configured();
    s.soundMuted = m_world.muted;
    s.serialSent.assign(m_world.serialSent.begin(), m_world.serialSent.end());
    return s;
}

} // namespace tarvex
