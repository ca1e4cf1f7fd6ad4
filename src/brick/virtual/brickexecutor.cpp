#include "brick/virtual/brickmachine.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "link/brickcodes.h"
#include "brick/virtual/brickmachineinternal.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcVirtualBrick)

// The executor: one instruction of a task at a time, and the value sources it reads.

namespace tarvex {

using namespace machine;

// ---- the bytecode machine --------------------------------------------------------------------

bool BrickMachine::executeLocked(int taskIndex)
{
    Task &t = m_tasks[taskIndex];
    auto stopWithFault = [&](const QString &why) {
        faultLocked(QStringLiteral("task %1: %2").arg(taskIndex).arg(why));
        endTaskLocked(taskIndex);
        return false;
    };
    auto finishIfAtEnd = [&] {
        // Running off the end of a sub returns to its caller; off the end of a task ends it.
        while (t.active && t.frame.pc >= t.frame.code.size()) {
            if (t.calls.empty()) {
                endTaskLocked(taskIndex);
                break;
            }
            t.frame = t.calls.back();
            t.calls.pop_back();
        }
    };
    finishIfAtEnd();
    if (!t.active)
        return false;

    Frame &f = t.frame;
    const int pc = f.pc;
    const quint8 op = quint8(f.code.at(pc));
    // The one decoder: the machine runs what the disassembler lists for this firmware.
    const std::optional<DecodedInstruction> decoded = Disassembler::decode(f.code, pc, instructionSetLocked());
    if (decoded && (!decoded->info || !(decoded->info->contexts & InProgram))) {
        reportUnknownLocked(taskIndex, op, pc);
        return false;
    }
    if (!decoded) {
        const OpcodeInfo *info = findInstruction(op, instructionSetLocked());
        if (!info || !(info->contexts & InProgram)) {
            reportUnknownLocked(taskIndex, op, pc);
            return false;
        }
        return stopWithFault(QStringLiteral("instruction at %1 is cut short").arg(pc));
    }
    const DecodedInstruction &d = *decoded;
    const QByteArray &args = d.arguments;
    const int next = pc + d.length;
    m_currentTask = taskIndex;

    auto jumpTo = [&](int target) {
        if (target < 0 || target > t.frame.code.size())
            return stopWithFault(QStringLiteral("jump from %1 to %2 leaves the code").arg(pc).arg(target));
        t.frame.pc = target;
        finishIfAtEnd();
        return true;
    };

    switch (d.info->operands) {
    case Operands::BranchNear:
    case Operands::BranchFar:
        return jumpTo(d.target);
    default:
        break;
    }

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
            endTaskLocked(taskIndex);
            return true;
        }
        t.frame = t.calls.back();
        t.calls.pop_back();
        break;
    case opcode::TestNear:
    case opcode::TestFar: {
        const int b0 = u8(args, 0);
        const auto relation = operand::Relation(b0 >> 6);
        const qint16 v1 = valueOf(b0 & 0x3F, s16(args, 2));
        const qint16 v2 = valueOf(u8(args, 1), u8(args, 4));
        bool taken = false;
        switch (relation) {
        case operand::Relation::LessOrEqual: taken = v1 <= v2; break;
        case operand::Relation::GreaterOrEqual: taken = v1 >= v2; break;
        case operand::Relation::NotEqual: taken = v1 != v2; break;
        case operand::Relation::Equal: taken = v1 == v2; break;
        }
        if (!taken) {
            f.pc = next;
            break;
        }
        return jumpTo(d.target);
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
        return jumpTo(d.target);
    }
    case opcode::Wait: {
        f.pc = next;
        // A wait of 0 (or less) lasts the instruction's own millisecond, like any instruction.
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
    case opcode::PlayTone:
    case opcode::PlaySound:
    case opcode::PlayToneVar:
        // A program that plays faster than the sound queue empties waits for room, so that no
        // sound of a program is lost; only direct commands find a full queue and are dropped.
        while (!m_soundEnds.empty() && m_soundEnds.front() <= m_at)
            m_soundEnds.pop_front();
        if (int(m_soundEnds.size()) >= kSoundQueueLength && !m_muted) {
            t.wakeAt = m_soundEnds.front();
            return true;
        }
        f.pc = next;
        applyCommonLocked(op, args);
        break;
    default:
        if (m_kind == BrickKind::CyberMaster && (op == opcode::OnWait || op == opcode::OnWaitDifferent)) {
            f.pc = next;
            applyCommonLocked(op, args);
            // The task waits until the outputs turn off again.
            const int time = u8(args, op == opcode::OnWait ? 1 : 2);
            if (time > 0 && m_tasks[taskIndex].active)
                m_tasks[taskIndex].wakeAt = m_at + qint64(time) * 10;
            break;
        }
        if (instructionSetLocked() == InstructionSet::Rcx2 && executeRcx2Locked(taskIndex, d, next))
            break;
        // Set pc first: the instruction may stop or restart this very task.
        f.pc = next;
        if (!applyCommonLocked(op, args)) {
            reportUnknownLocked(taskIndex, op, pc);
            return false;
        }
        break;
    }
    if (m_tasks[taskIndex].active)
        finishIfAtEnd();
    return true;
}

bool BrickMachine::executeRcx2Locked(int taskIndex, const DecodedInstruction &d, int next)
{
    // The control-flow instructions of the 2.0 firmware; false for everything else.
    Task &t = m_tasks[taskIndex];
    const QByteArray &args = d.arguments;
    auto jumpOrStop = [&](int target) {
        if (target < 0 || target > t.frame.code.size()) {
            faultLocked(QStringLiteral("task %1: jump from %2 to %3 leaves the code").arg(taskIndex).arg(d.address).arg(target));
            endTaskLocked(taskIndex);
            return;
        }
        t.frame.pc = target;
    };
    switch (d.opcode) {
    case opcode::DecVarJumpNear:
    case opcode::DecVarJumpFar: {
        // Decrement the variable; once it drops below zero, jump (out of the repeat).
        const int var = u8(args, 0);
        if (var >= variableCountLocked()) {
            faultLocked(QStringLiteral("variable %1 does not exist").arg(var));
            t.frame.pc = next;
            return true;
        }
        m_vars[var] = qint16(m_vars[var] - 1);
        if (m_vars[var] < 0)
            jumpOrStop(d.target);
        else
            t.frame.pc = next;
        return true;
    }
    case opcode::EventMonitorNear:
    case opcode::EventMonitorFar: {
        t.frame.pc = next;
        if (d.target < 0 || d.target > t.frame.code.size()) {
            faultLocked(QStringLiteral("task %1: monitor handler %2 leaves the code").arg(taskIndex).arg(d.target));
            return true;
        }
        // A monitor inside a monitor replaces it: the task watches one set of events at a time.
        t.monitor = Handler{true, quint16(valueOf(u8(args, 0), s16(args, 1))), d.target, int(t.calls.size()),
                            int(t.loopCounters.size())};
        t.activeEvents = 0;
        return true;
    }
    case opcode::ExitEventMonitor:
        t.frame.pc = next;
        t.monitor = {};
        return true;
    case opcode::AcquireResources:
        t.frame.pc = next;
        if (d.target < 0 || d.target > t.frame.code.size()) {
            faultLocked(QStringLiteral("task %1: acquire handler %2 leaves the code").arg(taskIndex).arg(d.target));
            return true;
        }
        acquireLocked(taskIndex, quint8(u8(args, 0)), d.target, int(t.calls.size()), int(t.loopCounters.size()));
        return true;
    case opcode::ReleaseResources:
        t.frame.pc = next;
        releaseResourcesLocked(taskIndex);
        return true;
    case opcode::SetPriority:
        t.frame.pc = next;
        t.priority = u8(args, 0);
        return true;
    default:
        return false;
    }
}

void BrickMachine::reportUnknownLocked(int taskIndex, quint8 op, int pc)
{
    const QString line = QStringLiteral("task %1 stopped: unknown instruction 0x%2 at offset %3")
                             .arg(taskIndex)
                             .arg(op, 2, 16, QLatin1Char('0'))
                             .arg(pc);
    qCWarning(lcVirtualBrick).noquote() << line;
    faultLocked(line);
    m_lastUnknown = line;
    m_reports.push_back(line);
    endTaskLocked(taskIndex);
    m_kick = true;
    m_wake.notify_all();
}

qint16 BrickMachine::valueOf(int source, int argument)
{
    namespace src = codes::source;
    const bool rcx2 = instructionSetLocked() == InstructionSet::Rcx2;
    switch (source) {
    case src::Variable:
        return argument >= 0 && argument < variableCountLocked() ? m_vars[argument] : qint16(0);
    case src::Timer: // 1/10 s
        if (argument < 0 || argument >= kTimers)
            return 0;
        return qint16(((m_at - m_timerBase[argument]) / kTimerTickMs) % 32768);
    case src::Constant:
        return qint16(argument);
    case src::OutputState: { // power, 0x08 forward, 0x80 on, 0x40 off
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
    case src::Random: // 0..argument
        if (argument <= 0)
            return 0;
        return qint16(std::uniform_int_distribution<int>(0, argument)(m_random));
    case src::TachoCounter:
        return m_kind == BrickKind::CyberMaster && argument >= 0 && argument < kOutputs ? tachoCounterLocked(argument) : qint16(0);
    case src::TachoSpeed: // counts per 1/10 s
        if (m_kind != BrickKind::CyberMaster || argument < 0 || argument >= kOutputs || m_outputs[argument].mode != OutputMode::On)
            return 0;
        return qint16((m_outputs[argument].forward ? 1 : -1) * kTachoCountsPerSecond[argument] * (m_outputs[argument].power + 1) / 8 / 10);
    case src::MotorCurrent: // arbitrary units: a running motor draws more at higher power
        if (m_kind != BrickKind::CyberMaster || argument < 0 || argument >= kOutputs || m_outputs[argument].mode != OutputMode::On)
            return 0;
        return qint16(20 + 5 * m_outputs[argument].power);
    case src::Keys: // on an RCX: the current program slot
        return qint16(m_slot);
    case src::SensorValue:
    case src::SensorType:
    case src::SensorMode:
    case src::SensorRaw:
    case src::SensorBoolean: {
        if (argument < 0 || argument >= kSensors)
            return 0;
        const SensorState &s = m_sensors[argument];
        switch (source) {
        case src::SensorValue: return s.value;
        case src::SensorType: return qint16(s.type);
        case src::SensorMode: return qint16((s.mode << 5) | s.slope);
        case src::SensorRaw: return qint16(s.raw);
        default: return qint16(s.boolean ? 1 : 0);
        }
    }
    case src::Watch: // minutes since midnight
        return qint16(((m_at - m_watchBase) / kMinuteMs) % kMinutesPerDay);
    case src::Message:
        return qint16(m_message);
    default:
        break;
    }
    if (!rcx2)
        return 0; // the 1.0 firmware has no other sources
    const bool eventNumber = argument >= 0 && argument < kEvents;
    switch (source) {
    case rcx2source::GlobalOutput: {
        if (argument < 0 || argument >= kOutputs)
            return 0;
        const GlobalOutput &g = m_global[argument];
        int bits = g.maxPower & 0x07;
        if (g.forward)
            bits |= 0x08;
        if (g.mode == OutputMode::On)
            bits |= 0x80;
        else if (g.mode == OutputMode::Off)
            bits |= 0x40;
        return qint16(bits);
    }
    case rcx2source::Counter:
        return argument >= 0 && argument < kCounters ? m_counters[argument] : qint16(0);
    case rcx2source::ActiveEvents: {
        // A task number past the last task reads the events of the task asking (nqc's
        // CurrentEvents() reads number 10 on an RCX 2.0).
        const int task = argument >= 0 && argument < int(m_tasks.size()) ? argument : m_currentTask;
        return task >= 0 && task < int(m_tasks.size()) ? qint16(m_tasks[task].activeEvents) : qint16(0);
    }
    case rcx2source::EventState:
        return eventNumber ? qint16(m_events[argument].state) : qint16(0);
    case rcx2source::FastTimer: // 1/100 s
        if (argument < 0 || argument >= kTimers)
            return 0;
        return qint16(((m_at - m_timerBase[argument]) / 10) % 32768);
    case rcx2source::ClickCounter:
        return eventNumber ? m_events[argument].clickCounter : qint16(0);
    case rcx2source::UpperLimit:
        return eventNumber ? m_events[argument].upper : qint16(0);
    case rcx2source::LowerLimit:
        return eventNumber ? m_events[argument].lower : qint16(0);
    case rcx2source::Hysteresis:
        return eventNumber ? m_events[argument].hysteresis : qint16(0);
    case rcx2source::ClickTime:
        return eventNumber ? m_events[argument].clickTime : qint16(0);
    case rcx2source::Serial:
        if (argument >= 0 && argument < kSerialBytes)
            return qint16(m_serialData[argument]);
        if (argument == rcx2source::kSerialPacket)
            return m_serialPacket;
        if (argument == rcx2source::kSerialComm)
            return m_serialComm;
        return 0;
    case rcx2source::BatteryLevel:
        return qint16(kBatteryMillivolts);
    case rcx2source::FirmwareVersion:
        return qint16(rcx2source::kFirmwareVersionNumber);
    case rcx2source::Indirect: {
        // The variable whose number variable `argument` holds.
        if (argument < 0 || argument >= variableCountLocked())
            return 0;
        const int target = m_vars[argument];
        return target >= 0 && target < variableCountLocked() ? m_vars[target] : qint16(0);
    }
    case rcx2source::DatalogTypeIndirect:
    case rcx2source::DatalogTypeDirect:
    case rcx2source::DatalogValueIndirect:
    case rcx2source::DatalogValueDirect:
    case rcx2source::DatalogByteIndirect:
    case rcx2source::DatalogByteDirect:
        return datalogSourceLocked(source, argument);
    default:
        return 0;
    }
}

qint16 BrickMachine::datalogSourceLocked(int source, int argument) const
{
    // The odd-numbered sources take the index from a variable, the even-numbered ones directly.
    // Entries count as an upload does (entry 0 holds the number of entries, itself included); a
    // byte index counts through the log's memory, three bytes an entry (type, value low, high).
    const bool indirect = (source - rcx2source::DatalogTypeIndirect) % 2 == 0;
    int index = argument;
    if (indirect)
        index = argument >= 0 && argument < variableCountLocked() ? m_vars[argument] : -1;
    const int total = int(m_datalog.size()) + 1;
    auto entry = [&](int i) {
        return i == 0 ? DatalogEntry{0xFF, qint16(total)} : m_datalog[i - 1];
    };
    switch (source) {
    case rcx2source::DatalogTypeIndirect:
    case rcx2source::DatalogTypeDirect:
        return index >= 0 && index < total ? qint16(entry(index).type) : qint16(0);
    case rcx2source::DatalogValueIndirect:
    case rcx2source::DatalogValueDirect:
        return index >= 0 && index < total ? entry(index).value : qint16(0);
    default: {
        if (index < 0 || index >= total * kDatalogEntryBytes)
            return 0;
        const DatalogEntry e = entry(index / kDatalogEntryBytes);
        switch (index % kDatalogEntryBytes) {
        case 0: return qint16(e.type);
        case 1: return qint16(quint16(e.value) & 0xFF);
        default: return qint16(quint16(e.value) >> 8);
        }
    }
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
    case opcode::OnWait: { // the same byte as the 2.0 firmware's SendSerial
        if (instructionSetLocked() == InstructionSet::Rcx2) {
            // Sends `count` bytes of the serial buffer from `first` out of the infrared port. The
            // packet format (source 33, number 16) is kept, not applied: the bytes are recorded
            // for observers, not put on the host's line, where no host expects them.
            const int first = u8(args, 0);
            const int count = u8(args, 1);
            for (int i = first; i < first + count && i < kSerialBytes; ++i)
                m_serialSent.push_back(m_serialData[i]);
            while (int(m_serialSent.size()) > kSerialHistory)
                m_serialSent.pop_front();
            return true;
        }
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
        break;
    }
    if (instructionSetLocked() != InstructionSet::Rcx2)
        return false;
    // The 2.0 firmware's own commands.
    switch (op) {
    case opcode::PlayToneVar: {
        const int var = u8(args, 0);
        const qint16 hz = var < variableCountLocked() ? m_vars[var] : qint16(0);
        playLocked(-1, std::max<int>(0, hz), u8(args, 1));
        return true;
    }
    case opcode::SetGeneric:
        setSourceLocked(u8(args, 0), u8(args, 1), valueOf(u8(args, 2), s16(args, 3)));
        return true;
    case opcode::SetEvent: {
        const int n = u8(args, 0);
        if (n >= kEvents)
            return true;
        Event &e = m_events[n];
        const int type = u8(args, 2);
        if (type == rcx2event::Cleared) {
            e.source = -1; // nqc's ClearEvent(): source 0, type 16
        } else {
            e.source = u8(args, 1);
            e.type = type;
            e.state = 3;
            e.value = eventSourceValueLocked(e, &e.on);
            e.messagesSeen = m_messagesReceived;
        }
        return true;
    }
    case opcode::ClearAllEvents:
        for (Event &e : m_events)
            e.source = -1;
        return true;
    case opcode::TriggerEvents:
        fireEventsLocked(quint16(valueOf(u8(args, 0), s16(args, 1))));
        return true;
    case opcode::CalibrateEvent: {
        // Limits from a reading of the event's source now: upper and lower as the given parts
        // (in 1/256) of the reading, the hysteresis as well. The scale is not confirmed by any
        // document we found; nqc passes the three numbers through unchanged.
        const int n = u8(args, 0);
        if (n >= kEvents || m_events[n].source < 0)
            return true;
        Event &e = m_events[n];
        bool on = false;
        const int reading = eventSourceValueLocked(e, &on);
        e.upper = qint16(reading * u8(args, 1) / 256);
        e.lower = qint16(reading * u8(args, 2) / 256);
        e.hysteresis = qint16(reading * u8(args, 3) / 256);
        return true;
    }
    case opcode::SetGlobalOutput: {
        const int flags = u8(args, 0);
        const OutputMode mode = (flags & 0x80) ? OutputMode::On : (flags & 0x40) ? OutputMode::Off : OutputMode::Float;
        for (int i = 0; i < kOutputs; ++i) {
            if (flags & (1 << i))
                m_global[i].mode = mode;
        }
        return true;
    }
    case opcode::SetGlobalDirection: {
        const int flags = u8(args, 0);
        for (int i = 0; i < kOutputs; ++i) {
            if (!(flags & (1 << i)))
                continue;
            if (flags & 0x40)
                m_global[i].forward = !m_global[i].forward;
            else
                m_global[i].forward = (flags & 0x80) != 0;
        }
        return true;
    }
    case opcode::SetMaxPower: {
        const int power = std::clamp<int>(valueOf(u8(args, 1), u8(args, 2)), 0, 7);
        for (int i = 0; i < kOutputs; ++i) {
            if (u8(args, 0) & (1 << i))
                m_global[i].maxPower = power;
        }
        return true;
    }
    case opcode::IncCounter:
    case opcode::DecCounter:
    case opcode::ClearCounter: {
        const int n = u8(args, 0);
        if (n >= kCounters)
            return true;
        qint16 &c = m_counters[n];
        c = op == opcode::ClearCounter ? qint16(0) : qint16(c + (op == opcode::IncCounter ? 1 : -1));
        return true;
    }
    case opcode::ClearSound:
        m_soundEnds.clear();
        m_soundBusyUntil = m_at;
        return true;
    case opcode::MuteSound:
        m_muted = true;
        return true;
    case opcode::UnmuteSound:
        m_muted = false;
        return true;
    case opcode::SetUserDisplay:
        // The first byte is always 0 in what nqc emits; its meaning is not known to us.
        m_userDecimals = std::min(u8(args, 1), 4);
        m_userSource = u8(args, 2);
        m_userNumber = s16(args, 3);
        m_displaySource = codes::source::Constant;
        m_displayNumber = kUserDisplay;
        return true;
    case opcode::SetMessage:
        m_message = quint8(u8(args, 0));
        ++m_messagesReceived;
        return true;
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
    // A muted brick plays nothing. The sound queue holds a few sounds; a sound asked for while it
    // is full is dropped.
    if (m_muted)
        return;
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
    if (var < 0 || var >= variableCountLocked()) {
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
    endTaskLocked(number);
    Task &t = m_tasks[number];
    t.active = true;
    t.frame = Frame{*program.tasks[number], 0, -1};
    if (t.frame.code.isEmpty())
        t.active = false;
}

void BrickMachine::stopTaskLocked(int number)
{
    if (number >= 0 && number < int(m_tasks.size()))
        endTaskLocked(number);
}

void BrickMachine::stopAllTasksLocked()
{
    for (int i = 0; i < int(m_tasks.size()); ++i)
        endTaskLocked(i);
}

void BrickMachine::endTaskLocked(int taskIndex)
{
    // A task that ends lets go of its resources; its priority stays for the next start.
    releaseResourcesLocked(taskIndex);
    const int priority = m_tasks[taskIndex].priority;
    m_tasks[taskIndex] = Task{};
    m_tasks[taskIndex].priority = priority;
}

void BrickMachine::faultLocked(const QString &text)
{
    m_faults.append(text);
    while (m_faults.size() > kFaultHistory)
        m_faults.removeFirst();
}

} // namespace tarvex
