#include "brick/virtual/firmwarecommands.h"

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickmemory.h"
#include "brick/virtual/brickworld.h"
#include "brick/virtual/eventmonitor.h"
#include "brick/virtual/machinecore.h"
#include "brick/virtual/taskexecutor.h"
#include "link/brickcodes.h"

#include <algorithm>
#include <cstdlib>

namespace tarvex {

using namespace machine;

FirmwareCommands::FirmwareCommands(MachineCore &core, BrickMemory &memory, BrickWorld &world, EventMonitor &events,
                                   TaskExecutor &executor)
    : m_core(core)
    , m_memory(memory)
    , m_world(world)
    , m_events(events)
    , m_executor(executor)
{
}

qint16 FirmwareCommands::valueOf(int source, int argument)
{
    namespace src = codes::source;
    const bool rcx2 = m_core.instructionSet() == InstructionSet::Rcx2;
    switch (source) {
    case src::Variable:
        return argument >= 0 && argument < m_core.variableCount() ? m_memory.vars[argument] : qint16(0);
    case src::Timer: // 1/10 s
        if (argument < 0 || argument >= kTimers)
            return 0;
        return m_world.timer(argument, m_core.at);
    case src::Constant:
        return qint16(argument);
    case src::OutputState: { // power, 0x08 forward, 0x80 on, 0x40 off
        return argument >= 0 && argument < kOutputs ? m_world.outputBits(argument) : qint16(0);
    }
    case src::Random: // 0..argument
        if (argument <= 0)
            return 0;
        return qint16(std::uniform_int_distribution<int>(0, argument)(m_core.random));
    case src::TachoCounter:
        return m_core.kind == BrickKind::CyberMaster && argument >= 0 && argument < kOutputs ? m_world.tachoCounter(argument) : qint16(0);
    case src::TachoSpeed: // counts per 1/10 s
        return m_world.tachoSpeed(m_core.kind, argument);
    case src::MotorCurrent:
        return m_world.motorCurrent(m_core.kind, argument);
    case src::Keys: // on an RCX: the current program slot
        return qint16(m_memory.slot);
    case src::SensorValue:
    case src::SensorType:
    case src::SensorMode:
    case src::SensorRaw:
    case src::SensorBoolean: {
        if (argument < 0 || argument >= kSensors)
            return 0;
        const SensorState &s = m_world.sensors[argument];
        switch (source) {
        case src::SensorValue: return s.value;
        case src::SensorType: return qint16(s.type);
        case src::SensorMode: return qint16((s.mode << 5) | s.slope);
        case src::SensorRaw: return qint16(s.raw);
        default: return qint16(s.boolean ? 1 : 0);
        }
    }
    case src::Watch: // minutes since midnight
        return m_world.watchMinutes(m_core.at);
    case src::Message:
        return qint16(m_world.message);
    default:
        break;
    }
    if (!rcx2)
        return 0; // the 1.0 firmware has no other sources
    const bool eventNumber = argument >= 0 && argument < kEvents;
    switch (source) {
    case rcx2source::GlobalOutput: {
        return argument >= 0 && argument < kOutputs ? m_world.globalBits(argument) : qint16(0);
    }
    case rcx2source::Counter:
        return argument >= 0 && argument < kCounters ? m_events.counters[argument] : qint16(0);
    case rcx2source::ActiveEvents: {
        // A task number past the last task reads the events of the task asking (nqc's
        // CurrentEvents() reads number 10 on an RCX 2.0).
        const int tasks = m_executor.taskCount();
        const int task = argument >= 0 && argument < tasks ? argument : m_executor.currentTask();
        return task >= 0 && task < tasks ? qint16(m_executor.activeEvents(task)) : qint16(0);
    }
    case rcx2source::EventState:
        return eventNumber ? qint16(m_events.events[argument].state) : qint16(0);
    case rcx2source::FastTimer: // 1/100 s
        if (argument < 0 || argument >= kTimers)
            return 0;
        return m_world.fastTimer(argument, m_core.at);
    case rcx2source::ClickCounter:
        return eventNumber ? m_events.events[argument].clickCounter : qint16(0);
    case rcx2source::UpperLimit:
        return eventNumber ? m_events.events[argument].upper : qint16(0);
    case rcx2source::LowerLimit:
        return eventNumber ? m_events.events[argument].lower : qint16(0);
    case rcx2source::Hysteresis:
        return eventNumber ? m_events.events[argument].hysteresis : qint16(0);
    case rcx2source::ClickTime:
        return eventNumber ? m_events.events[argument].clickTime : qint16(0);
    case rcx2source::Serial:
        if (argument >= 0 && argument < kSerialBytes)
            return qint16(m_world.serialData[argument]);
        if (argument == rcx2source::kSerialPacket)
            return m_world.serialPacket;
        if (argument == rcx2source::kSerialComm)
            return m_world.serialComm;
        return 0;
    case rcx2source::BatteryLevel:
        return qint16(kBatteryMillivolts);
    case rcx2source::FirmwareVersion:
        return qint16(rcx2source::kFirmwareVersionNumber);
    case rcx2source::Indirect: {
        // The variable whose number variable `argument` holds.
        if (argument < 0 || argument >= m_core.variableCount())
            return 0;
        const int target = m_memory.vars[argument];
        return target >= 0 && target < m_core.variableCount() ? m_memory.vars[target] : qint16(0);
    }
    case rcx2source::DatalogTypeIndirect:
    case rcx2source::DatalogTypeDirect:
    case rcx2source::DatalogValueIndirect:
    case rcx2source::DatalogValueDirect:
    case rcx2source::DatalogByteIndirect:
    case rcx2source::DatalogByteDirect:
        return datalogSource(source, argument);
    default:
        return 0;
    }
}

qint16 FirmwareCommands::datalogSource(int source, int argument) const
{
    // The odd-numbered sources take the index from a variable, the even-numbered ones directly.
    // Entries count as an upload does (entry 0 holds the number of entries, itself included); a
    // byte index counts through the log's memory, three bytes an entry (type, value low, high).
    const bool indirect = (source - rcx2source::DatalogTypeIndirect) % 2 == 0;
    int index = argument;
    if (indirect)
        index = argument >= 0 && argument < m_core.variableCount() ? m_memory.vars[argument] : -1;
    const int total = m_memory.datalogUploadCount();
    auto entry = [&](int i) { return m_memory.datalogEntry(i); };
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

bool FirmwareCommands::apply(quint8 op, const QByteArray &args)
{
    switch (op) {
    case opcode::SetPower: {
        const int power = std::clamp<int>(valueOf(u8(args, 1), u8(args, 2)), 0, 7);
        for (int i = 0; i < kOutputs; ++i) {
            if (u8(args, 0) & (1 << i))
                m_world.outputs[i].power = power;
        }
        return true;
    }
    case opcode::SetOutputMode: {
        const int flags = u8(args, 0);
        m_world.setOutputs(quint8(flags), (flags & 0x80) ? OutputMode::On : (flags & 0x40) ? OutputMode::Off : OutputMode::Float);
        return true;
    }
    case opcode::SetDirection:
        m_world.setDirection(quint8(u8(args, 0)));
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
        varOp(op, u8(args, 0), valueOf(u8(args, 1), s16(args, 2)));
        return true;
    case opcode::SetWatch:
        m_world.setWatch(u8(args, 0), u8(args, 1), m_core.at);
        return true;
    case opcode::PlayTone:
        m_world.play(m_core.at, -1, quint16(s16(args, 0)), u8(args, 2));
        return true;
    case opcode::PlaySound:
        if (u8(args, 0) < int(kSystemSoundMs.size()))
            m_world.play(m_core.at, u8(args, 0), 0, 0);
        return true;
    case opcode::SetTransmitterRange:
        m_world.range = u8(args, 0);
        return true;
    case opcode::SetSensorType:
        if (u8(args, 0) < kSensors)
            m_world.sensors[u8(args, 0)].type = u8(args, 1);
        return true;
    case opcode::SetSensorMode:
        if (u8(args, 0) < kSensors)
            m_world.setSensorMode(u8(args, 0), u8(args, 1));
        return true;
    case opcode::ClearSensor:
        if (u8(args, 0) < kSensors)
            m_world.sensors[u8(args, 0)].value = 0;
        return true;
    case opcode::SetDisplay:
        m_world.displaySource = u8(args, 0);
        m_world.displayNumber = s16(args, 1);
        return true;
    case opcode::ClearTimer:
        if (u8(args, 0) < kTimers)
            m_world.timerBase[u8(args, 0)] = m_core.at;
        return true;
    case opcode::SetPowerDownDelay:
        m_world.powerDown = u8(args, 0);
        return true;
    case opcode::StartTask:
        m_executor.start(u8(args, 0));
        return true;
    case opcode::StopTask:
        m_executor.stop(u8(args, 0));
        return true;
    case opcode::StopAllTasks:
        m_executor.stopAll();
        return true;
    case opcode::SelectProgram:
        if (u8(args, 0) < BrickMemory::programSlots(m_core.kind)) {
            m_executor.stopAll();
            m_memory.slot = u8(args, 0);
        }
        return true;
    case opcode::SetDatalogSize: {
        const int size = std::max<int>(0, s16(args, 0));
        if (!m_memory.setDatalogSize(size))
            m_core.fault(QStringLiteral("no memory for a datalog of %1 entries").arg(size));
        return true;
    }
    case opcode::DatalogNext: {
        if (int(m_memory.datalog.size()) >= m_memory.datalogSize)
            return true; // full, or no log: the value is not logged
        const int source = u8(args, 0);
        const int number = u8(args, 1);
        int type = -1;
        if (source == 0 && number < kVariableStorage)
            type = number;
        else if (source == 1 && number < kTimers)
            type = 0x20 | number;
        else if (source == 9 && number < kSensors)
            type = 0x40 | number;
        else if (source == 14)
            type = 0x80;
        if (type >= 0)
            m_memory.datalog.push_back({quint8(type), valueOf(source, number)});
        return true;
    }
    case opcode::PowerOff:
        m_executor.stopAll();
        m_world.powerOff();
        return true;
    case opcode::ClearTachoCounter:
        if (m_core.kind != BrickKind::CyberMaster)
            return false;
        for (int i = 0; i < kOutputs; ++i) {
            if (u8(args, 0) & (1 << i))
                m_world.motors[i].milliCounts = 0;
        }
        return true;
    case opcode::Drive:
        // Low nibble drives A (left), high nibble B (right): 4-bit signed speeds.
        if (m_core.kind != BrickKind::CyberMaster)
            return false;
        m_world.setCyberMotor(0, u8(args, 0) & 0x0F);
        m_world.setCyberMotor(1, u8(args, 0) >> 4);
        return true;
    case opcode::OnWait: { // the same byte as the 2.0 firmware's SendSerial
        if (m_core.instructionSet() == InstructionSet::Rcx2) {
            // Sends `count` bytes of the serial buffer from `first` out of the infrared port.
            m_world.sendSerial(u8(args, 0), u8(args, 1));
            return true;
        }
        // motors << 4 | speed, then the time in 1/100 s after which they turn off.
        if (m_core.kind != BrickKind::CyberMaster)
            return false;
        const int motors = u8(args, 0) >> 4;
        for (int i = 0; i < kOutputs; ++i) {
            if (motors & (1 << i)) {
                m_world.setCyberMotor(i, u8(args, 0) & 0x0F);
                if (m_world.outputs[i].mode == OutputMode::On)
                    m_world.motors[i].offAt = m_core.at + qint64(u8(args, 1)) * 10;
            }
        }
        return true;
    }
    case opcode::OnWaitDifferent: {
        // motors << 4 | speed of A, B | C << 4, time in 1/100 s.
        if (m_core.kind != BrickKind::CyberMaster)
            return false;
        const std::array<int, 3> speeds = {u8(args, 0) & 0x0F, u8(args, 1) & 0x0F, u8(args, 1) >> 4};
        const int motors = u8(args, 0) >> 4;
        for (int i = 0; i < kOutputs; ++i) {
            if (motors & (1 << i)) {
                m_world.setCyberMotor(i, speeds[i]);
                if (m_world.outputs[i].mode == OutputMode::On)
                    m_world.motors[i].offAt = m_core.at + qint64(u8(args, 2)) * 10;
            }
        }
        return true;
    }
    default:
        break;
    }
    if (m_core.instructionSet() != InstructionSet::Rcx2)
        return false;
    // The 2.0 firmware's own commands.
    switch (op) {
    case opcode::PlayToneVar: {
        const int var = u8(args, 0);
        const qint16 hz = var < m_core.variableCount() ? m_memory.vars[var] : qint16(0);
        m_world.play(m_core.at, -1, std::max<int>(0, hz), u8(args, 1));
        return true;
    }
    case opcode::SetGeneric:
        setSource(u8(args, 0), u8(args, 1), valueOf(u8(args, 2), s16(args, 3)));
        return true;
    case opcode::SetEvent: {
        if (u8(args, 0) < kEvents)
            m_events.setEvent(u8(args, 0), u8(args, 1), u8(args, 2), m_world, m_core.at);
        return true;
    }
    case opcode::ClearAllEvents:
        m_events.clearAll();
        return true;
    case opcode::TriggerEvents:
        m_executor.fireEvents(quint16(valueOf(u8(args, 0), s16(args, 1))));
        return true;
    case opcode::CalibrateEvent: {
        // Limits from a reading of the event's source now: upper and lower as the given parts
        // (in 1/256) of the reading, the hysteresis as well.
        const int n = u8(args, 0);
        if (n < kEvents && m_events.events[n].source >= 0)
            m_events.calibrate(n, u8(args, 1), u8(args, 2), u8(args, 3), m_world, m_core.at);
        return true;
    }
    case opcode::SetGlobalOutput: {
        m_world.setGlobalOutputs(quint8(u8(args, 0)));
        return true;
    }
    case opcode::SetGlobalDirection: {
        m_world.setGlobalDirection(quint8(u8(args, 0)));
        return true;
    }
    case opcode::SetMaxPower: {
        m_world.setMaxPower(quint8(u8(args, 0)), std::clamp<int>(valueOf(u8(args, 1), u8(args, 2)), 0, 7));
        return true;
    }
    case opcode::IncCounter:
    case opcode::DecCounter:
    case opcode::ClearCounter: {
        const int n = u8(args, 0);
        if (n >= kCounters)
            return true;
        if (op == opcode::ClearCounter)
            m_events.clearCounter(n);
        else
            m_events.count(n, op == opcode::IncCounter ? 1 : -1);
        return true;
    }
    case opcode::ClearSound:
        m_world.clearSound(m_core.at);
        return true;
    case opcode::MuteSound:
        m_world.muted = true;
        return true;
    case opcode::UnmuteSound:
        m_world.muted = false;
        return true;
    case opcode::SetUserDisplay:
        // The first byte is always 0 in what nqc emits; its meaning is not known to us.
        m_world.userDecimals = std::min(u8(args, 1), 4);
        m_world.userSource = u8(args, 2);
        m_world.userNumber = s16(args, 3);
        m_world.displaySource = codes::source::Constant;
        m_world.displayNumber = kUserDisplay;
        return true;
    case opcode::SetMessage:
        m_world.receiveMessage(quint8(u8(args, 0)));
        return true;
    default:
        return false;
    }
}

void FirmwareCommands::varOp(quint8 op, int var, qint16 operand)
{
    if (var < 0 || var >= m_core.variableCount()) {
        m_core.fault(QStringLiteral("variable %1 does not exist").arg(var));
        return;
    }
    const int current = m_memory.vars[var];
    int result = current;
    switch (op) {
    case opcode::SetVariable: result = operand; break;
    case opcode::AddVariable: result = current + operand; break;
    case opcode::SubVariable: result = current - operand; break;
    case opcode::DivVariable:
        if (operand == 0) {
            m_core.fault(QStringLiteral("variable %1 divided by zero").arg(var));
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
    m_memory.vars[var] = qint16(quint16(result & 0xFFFF));
}

bool FirmwareCommands::setSource(int source, int number, qint16 value)
{
    namespace src = codes::source;
    const bool event = EventMonitor::isEvent(number);
    switch (source) {
    case src::Variable:
        if (number < 0 || number >= m_core.variableCount())
            break;
        m_memory.vars[number] = value;
        return true;
    case src::Timer:
        if (number < 0 || number >= kTimers)
            break;
        m_world.setTimer(number, value, m_core.at);
        return true;
    case src::Random:
        m_core.random.seed(quint32(quint16(value)));
        return true;
    case rcx2source::Counter:
        if (number < 0 || number >= kCounters)
            break;
        m_events.counters[number] = value;
        return true;
    case rcx2source::ClickCounter:
        if (!event)
            break;
        m_events.events[number].clickCounter = value;
        return true;
    case rcx2source::UpperLimit:
        if (!event)
            break;
        m_events.events[number].upper = value;
        return true;
    case rcx2source::LowerLimit:
        if (!event)
            break;
        m_events.events[number].lower = value;
        return true;
    case rcx2source::Hysteresis:
        if (!event)
            break;
        m_events.events[number].hysteresis = value;
        return true;
    case rcx2source::ClickTime:
        if (!event)
            break;
        m_events.events[number].clickTime = value;
        return true;
    case rcx2source::Serial:
        if (number >= 0 && number < kSerialBytes) {
            m_world.serialData[number] = quint8(value);
            return true;
        }
        if (number == rcx2source::kSerialPacket) {
            m_world.serialPacket = value;
            return true;
        }
        if (number == rcx2source::kSerialComm) {
            m_world.serialComm = value;
            return true;
        }
        break;
    case rcx2source::Indirect: {
        if (number < 0 || number >= m_core.variableCount())
            break;
        const int target = m_memory.vars[number];
        if (target < 0 || target >= m_core.variableCount()) {
            m_core.fault(QStringLiteral("variable %1 does not exist").arg(target));
            return false;
        }
        m_memory.vars[target] = value;
        return true;
    }
    default:
        break;
    }
    m_core.fault(QStringLiteral("source %1, number %2 cannot be set").arg(source).arg(number));
    return false;
}

qint16 FirmwareCommands::displayValue()
{
    if (m_world.displaySource == codes::source::Constant && m_world.displayNumber == kUserDisplay
        && m_core.instructionSet() == InstructionSet::Rcx2)
        return m_world.userSource == codes::source::Random ? qint16(0) : valueOf(m_world.userSource, m_world.userNumber);
    if (m_world.displaySource == codes::source::Constant) {
        // The display's own numbering: 0 the watch (hhmm), 1-3 a sensor, 4-6 an output.
        const int n = m_world.displayNumber;
        if (n == 0) {
            const int minutes = valueOf(codes::source::Watch, 0);
            return qint16(minutes / 60 * 100 + minutes % 60);
        }
        if (n >= 1 && n <= 3)
            return m_world.sensors[n - 1].value;
        if (n >= 4 && n <= 6)
            return qint16(m_world.outputs[n - 4].power);
        return 0;
    }
    if (m_world.displaySource == codes::source::Random)
        return 0; // not a value to show: do not draw a random number for an observer
    return valueOf(m_world.displaySource, m_world.displayNumber);
}

} // namespace tarvex
