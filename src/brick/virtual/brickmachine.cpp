#include "brick/virtual/brickmachine.h"

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickmachineinternal.h"

#include "link/brickcodes.h"

#include <algorithm>

namespace tarvex {

using namespace machine;


int BrickMachine::programSlots(BrickKind kind)
{
    // The CyberMaster holds one program; the RCX five.
    return kind == BrickKind::CyberMaster ? 1 : kProgramSlots;
}

int BrickMachine::taskCount(BrickKind kind)
{
    return kind == BrickKind::CyberMaster ? kTasksCyberMaster : kTasksRcx;
}

int BrickMachine::subCount(BrickKind kind)
{
    return kind == BrickKind::CyberMaster ? kSubsCyberMaster : kSubsRcx;
}

BrickMachine::BrickMachine(const Options &options)
    : m_timing(options.timing)
    , m_epoch(std::chrono::steady_clock::now())
    , m_kind(options.kind)
    , m_firmwareVersion(options.firmware)
    , m_random(options.randomSeed)
{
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
    m_caughtUp.wait(lock, [this] { return m_stop || m_at >= m_manualNow; });
}

void BrickMachine::threadMain()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        catchUpLocked();
        deliverReportsUnlocked(lock);
        m_caughtUp.notify_all();
        m_kick = false;
        if (m_timing == Timing::Manual) {
            m_wake.wait(lock, [this] { return m_stop || m_kick || m_manualNow > m_at; });
            continue;
        }
        std::optional<qint64> next;
        if (m_powered && anyRunnableLocked())
            next = m_at + kRealTimeSlice.count();
        else if (m_powered)
            next = nextDeadlineLocked();
        if (m_powered && anyMonitorLocked()) // a monitored event may fire at any moment
            next = std::min(next.value_or(m_at + kEventLookMs), m_at + kEventLookMs);
        if (next)
            next = std::max(*next, m_at + 1);
        if (next)
            m_wake.wait_until(lock, m_epoch + std::chrono::milliseconds(*next), [this] { return m_stop || m_kick; });
        else
            m_wake.wait(lock, [this] { return m_stop || m_kick; });
    }
}

void BrickMachine::deliverReportsUnlocked(std::unique_lock<std::mutex> &lock)
{
    // The listener runs without the machine's lock: it may ask the brick anything.
    while (!m_reports.empty()) {
        const std::vector<QString> reports = std::exchange(m_reports, {});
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

InstructionSet BrickMachine::instructionSetLocked() const
{
    if (m_kind == BrickKind::CyberMaster)
        return InstructionSet::CyberMaster;
    return m_firmwareVersion == RcxFirmware::V328 ? InstructionSet::Rcx2 : InstructionSet::Rcx1;
}

InstructionSet BrickMachine::instructionSet() const
{
    std::lock_guard lock(m_mutex);
    return instructionSetLocked();
}

int BrickMachine::variableCountLocked() const
{
    return instructionSetLocked() == InstructionSet::Rcx2 ? kVariablesRcx2 : tarvex::kVariables;
}

OutputState BrickMachine::effectiveOutputLocked(int i) const
{
    // What the output does: the program's setting under the 2.0 firmware's global settings.
    OutputState o = m_outputs[i];
    const GlobalOutput &g = m_global[i];
    if (g.mode != OutputMode::On)
        o.mode = g.mode;
    if (!g.forward)
        o.forward = !o.forward;
    o.power = std::min(o.power, g.maxPower);
    return m_powered ? m_remote.drive(i, o, m_at) : o; // the remote's motor buttons drive over it
}

void BrickMachine::catchUpLocked()
{
    const qint64 now = clockNowLocked();
    if (now <= m_at)
        return;
    if (!m_powered) {
        m_at = now;
        m_motorsAt = now;
        return;
    }
    runUntilLocked(now);
}

bool BrickMachine::anyRunnableLocked() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const Task &t) { return t.active && !t.wakeAt; });
}

std::optional<qint64> BrickMachine::nextDeadlineLocked() const
{
    std::optional<qint64> next;
    auto consider = [&next](const std::optional<qint64> &t) {
        if (t && (!next || *t < *next))
            next = t;
    };
    for (const Task &t : m_tasks) {
        if (t.active)
            consider(t.wakeAt);
    }
    for (const Motor &m : m_motors)
        consider(m.offAt);
    return next;
}

void BrickMachine::runUntilLocked(qint64 target)
{
    while (m_at < target && m_powered) {
        if (anyRunnableLocked()) {
            advanceWorldLocked(m_at + kInstructionTime.count());
            stepOneInstructionLocked();
        } else {
            // A deadline at or before the brick's present (an output turned on for time 0) is
            // due at the next millisecond: time always moves on, so the loop always ends.
            std::optional<qint64> deadline = nextDeadlineLocked();
            if (anyMonitorLocked()) // a monitored event may fire at any moment: look every 10 ms
                deadline = std::min(deadline.value_or(target), m_at + kEventLookMs);
            advanceWorldLocked(deadline ? std::clamp(*deadline, m_at + 1, target) : target);
        }
    }
    if (m_at < target) {
        m_at = target;
        m_motorsAt = target;
    }
}

void BrickMachine::advanceWorldLocked(qint64 to)
{
    if (to <= m_at)
        return;
    for (int i = 0; i < kOutputs; ++i) {
        Motor &motor = m_motors[i];
        const OutputState &out = m_outputs[i];
        qint64 end = to;
        if (motor.offAt && *motor.offAt < end)
            end = std::max(*motor.offAt, m_motorsAt);
        if (m_kind == BrickKind::CyberMaster && out.mode == OutputMode::On) {
            // milli-counts per ms equals counts per second.
            const qint64 rate = kTachoCountsPerSecond[i] * (out.power + 1) / 8;
            motor.milliCounts += (out.forward ? 1 : -1) * rate * (end - m_motorsAt);
        }
        if (motor.offAt && *motor.offAt <= to) {
            m_outputs[i].mode = OutputMode::Off;
            motor.offAt.reset();
        }
    }
    m_motorsAt = to;
    m_at = to;
    for (Task &t : m_tasks) {
        if (t.active && t.wakeAt && *t.wakeAt <= to)
            t.wakeAt.reset();
    }
    if (instructionSetLocked() == InstructionSet::Rcx2)
        evaluateEventsLocked();
}

void BrickMachine::stepOneInstructionLocked()
{
    const int n = int(m_tasks.size());
    for (int k = 0; k < n; ++k) {
        const int i = (m_roundRobin + k) % n;
        if (m_tasks[i].active && !m_tasks[i].wakeAt) {
            m_roundRobin = (i + 1) % n;
            executeLocked(i);
            return;
        }
    }
}

// ---- sensors ---------------------------------------------------------------------------------

void BrickMachine::recomputeSensorLocked(int input)
{
    SensorState &s = m_sensors[input];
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

void BrickMachine::setSensorValue(int input, qint16 value)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    m_sensors[input].value = value;
    m_sensors[input].boolean = value != 0;
    m_kick = true;
    m_wake.notify_all();
}

void BrickMachine::setSensorRaw(int input, int raw)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    m_sensors[input].raw = std::clamp(raw, 0, 1023);
    recomputeSensorLocked(input);
    m_kick = true;
    m_wake.notify_all();
}

void BrickMachine::setSensorType(int input, int type)
{
    std::lock_guard lock(m_mutex);
    if (input >= 0 && input < kSensors)
        m_sensors[input].type = type;
}

void BrickMachine::setSensorMode(int input, int mode, int slope)
{
    std::lock_guard lock(m_mutex);
    if (input < 0 || input >= kSensors)
        return;
    catchUpLocked();
    applyCommonLocked(opcode::SetSensorMode, QByteArray{char(input), char(((mode & 7) << 5) | (slope & 0x1F))});
}

void BrickMachine::receiveMessage(quint8 message)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    m_message = message;
    ++m_messagesReceived;
    m_kick = true;
    m_wake.notify_all();
}

// ---- power, firmware, kind -------------------------------------------------------------------

void BrickMachine::setPoweredOn(bool on)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    if (!on) {
        applyCommonLocked(opcode::PowerOff, {});
    } else {
        m_powered = true;
    }
    m_kick = true;
    m_wake.notify_all();
}

bool BrickMachine::isPoweredOn() const
{
    std::lock_guard lock(m_mutex);
    return m_powered;
}

int BrickMachine::powerCycles() const
{
    std::lock_guard lock(m_mutex);
    return m_powerCycles;
}

BrickKind BrickMachine::kind() const
{
    std::lock_guard lock(m_mutex);
    return m_kind;
}

void BrickMachine::setKind(BrickKind kind)
{
    std::lock_guard lock(m_mutex);
    if (kind == m_kind)
        return;
    catchUpLocked();
    resetLocked(kind, m_firmwareVersion);
    m_kick = true;
    m_wake.notify_all();
}

RcxFirmware BrickMachine::firmware() const
{
    std::lock_guard lock(m_mutex);
    return m_firmwareVersion;
}

void BrickMachine::setFirmware(RcxFirmware firmware)
{
    std::lock_guard lock(m_mutex);
    if (firmware == m_firmwareVersion)
        return;
    catchUpLocked();
    resetLocked(m_kind, firmware);
    m_kick = true;
    m_wake.notify_all();
}

void BrickMachine::installFirmware(RcxFirmware firmware)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    // A freshly started firmware: cleared variables and timers, program slot 1, nothing stored.
    // What the inputs measure belongs to the world, not the firmware: it stays.
    const bool powered = m_powered;
    const int cycles = m_powerCycles;
    const std::array<SensorState, kSensors> sensors = m_sensors;
    resetLocked(m_kind, firmware);
    m_powered = powered;
    m_powerCycles = cycles;
    for (int i = 0; i < kSensors; ++i) {
        m_sensors[i].raw = sensors[i].raw;
        m_sensors[i].value = sensors[i].value;
        m_sensors[i].boolean = sensors[i].boolean;
    }
    m_kick = true;
    m_wake.notify_all();
}

void BrickMachine::resetLocked(BrickKind kind, RcxFirmware firmware)
{
    m_kind = kind;
    m_firmwareVersion = firmware;
    m_powered = true;
    m_firmware = true;
    wipeMemoryLocked();
    m_vars.fill(0);
    m_timerBase.fill(m_at);
    m_watchBase = m_at;
    m_outputs = {};
    m_motors = {};
    m_sensors = {};
    m_displaySource = 2;
    m_displayNumber = 0;
    m_sounds.clear();
    m_soundEnds.clear();
    m_soundBusyUntil = m_at;
    m_soundsDropped = 0;
    m_message = 0;
    m_messagesSent.clear();
    m_outbox.clear();
    m_range = 0;
    m_powerDown = 15;
    m_remote = {};
    m_faults.clear();
    m_lastUnknown.clear();
    m_events = {};
    m_counters = {};
    m_resourceOwner.fill(-1);
    m_global = {};
    m_serialData = {};
    m_serialPacket = 0;
    m_serialComm = 0;
    m_serialSent.clear();
    m_muted = false;
    m_userSource = codes::source::Constant;
    m_userNumber = 0;
    m_userDecimals = 0;
}

void BrickMachine::wipeMemoryLocked()
{
    m_tasks.assign(taskCount(m_kind), Task{});
    m_programs.assign(programSlots(m_kind), StoredProgram{});
    for (StoredProgram &p : m_programs) {
        p.tasks.assign(taskCount(m_kind), std::nullopt);
        p.subs.assign(subCount(m_kind), std::nullopt);
    }
    m_slot = 0;
    m_datalogSize = 0;
    m_datalog.clear();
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
        for (OutputState &o : m_outputs)
            o.mode = OutputMode::Float;
    } else {
        // A freshly started firmware: cleared variables and timers, program slot 1.
        m_vars.fill(0);
        m_timerBase.fill(m_at);
        m_slot = 0;
    }
    m_firmware = installed;
    m_kick = true;
    m_wake.notify_all();
}

// ---- memory and downloads --------------------------------------------------------------------

int BrickMachine::usedMemoryLocked() const
{
    int used = m_datalogSize * kDatalogEntryBytes;
    for (const StoredProgram &p : m_programs) {
        for (const auto &t : p.tasks)
            used += t ? int(t->size()) : 0;
        for (const auto &s : p.subs)
            used += s ? int(s->size()) : 0;
    }
    return used;
}

quint8 BrickMachine::checkDownload(bool sub, int number, int length) const
{
    std::lock_guard lock(m_mutex);
    const StoredProgram &program = m_programs[m_slot];
    const auto &chunks = sub ? program.subs : program.tasks;
    if (number < 0 || number >= int(chunks.size()))
        return quint8(BrickStatus::BadNumber);
    const int replaced = chunks[number] ? int(chunks[number]->size()) : 0;
    if (length < 0 || usedMemoryLocked() - replaced + length > kUserMemoryBytes)
        return quint8(BrickStatus::OutOfMemory);
    return quint8(BrickStatus::Ok);
}

void BrickMachine::storeChunk(bool sub, int number, const QByteArray &code)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    StoredProgram &program = m_programs[m_slot];
    auto &chunks = sub ? program.subs : program.tasks;
    if (number < 0 || number >= int(chunks.size()))
        return;
    if (!sub)
        stopTaskLocked(number);
    chunks[number] = code;
    m_kick = true;
    m_wake.notify_all();
}

std::vector<quint8> BrickMachine::takeSentMessages()
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    return std::exchange(m_outbox, {});
}

QByteArray BrickMachine::memoryMapLocked() const
{
    // Big-endian words: the start address of every sub, then of every task, of each program,
    // then (RCX) the datalog's start and fill pointers, and the free memory's start and end.
    // A chunk that is not there starts where the next one does.
    QByteArray map;
    int address = kUserMemoryStart;
    std::vector<int> subs;
    std::vector<int> tasks;
    for (const StoredProgram &p : m_programs) {
        for (const auto &s : p.subs) {
            subs.push_back(address);
            address += s ? int(s->size()) : 0;
        }
        for (const auto &t : p.tasks) {
            tasks.push_back(address);
            address += t ? int(t->size()) : 0;
        }
    }
    for (int a : subs)
        appendBe16(map, a);
    for (int a : tasks)
        appendBe16(map, a);
    if (m_kind == BrickKind::Rcx) {
        appendBe16(map, address);
        appendBe16(map, address + int(m_datalog.size()) * kDatalogEntryBytes);
    }
    address += m_datalogSize * kDatalogEntryBytes;
    appendBe16(map, address);
    appendBe16(map, kUserMemoryStart + kUserMemoryBytes);
    return map;
}

QByteArray BrickMachine::uploadDatalogLocked(int first, int count) const
{
    // Entry 0 tells how many entries there are, itself included; the log follows from 1.
    QByteArray out;
    const int total = int(m_datalog.size()) + 1;
    for (int i = std::max(0, first); i < total && i < first + count; ++i) {
        const DatalogEntry e = i == 0 ? DatalogEntry{0xFF, qint16(total)} : m_datalog[i - 1];
        out.append(char(e.type));
        appendLe16(out, e.value);
    }
    return out;
}

qint16 BrickMachine::displayValueLocked()
{
    if (m_displaySource == codes::source::Constant && m_displayNumber == kUserDisplay
        && instructionSetLocked() == InstructionSet::Rcx2)
        return m_userSource == codes::source::Random ? qint16(0) : valueOf(m_userSource, m_userNumber);
    if (m_displaySource == codes::source::Constant) {
        // The display's own numbering: 0 the watch (hhmm), 1-3 a sensor, 4-6 an output.
        const int n = m_displayNumber;
        if (n == 0) {
            const int minutes = valueOf(codes::source::Watch, 0);
            return qint16(minutes / 60 * 100 + minutes % 60);
        }
        if (n >= 1 && n <= 3)
            return m_sensors[n - 1].value;
        if (n >= 4 && n <= 6)
            return qint16(m_outputs[n - 4].power);
        return 0;
    }
    if (m_displaySource == codes::source::Random)
        return 0; // not a value to show: do not draw a random number for an observer
    return valueOf(m_displaySource, m_displayNumber);
}

// ---- direct commands -------------------------------------------------------------------------

std::optional<QByteArray> BrickMachine::directCommand(quint8 op, const QByteArray &args)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    // The power check and the command under the one lock: a brick turned off meanwhile does nothing.
    if (!m_powered || !m_firmware)
        return std::nullopt;
    m_currentTask = -1;
    std::optional<QByteArray> reply = QByteArray();
    switch (op) {
    case opcode::GetValue: {
        QByteArray data;
        appendLe16(data, valueOf(u8(args, 0), u8(args, 1)));
        reply = data;
        break;
    }
    case opcode::GetMemoryMap:
        reply = memoryMapLocked();
        break;
    case opcode::GetBattery: {
        QByteArray data;
        appendLe16(data, kBatteryMillivolts);
        reply = data;
        break;
    }
    case opcode::DeleteAllTasks: {
        stopAllTasksLocked();
        for (auto &t : m_programs[m_slot].tasks)
            t.reset();
        break;
    }
    case opcode::DeleteTask: {
        auto &tasks = m_programs[m_slot].tasks;
        if (u8(args, 0) < int(tasks.size())) {
            stopTaskLocked(u8(args, 0));
            tasks[u8(args, 0)].reset();
        }
        break;
    }
    case opcode::DeleteAllSubs:
        for (auto &s : m_programs[m_slot].subs)
            s.reset();
        break;
    case opcode::DeleteSub: {
        auto &subs = m_programs[m_slot].subs;
        if (u8(args, 0) < int(subs.size()))
            subs[u8(args, 0)].reset();
        break;
    }
    case opcode::UploadDatalog:
        reply = uploadDatalogLocked(quint16(s16(args, 0)), quint16(s16(args, 2)));
        break;
    case opcode::RemoteCommand:
        // The hand-held remote: a button pressed does what it stands for (see BrickRemote).
        for (const QByteArray &command : m_remote.receive(args, m_at)) {
            if (quint8(command.at(0)) == opcode::SetMessage) {
                m_message = quint8(command.at(1));
                ++m_messagesReceived;
            } else {
                applyCommonLocked(quint8(command.at(0)), command.mid(1));
            }
        }
        reply.reset();
        break;
    case opcode::SetMessage:
        m_message = quint8(u8(args, 0));
        ++m_messagesReceived;
        reply.reset();
        break;
    case opcode::SetVariable:
    case opcode::AddVariable:
    case opcode::SubVariable:
    case opcode::DivVariable:
    case opcode::MulVariable:
    case opcode::SgnVariable:
    case opcode::AbsVariable:
    case opcode::AndVariable:
    case opcode::OrVariable:
        // A variable the firmware does not have (32..47 on 3.09): the command is refused.
        if (u8(args, 0) >= variableCountLocked() || !applyCommonLocked(op, args))
            reply.reset();
        break;
    default: {
        const OpcodeInfo *info = findCommand(op, instructionSetLocked());
        // Only what the firmware takes as a direct command; bytecode-only opcodes go unanswered.
        if (!info || !(info->contexts & Direct) || !applyCommonLocked(op, args))
            reply.reset();
        break;
    }
    }
    m_kick = true;
    m_wake.notify_all();
    return reply;
}

// ---- observers -------------------------------------------------------------------------------

BrickSnapshot BrickMachine::snapshot()
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    BrickSnapshot s;
    s.kind = m_kind;
    s.poweredOn = m_powered;
    s.firmwareInstalled = m_firmware;
    s.firmware = m_firmwareVersion;
    s.timeMs = m_at;
    s.programSlot = m_slot;
    s.programs = m_programs;
    for (int i = 0; i < int(m_tasks.size()); ++i) {
        const Task &t = m_tasks[i];
        if (t.active)
            s.runningTasks.push_back({i, t.frame.pc, bool(t.wakeAt), t.frame.sub});
    }
    std::copy(m_vars.begin(), m_vars.begin() + variableCountLocked(), s.variables.begin());
    for (int i = 0; i < kTimers; ++i)
        s.timers[i] = valueOf(codes::source::Timer, i);
    s.watchMinutes = valueOf(codes::source::Watch, 0);
    for (int i = 0; i < kOutputs; ++i)
        s.outputs[i] = effectiveOutputLocked(i);
    s.sensors = m_sensors;
    for (int i = 0; i < kOutputs; ++i)
        s.tachoCounters[i] = m_kind == BrickKind::CyberMaster ? tachoCounterLocked(i) : qint16(0);
    s.displaySource = m_displaySource;
    s.displayNumber = m_displayNumber;
    s.displayValue = displayValueLocked();
    s.displayDecimals = m_displayNumber == kUserDisplay ? m_userDecimals : 0;
    s.sounds.assign(m_sounds.begin(), m_sounds.end());
    s.soundsDropped = m_soundsDropped;
    s.datalogSize = m_datalogSize;
    s.datalog = m_datalog;
    s.message = m_message;
    s.messagesSent.assign(m_messagesSent.begin(), m_messagesSent.end());
    s.transmitterRange = m_range;
    s.powerDownMinutes = m_powerDown;
    s.remoteKeys = m_remote.held(m_at);
    s.remoteLastPressed = m_remote.lastPressed();
    s.freeMemory = kUserMemoryBytes - usedMemoryLocked();
    s.faults = m_faults;
    s.lastUnknownInstruction = m_lastUnknown;
    s.counters = m_counters;
    for (int n = 0; n < kEvents; ++n) {
        if (m_events[n].source >= 0)
            s.configuredEvents |= quint16(1u << n);
    }
    s.soundMuted = m_muted;
    s.serialSent.assign(m_serialSent.begin(), m_serialSent.end());
    return s;
}

} // namespace tarvex
