#include "brick/virtual/brickmachine.h"

#include "brick/protocol/opcodes.h"

#include <algorithm>

namespace tarvex {

namespace {

// How long each system sound lasts, in ms (0 click, 1 double beep, 2 sweep down, 3 sweep up,
// 4 low buzz, 5 fast sweep up). Rough figures: only their order of magnitude matters, for
// queueing the sounds that follow.
constexpr std::array<int, 6> kSystemSoundMs = {100, 250, 400, 400, 600, 300};

// Tacho counts per second at full power of the CyberMaster's drive motors (A, B; C has no
// counter). The figures are the model's; they differ on purpose, as two real motors never run at
// quite the same speed, which is why a program that drives straight holds the counters together.
constexpr std::array<qint64, 3> kTachoCountsPerSecond = {120, 115, 0};

// In boolean mode an input reads "true" below 45 % of the 10-bit range and "false" again above
// 55 %; the gap between the two keeps a reading near the threshold from flickering.
constexpr int kBooleanOnBelow = 460;
constexpr int kBooleanOffAbove = 562;

// Where user memory starts in the brick's address space, for the memory map.
constexpr int kUserMemoryStart = 0xCC00;

// Brick timers count in 1/10 s and the watch in minutes.
constexpr qint64 kTimerTickMs = 100;
constexpr qint64 kMinuteMs = 60'000;
constexpr int kMinutesPerDay = 24 * 60;

int u8(const QByteArray &a, int i)
{
    return i < a.size() ? quint8(a.at(i)) : 0;
}

qint16 s16(const QByteArray &a, int i)
{
    return qint16(quint16(u8(a, i) | (u8(a, i + 1) << 8)));
}

void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendBe16(QByteArray &out, int value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

/** The opcode row of a bytecode instruction: exact code, valid in a program. */
const OpcodeInfo *programOpcode(quint8 code, BrickKind kind)
{
    for (const OpcodeInfo &info : kOpcodeTable) {
        if (info.code != code)
            continue;
        if (!(info.contexts & InProgram))
            return nullptr;
        if ((info.contexts & CyberMasterOnly) && kind != BrickKind::CyberMaster)
            return nullptr;
        return &info;
    }
    return nullptr;
}

/**
 * The 4-bit speed field of the CyberMaster's drive commands, read as a signed number: 0 stop,
 * 1..7 forward, -1..-8 reverse. No public description of the field gives more; this is the
 * reading the virtual brick uses.
 */
int nibbleSpeed(int nibble)
{
    nibble &= 0x0F;
    return nibble >= 8 ? nibble - 16 : nibble;
}

} // namespace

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
    , m_random(options.randomSeed)
{
    resetLocked(options.kind);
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
        if (next)
            next = std::max(*next, m_at + 1);
        if (next)
            m_wake.wait_until(lock, m_epoch + std::chrono::milliseconds(*next), [this] { return m_stop || m_kick; });
        else
            m_wake.wait(lock, [this] { return m_stop || m_kick; });
    }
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
            const std::optional<qint64> deadline = nextDeadlineLocked();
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

// ---- the bytecode machine --------------------------------------------------------------------

bool BrickMachine::executeLocked(int taskIndex)
{
    Task &t = m_tasks[taskIndex];
    Frame &f = t.frame;
    auto stopWithFault = [&](const QString &why) {
        faultLocked(QStringLiteral("task %1: %2").arg(taskIndex).arg(why));
        t.active = false;
        return false;
    };
    auto finishIfAtEnd = [&] {
        // Running off the end of a sub returns to its caller; off the end of a task ends it.
        while (t.active && t.frame.pc >= t.frame.code.size()) {
            if (t.calls.empty()) {
                t.active = false;
                break;
            }
            t.frame = t.calls.back();
            t.calls.pop_back();
        }
    };
    finishIfAtEnd();
    if (!t.active)
        return false;

    const int pc = f.pc;
    const quint8 op = quint8(f.code.at(pc));
    const OpcodeInfo *info = programOpcode(op, m_kind);
    if (!info || info->requestLength < 0)
        return stopWithFault(QStringLiteral("opcode %1 at %2 is not a program instruction").arg(op, 2, 16, QLatin1Char('0')).arg(pc));
    if (pc + 1 + info->requestLength > f.code.size())
        return stopWithFault(QStringLiteral("instruction at %1 is cut short").arg(pc));
    const QByteArray args = f.code.mid(pc + 1, info->requestLength);
    const int next = pc + 1 + info->requestLength;
    const int field = pc + 1; // branch offsets count from the offset field

    auto jumpTo = [&](int target) {
        if (target < 0 || target > t.frame.code.size())
            return stopWithFault(QStringLiteral("jump from %1 to %2 leaves the code").arg(pc).arg(target));
        t.frame.pc = target;
        finishIfAtEnd();
        return true;
    };

    switch (op) {
    case opcode::CallSub: {
        f.pc = next;
        const int sub = u8(args, 0);
        const StoredProgram &program = m_programs[m_slot];
        if (int(t.calls.size()) >= kMaxCallDepth) {
            faultLocked(QStringLiteral("task %1: sub %2 called from inside a sub").arg(taskIndex).arg(sub));
            break;
        }
        if (sub >= int(program.subs.size()) || !program.subs[sub]) {
            faultLocked(QStringLiteral("task %1: sub %2 does not exist").arg(taskIndex).arg(sub));
            break;
        }
        t.calls.push_back(f);
        t.frame = Frame{*program.subs[sub], 0, sub};
        break;
    }
    case opcode::ReturnFromSub:
        if (t.calls.empty()) {
            t.active = false;
            return true;
        }
        t.frame = t.calls.back();
        t.calls.pop_back();
        break;
    case opcode::BranchNear: {
        const int b = u8(args, 0);
        const int distance = b & 0x7F;
        return jumpTo(field + ((b & 0x80) ? -distance : distance));
    }
    case opcode::BranchFar: {
        const int lo = u8(args, 0);
        const int distance = (lo & 0x7F) | (u8(args, 1) << 7);
        return jumpTo(field + ((lo & 0x80) ? -distance : distance));
    }
    case opcode::TestNear:
    case opcode::TestFar: {
        const int b0 = u8(args, 0);
        const int relation = b0 >> 6;
        const qint16 v1 = valueOf(b0 & 0x3F, s16(args, 2));
        const qint16 v2 = valueOf(u8(args, 1), u8(args, 4));
        bool taken = false;
        switch (relation) {
        case 0: taken = v1 <= v2; break;
        case 1: taken = v1 >= v2; break;
        case 2: taken = v1 != v2; break;
        default: taken = v1 == v2; break;
        }
        if (!taken) {
            f.pc = next;
            break;
        }
        // The offset is counted from its own field, the sixth argument byte; near is unsigned.
        const int offsetField = pc + 6;
        const int offset = op == opcode::TestNear ? u8(args, 5) : int(s16(args, 5));
        return jumpTo(offsetField + offset);
    }
    case opcode::SetLoopCounter:
        f.pc = next;
        if (int(t.loopCounters.size()) >= kLoopCounterDepth)
            return stopWithFault(QStringLiteral("more than %1 counted loops inside each other").arg(kLoopCounterDepth));
        t.loopCounters.push_back(valueOf(u8(args, 0), u8(args, 1)));
        break;
    case opcode::LoopNear:
    case opcode::LoopFar: {
        if (t.loopCounters.empty())
            return stopWithFault(QStringLiteral("loop at %1 has no loop counter").arg(pc));
        // Decrement; when the counter drops below 0 the loop is done: pop it and leave.
        if (--t.loopCounters.back() >= 0) {
            f.pc = next;
            break;
        }
        t.loopCounters.pop_back();
        const int offset = op == opcode::LoopNear ? u8(args, 0) : int(s16(args, 0));
        return jumpTo(field + offset);
    }
    case opcode::Wait: {
        f.pc = next;
        const qint16 v = valueOf(u8(args, 0), s16(args, 1));
        if (v > 0)
            t.wakeAt = m_at + qint64(v) * 10;
        break;
    }
    case opcode::ClearMessage:
        f.pc = next;
        m_message = 0;
        break;
    case opcode::SendMessage: {
        f.pc = next;
        const quint8 message = quint8(valueOf(u8(args, 0), u8(args, 1)));
        m_outbox.push_back(message);
        if (int(m_outbox.size()) > kOutboxLength)
            m_outbox.erase(m_outbox.begin());
        m_messagesSent.push_back(message);
        while (int(m_messagesSent.size()) > kMessageHistory)
            m_messagesSent.pop_front();
        break;
    }
    case opcode::OnWait: {
        f.pc = next;
        applyCommonLocked(op, args);
        // The task waits until the outputs turn off again.
        if (u8(args, 1) > 0 && m_tasks[taskIndex].active)
            m_tasks[taskIndex].wakeAt = m_at + qint64(u8(args, 1)) * 10;
        break;
    }
    case opcode::OnWaitDifferent: {
        f.pc = next;
        applyCommonLocked(op, args);
        if (u8(args, 2) > 0 && m_tasks[taskIndex].active)
            m_tasks[taskIndex].wakeAt = m_at + qint64(u8(args, 2)) * 10;
        break;
    }
    case opcode::PlayTone:
    case opcode::PlaySound:
        // A program that plays faster than the sound queue empties waits for room, so that no
        // sound of a program is lost; only direct commands find a full queue and are dropped.
        while (!m_soundEnds.empty() && m_soundEnds.front() <= m_at)
            m_soundEnds.pop_front();
        if (int(m_soundEnds.size()) >= kSoundQueueLength) {
            t.wakeAt = m_soundEnds.front();
            return true;
        }
        f.pc = next;
        applyCommonLocked(op, args);
        break;
    default:
        // Set pc first: the instruction may stop or restart this very task.
        f.pc = next;
        if (!applyCommonLocked(op, args))
            return stopWithFault(QStringLiteral("opcode %1 at %2 is not a program instruction").arg(op, 2, 16, QLatin1Char('0')).arg(pc));
        break;
    }
    if (m_tasks[taskIndex].active)
        finishIfAtEnd();
    return true;
}

qint16 BrickMachine::valueOf(int source, int argument)
{
    switch (source) {
    case 0: // variable
        return argument >= 0 && argument < kVariables ? m_vars[argument] : qint16(0);
    case 1: // timer, 1/10 s
        if (argument < 0 || argument >= kTimers)
            return 0;
        return qint16(((m_at - m_timerBase[argument]) / kTimerTickMs) % 32768);
    case 2: // constant
        return qint16(argument);
    case 3: { // output state: power, 0x08 forward, 0x80 on, 0x40 off
        if (argument < 0 || argument >= kOutputs)
            return 0;
        const OutputState &o = m_outputs[argument];
        int bits = o.power & 0x07;
        if (o.forward)
            bits |= 0x08;
        if (o.mode == OutputMode::On)
            bits |= 0x80;
        else if (o.mode == OutputMode::Off)
            bits |= 0x40;
        return qint16(bits);
    }
    case 4: // random 0..argument
        if (argument <= 0)
            return 0;
        return qint16(std::uniform_int_distribution<int>(0, argument)(m_random));
    case 5: // tacho counter
        return m_kind == BrickKind::CyberMaster && argument >= 0 && argument < kOutputs ? tachoCounterLocked(argument) : qint16(0);
    case 6: // tacho speed, counts per 1/10 s
        if (m_kind != BrickKind::CyberMaster || argument < 0 || argument >= kOutputs || m_outputs[argument].mode != OutputMode::On)
            return 0;
        return qint16((m_outputs[argument].forward ? 1 : -1) * kTachoCountsPerSecond[argument] * (m_outputs[argument].power + 1) / 8 / 10);
    case 7: // motor current, arbitrary units: a running motor draws more at higher power
        if (m_kind != BrickKind::CyberMaster || argument < 0 || argument >= kOutputs || m_outputs[argument].mode != OutputMode::On)
            return 0;
        return qint16(20 + 5 * m_outputs[argument].power);
    case 8: // the current program
        return qint16(m_slot);
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: {
        if (argument < 0 || argument >= kSensors)
            return 0;
        const SensorState &s = m_sensors[argument];
        switch (source) {
        case 9: return s.value;
        case 10: return qint16(s.type);
        case 11: return qint16((s.mode << 5) | s.slope);
        case 12: return qint16(s.raw);
        default: return qint16(s.boolean ? 1 : 0);
        }
    }
    case 14: // the watch, minutes since midnight
        return qint16(((m_at - m_watchBase) / kMinuteMs) % kMinutesPerDay);
    case 15:
        return qint16(m_message);
    default:
        return 0;
    }
}

qint16 BrickMachine::tachoCounterLocked(int motor) const
{
    return qint16(m_motors[motor].milliCounts / 1000);
}

bool BrickMachine::applyCommonLocked(quint8 op, const QByteArray &args)
{
    switch (op) {
    case opcode::SetPower: {
        const int power = std::clamp<int>(valueOf(u8(args, 1), u8(args, 2)), 0, 7);
        for (int i = 0; i < kOutputs; ++i) {
            if (u8(args, 0) & (1 << i))
                m_outputs[i].power = power;
        }
        return true;
    }
    case opcode::SetOutputMode: {
        const int flags = u8(args, 0);
        setOutputsLocked(quint8(flags), (flags & 0x80) ? OutputMode::On : (flags & 0x40) ? OutputMode::Off : OutputMode::Float);
        return true;
    }
    case opcode::SetDirection:
        setDirectionLocked(quint8(u8(args, 0)));
        return true;
    case opcode::SetVariable:
    case opcode::AddVariable:
    case opcode::SubVariable:
    case opcode::DivVariable:
    case opcode::MulVariable:
    case opcode::SgnVariable:
    case opcode::AbsVariable:
    case opcode::AndVariable:
    case opcode::OrVariable:
        varOpLocked(op, u8(args, 0), valueOf(u8(args, 1), s16(args, 2)));
        return true;
    case opcode::SetWatch: {
        const int minutes = (u8(args, 0) % 24) * 60 + (u8(args, 1) % 60);
        m_watchBase = m_at - qint64(minutes) * kMinuteMs;
        return true;
    }
    case opcode::PlayTone:
        playLocked(-1, quint16(s16(args, 0)), u8(args, 2));
        return true;
    case opcode::PlaySound:
        if (u8(args, 0) < int(kSystemSoundMs.size()))
            playLocked(u8(args, 0), 0, 0);
        return true;
    case opcode::SetTransmitterRange:
        m_range = u8(args, 0);
        return true;
    case opcode::SetSensorType:
        if (u8(args, 0) < kSensors)
            m_sensors[u8(args, 0)].type = u8(args, 1);
        return true;
    case opcode::SetSensorMode:
        if (u8(args, 0) < kSensors) {
            SensorState &s = m_sensors[u8(args, 0)];
            s.mode = (u8(args, 1) >> 5) & 0x07;
            s.slope = u8(args, 1) & 0x1F;
            if (s.mode == 2 || s.mode == 3 || s.mode == 7)
                s.value = 0; // a counting mode starts from zero
            recomputeSensorLocked(u8(args, 0));
        }
        return true;
    case opcode::ClearSensor:
        if (u8(args, 0) < kSensors)
            m_sensors[u8(args, 0)].value = 0;
        return true;
    case opcode::SetDisplay:
        m_displaySource = u8(args, 0);
        m_displayNumber = s16(args, 1);
        return true;
    case opcode::ClearTimer:
        if (u8(args, 0) < kTimers)
            m_timerBase[u8(args, 0)] = m_at;
        return true;
    case opcode::SetPowerDownDelay:
        m_powerDown = u8(args, 0);
        return true;
    case opcode::StartTask:
        startTaskLocked(u8(args, 0));
        return true;
    case opcode::StopTask:
        stopTaskLocked(u8(args, 0));
        return true;
    case opcode::StopAllTasks:
        stopAllTasksLocked();
        return true;
    case opcode::SelectProgram:
        if (u8(args, 0) < programSlots(m_kind)) {
            stopAllTasksLocked();
            m_slot = u8(args, 0);
        }
        return true;
    case opcode::SetDatalogSize: {
        const int size = std::max<int>(0, s16(args, 0));
        const int others = usedMemoryLocked() - m_datalogSize * kDatalogEntryBytes;
        m_datalog.clear();
        if (others + size * kDatalogEntryBytes <= kUserMemoryBytes) {
            m_datalogSize = size;
        } else {
            m_datalogSize = 0;
            faultLocked(QStringLiteral("no memory for a datalog of %1 entries").arg(size));
        }
        return true;
    }
    case opcode::DatalogNext: {
        if (int(m_datalog.size()) >= m_datalogSize)
            return true; // full, or no log: the value is not logged
        const int source = u8(args, 0);
        const int number = u8(args, 1);
        int type = -1;
        if (source == 0 && number < kVariables)
            type = number;
        else if (source == 1 && number < kTimers)
            type = 0x20 | number;
        else if (source == 9 && number < kSensors)
            type = 0x40 | number;
        else if (source == 14)
            type = 0x80;
        if (type >= 0)
            m_datalog.push_back({quint8(type), valueOf(source, number)});
        return true;
    }
    case opcode::PowerOff:
        stopAllTasksLocked();
        for (OutputState &o : m_outputs)
            o.mode = OutputMode::Float;
        if (m_powered)
            ++m_powerCycles;
        m_powered = false;
        return true;
    case opcode::ClearTachoCounter:
        if (m_kind != BrickKind::CyberMaster)
            return false;
        for (int i = 0; i < kOutputs; ++i) {
            if (u8(args, 0) & (1 << i))
                m_motors[i].milliCounts = 0;
        }
        return true;
    case opcode::Drive:
        // Low nibble drives A (left), high nibble B (right): 4-bit signed speeds.
        if (m_kind != BrickKind::CyberMaster)
            return false;
        setCyberMotorLocked(0, u8(args, 0) & 0x0F);
        setCyberMotorLocked(1, u8(args, 0) >> 4);
        return true;
    case opcode::OnWait: {
        // motors << 4 | speed, then the time in 1/100 s after which they turn off.
        if (m_kind != BrickKind::CyberMaster)
            return false;
        const int motors = u8(args, 0) >> 4;
        for (int i = 0; i < kOutputs; ++i) {
            if (motors & (1 << i)) {
                setCyberMotorLocked(i, u8(args, 0) & 0x0F);
                if (m_outputs[i].mode == OutputMode::On)
                    m_motors[i].offAt = m_at + qint64(u8(args, 1)) * 10;
            }
        }
        return true;
    }
    case opcode::OnWaitDifferent: {
        // motors << 4 | speed of A, B | C << 4, time in 1/100 s.
        if (m_kind != BrickKind::CyberMaster)
            return false;
        const std::array<int, 3> speeds = {u8(args, 0) & 0x0F, u8(args, 1) & 0x0F, u8(args, 1) >> 4};
        const int motors = u8(args, 0) >> 4;
        for (int i = 0; i < kOutputs; ++i) {
            if (motors & (1 << i)) {
                setCyberMotorLocked(i, speeds[i]);
                if (m_outputs[i].mode == OutputMode::On)
                    m_motors[i].offAt = m_at + qint64(u8(args, 2)) * 10;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

void BrickMachine::setOutputsLocked(quint8 flags, OutputMode mode)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (flags & (1 << i)) {
            m_outputs[i].mode = mode;
            m_motors[i].offAt.reset();
        }
    }
}

void BrickMachine::setDirectionLocked(quint8 flags)
{
    for (int i = 0; i < kOutputs; ++i) {
        if (!(flags & (1 << i)))
            continue;
        if (flags & 0x40)
            m_outputs[i].forward = !m_outputs[i].forward;
        else
            m_outputs[i].forward = (flags & 0x80) != 0;
    }
}

void BrickMachine::setCyberMotorLocked(int motor, int nibble)
{
    const int speed = nibbleSpeed(nibble);
    OutputState &o = m_outputs[motor];
    m_motors[motor].offAt.reset();
    if (speed == 0) {
        o.mode = OutputMode::Off;
        return;
    }
    o.mode = OutputMode::On;
    o.forward = speed > 0;
    o.power = std::min(std::abs(speed), 7);
}

void BrickMachine::playLocked(int systemSound, int frequency, int duration)
{
    // The sound queue holds a few sounds; a sound asked for while it is full is dropped.
    while (!m_soundEnds.empty() && m_soundEnds.front() <= m_at)
        m_soundEnds.pop_front();
    if (int(m_soundEnds.size()) >= kSoundQueueLength) {
        ++m_soundsDropped;
        return;
    }
    const qint64 length = systemSound >= 0 ? kSystemSoundMs[systemSound] : qint64(duration) * 10;
    const qint64 start = std::max(m_at, m_soundBusyUntil);
    m_soundBusyUntil = start + length;
    m_soundEnds.push_back(m_soundBusyUntil);
    m_sounds.push_back({m_at, start, systemSound, frequency, duration});
    while (int(m_sounds.size()) > kSoundHistory)
        m_sounds.pop_front();
}

void BrickMachine::varOpLocked(quint8 op, int var, qint16 operand)
{
    if (var < 0 || var >= kVariables) {
        faultLocked(QStringLiteral("variable %1 does not exist").arg(var));
        return;
    }
    const int current = m_vars[var];
    int result = current;
    switch (op) {
    case opcode::SetVariable: result = operand; break;
    case opcode::AddVariable: result = current + operand; break;
    case opcode::SubVariable: result = current - operand; break;
    case opcode::DivVariable:
        if (operand == 0) {
            faultLocked(QStringLiteral("variable %1 divided by zero").arg(var));
            return; // the variable keeps its value
        }
        result = current / operand;
        break;
    case opcode::MulVariable: result = current * operand; break;
    case opcode::SgnVariable: result = operand > 0 ? 1 : operand < 0 ? -1 : 0; break;
    case opcode::AbsVariable: result = operand == -32768 ? 32767 : std::abs(int(operand)); break;
    case opcode::AndVariable: result = current & operand; break;
    case opcode::OrVariable: result = current | operand; break;
    default: return;
    }
    m_vars[var] = qint16(quint16(result & 0xFFFF));
}

void BrickMachine::startTaskLocked(int number)
{
    const StoredProgram &program = m_programs[m_slot];
    if (number < 0 || number >= int(program.tasks.size()) || !program.tasks[number])
        return;
    Task &t = m_tasks[number];
    t = Task{};
    t.active = true;
    t.frame = Frame{*program.tasks[number], 0, -1};
    if (t.frame.code.isEmpty())
        t.active = false;
}

void BrickMachine::stopTaskLocked(int number)
{
    if (number >= 0 && number < int(m_tasks.size()))
        m_tasks[number] = Task{};
}

void BrickMachine::stopAllTasksLocked()
{
    for (Task &t : m_tasks)
        t = Task{};
}

void BrickMachine::faultLocked(const QString &text)
{
    m_faults.append(text);
    while (m_faults.size() > kFaultHistory)
        m_faults.removeFirst();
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
    resetLocked(kind);
    m_kick = true;
    m_wake.notify_all();
}

void BrickMachine::resetLocked(BrickKind kind)
{
    m_kind = kind;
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
    m_remoteKeys = 0;
    m_faults.clear();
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
    if (m_displaySource == 2) {
        // The display's own numbering: 0 the watch (hhmm), 1-3 a sensor, 4-6 an output.
        const int n = m_displayNumber;
        if (n == 0) {
            const int minutes = valueOf(14, 0);
            return qint16(minutes / 60 * 100 + minutes % 60);
        }
        if (n >= 1 && n <= 3)
            return m_sensors[n - 1].value;
        if (n >= 4 && n <= 6)
            return qint16(m_outputs[n - 4].power);
        return 0;
    }
    if (m_displaySource == 4)
        return 0; // not a value to show: do not draw a random number for an observer
    return valueOf(m_displaySource, m_displayNumber);
}

// ---- direct commands -------------------------------------------------------------------------

std::optional<QByteArray> BrickMachine::directCommand(quint8 op, const QByteArray &args)
{
    std::lock_guard lock(m_mutex);
    catchUpLocked();
    if (!m_powered || !m_firmware)
        return std::nullopt;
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
        m_remoteKeys = quint16(s16(args, 0));
        reply.reset();
        break;
    case opcode::SetMessage:
        m_message = quint8(u8(args, 0));
        reply.reset();
        break;
    default: {
        const OpcodeInfo *info = findOpcode(op);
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
    s.timeMs = m_at;
    s.programSlot = m_slot;
    s.programs = m_programs;
    for (int i = 0; i < int(m_tasks.size()); ++i) {
        const Task &t = m_tasks[i];
        if (t.active)
            s.runningTasks.push_back({i, t.frame.pc, bool(t.wakeAt), t.frame.sub});
    }
    s.variables = m_vars;
    for (int i = 0; i < kTimers; ++i)
        s.timers[i] = valueOf(1, i);
    s.watchMinutes = valueOf(14, 0);
    s.outputs = m_outputs;
    s.sensors = m_sensors;
    for (int i = 0; i < kOutputs; ++i)
        s.tachoCounters[i] = m_kind == BrickKind::CyberMaster ? tachoCounterLocked(i) : qint16(0);
    s.displaySource = m_displaySource;
    s.displayNumber = m_displayNumber;
    s.displayValue = displayValueLocked();
    s.sounds.assign(m_sounds.begin(), m_sounds.end());
    s.soundsDropped = m_soundsDropped;
    s.datalogSize = m_datalogSize;
    s.datalog = m_datalog;
    s.message = m_message;
    s.messagesSent.assign(m_messagesSent.begin(), m_messagesSent.end());
    s.transmitterRange = m_range;
    s.powerDownMinutes = m_powerDown;
    s.remoteKeys = m_remoteKeys;
    s.freeMemory = kUserMemoryBytes - usedMemoryLocked();
    s.faults = m_faults;
    return s;
}

} // namespace tarvex
