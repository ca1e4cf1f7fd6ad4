#include "brick/virtual/taskexecutor.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "brick/virtual/brickmemory.h"
#include "brick/virtual/brickworld.h"
#include "brick/virtual/firmwarecommands.h"
#include "brick/virtual/machinecore.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcVirtualBrick)

namespace tarvex {

using namespace machine;

TaskExecutor::TaskExecutor(MachineCore &core, BrickMemory &memory, BrickWorld &world, FirmwareCommands &commands)
    : m_core(core)
    , m_memory(memory)
    , m_world(world)
    , m_commands(commands)
{
    m_resourceOwner.fill(-1);
}

void TaskExecutor::clearTasks(BrickKind kind)
{
    m_tasks.assign(BrickMemory::taskCount(kind), Task{});
}

void TaskExecutor::clearResources()
{
    m_resourceOwner.fill(-1);
}

bool TaskExecutor::anyRunnable() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const Task &t) { return t.active && !t.wakeAt; });
}

std::optional<qint64> TaskExecutor::nextWake() const
{
    std::optional<qint64> next;
    for (const Task &t : m_tasks) {
        if (t.active && t.wakeAt && (!next || *t.wakeAt < *next))
            next = t.wakeAt;
    }
    return next;
}

void TaskExecutor::wakeDue(qint64 to)
{
    for (Task &t : m_tasks) {
        if (t.active && t.wakeAt && *t.wakeAt <= to)
            t.wakeAt.reset();
    }
}

void TaskExecutor::step()
{
    const int n = int(m_tasks.size());
    for (int k = 0; k < n; ++k) {
        const int i = (m_roundRobin + k) % n;
        if (m_tasks[i].active && !m_tasks[i].wakeAt) {
            m_roundRobin = (i + 1) % n;
            execute(i);
            return;
        }
    }
}

std::vector<RunningTask> TaskExecutor::running() const
{
    std::vector<RunningTask> out;
    for (int i = 0; i < int(m_tasks.size()); ++i) {
        const Task &t = m_tasks[i];
        if (t.active)
            out.push_back({i, t.frame.pc, bool(t.wakeAt), t.frame.sub});
    }
    return out;
}

bool TaskExecutor::execute(int taskIndex)
{
    Task &t = m_tasks[taskIndex];
    auto stopWithFault = [&](const QString &why) {
        m_core.fault(QStringLiteral("task %1: %2").arg(taskIndex).arg(why));
        endTask(taskIndex);
        return false;
    };
    auto finishIfAtEnd = [&] {
        // Running off the end of a sub returns to its caller; off the end of a task ends it.
        while (t.active && t.frame.pc >= t.frame.code.size()) {
            if (t.calls.empty()) {
                endTask(taskIndex);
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
    const std::optional<DecodedInstruction> decoded = Disassembler::decode(f.code, pc, m_core.instructionSet());
    if (decoded && (!decoded->info || !(decoded->info->contexts & InProgram))) {
        reportUnknown(taskIndex, op, pc);
        return false;
    }
    if (!decoded) {
        const OpcodeInfo *info = findInstruction(op, m_core.instructionSet());
        if (!info || !(info->contexts & InProgram)) {
            reportUnknown(taskIndex, op, pc);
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
        const StoredProgram &program = m_memory.program();
        if (int(t.calls.size()) >= kMaxCallDepth) {
            m_core.fault(QStringLiteral("task %1: sub %2 called from inside a sub").arg(taskIndex).arg(sub));
            break;
        }
        if (sub >= int(program.subs.size()) || !program.subs[sub]) {
            m_core.fault(QStringLiteral("task %1: sub %2 does not exist").arg(taskIndex).arg(sub));
            break;
        }
        t.calls.push_back(f);
        t.frame = Frame{*program.subs[sub], 0, sub};
        break;
    }
    case opcode::ReturnFromSub:
        if (t.calls.empty()) {
            endTask(taskIndex);
            return true;
        }
        t.frame = t.calls.back();
        t.calls.pop_back();
        break;
    case opcode::TestNear:
    case opcode::TestFar: {
        const int b0 = u8(args, 0);
        const auto relation = operand::Relation(b0 >> 6);
        const qint16 v1 = m_commands.valueOf(b0 & 0x3F, s16(args, 2));
        const qint16 v2 = m_commands.valueOf(u8(args, 1), u8(args, 4));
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
        t.loopCounters.push_back(m_commands.valueOf(u8(args, 0), u8(args, 1)));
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
        const qint16 v = m_commands.valueOf(u8(args, 0), s16(args, 1));
        if (v > 0)
            t.wakeAt = m_core.at + qint64(v) * 10;
        break;
    }
    case opcode::ClearMessage:
        f.pc = next;
        m_world.message = 0;
        break;
    case opcode::SendMessage: {
        f.pc = next;
        m_world.sendMessage(quint8(m_commands.valueOf(u8(args, 0), u8(args, 1))));
        break;
    }
    case opcode::PlayTone:
    case opcode::PlaySound:
    case opcode::PlayToneVar:
        // A program that plays faster than the sound queue empties waits for room, so that no
        // sound of a program is lost; only direct commands find a full queue and are dropped.
        if (const std::optional<qint64> room = m_world.soundRoomAt(m_core.at)) {
            t.wakeAt = *room;
            return true;
        }
        f.pc = next;
        m_commands.apply(op, args);
        break;
    default:
        if (m_core.kind == BrickKind::CyberMaster && (op == opcode::OnWait || op == opcode::OnWaitDifferent)) {
            f.pc = next;
            m_commands.apply(op, args);
            // The task waits until the outputs turn off again.
            const int time = u8(args, op == opcode::OnWait ? 1 : 2);
            if (time > 0 && m_tasks[taskIndex].active)
                m_tasks[taskIndex].wakeAt = m_core.at + qint64(time) * 10;
            break;
        }
        if (m_core.instructionSet() == InstructionSet::Rcx2 && executeRcx2(taskIndex, d, next))
            break;
        // Set pc first: the instruction may stop or restart this very task.
        f.pc = next;
        if (!m_commands.apply(op, args)) {
            reportUnknown(taskIndex, op, pc);
            return false;
        }
        break;
    }
    if (m_tasks[taskIndex].active)
        finishIfAtEnd();
    return true;
}

bool TaskExecutor::executeRcx2(int taskIndex, const DecodedInstruction &d, int next)
{
    // The control-flow instructions of the 2.0 firmware; false for everything else.
    Task &t = m_tasks[taskIndex];
    const QByteArray &args = d.arguments;
    auto jumpOrStop = [&](int target) {
        if (target < 0 || target > t.frame.code.size()) {
            m_core.fault(QStringLiteral("task %1: jump from %2 to %3 leaves the code").arg(taskIndex).arg(d.address).arg(target));
            endTask(taskIndex);
            return;
        }
        t.frame.pc = target;
    };
    switch (d.opcode) {
    case opcode::DecVarJumpNear:
    case opcode::DecVarJumpFar: {
        // Decrement the variable; once it drops below zero, jump (out of the repeat).
        const int var = u8(args, 0);
        if (var >= m_core.variableCount()) {
            m_core.fault(QStringLiteral("variable %1 does not exist").arg(var));
            t.frame.pc = next;
            return true;
        }
        m_memory.vars[var] = qint16(m_memory.vars[var] - 1);
        if (m_memory.vars[var] < 0)
            jumpOrStop(d.target);
        else
            t.frame.pc = next;
        return true;
    }
    case opcode::EventMonitorNear:
    case opcode::EventMonitorFar: {
        t.frame.pc = next;
        if (d.target < 0 || d.target > t.frame.code.size()) {
            m_core.fault(QStringLiteral("task %1: monitor handler %2 leaves the code").arg(taskIndex).arg(d.target));
            return true;
        }
        // A monitor inside a monitor replaces it: the task watches one set of events at a time.
        t.monitor = Handler{true, quint16(m_commands.valueOf(u8(args, 0), s16(args, 1))), d.target, int(t.calls.size()),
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
            m_core.fault(QStringLiteral("task %1: acquire handler %2 leaves the code").arg(taskIndex).arg(d.target));
            return true;
        }
        acquire(taskIndex, quint8(u8(args, 0)), d.target, int(t.calls.size()), int(t.loopCounters.size()));
        return true;
    case opcode::ReleaseResources:
        t.frame.pc = next;
        release(taskIndex);
        return true;
    case opcode::SetPriority:
        t.frame.pc = next;
        t.priority = u8(args, 0);
        return true;
    default:
        return false;
    }
}

void TaskExecutor::reportUnknown(int taskIndex, quint8 op, int pc)
{
    const QString line = QStringLiteral("task %1 stopped: unknown instruction 0x%2 at offset %3")
                             .arg(taskIndex)
                             .arg(op, 2, 16, QLatin1Char('0'))
                             .arg(pc);
    qCWarning(lcVirtualBrick).noquote() << line;
    endTask(taskIndex);
    m_core.reportUnknown(line);
}

void TaskExecutor::start(int number)
{
    const StoredProgram &program = m_memory.program();
    if (number < 0 || number >= int(program.tasks.size()) || !program.tasks[number])
        return;
    endTask(number);
    Task &t = m_tasks[number];
    t.active = true;
    t.frame = Frame{*program.tasks[number], 0, -1};
    if (t.frame.code.isEmpty())
        t.active = false;
}

void TaskExecutor::stop(int number)
{
    if (number >= 0 && number < int(m_tasks.size()))
        endTask(number);
}

void TaskExecutor::stopAll()
{
    for (int i = 0; i < int(m_tasks.size()); ++i)
        endTask(i);
}

void TaskExecutor::endTask(int taskIndex)
{
    // A task that ends lets go of its resources; its priority stays for the next start.
    release(taskIndex);
    const int priority = m_tasks[taskIndex].priority;
    m_tasks[taskIndex] = Task{};
    m_tasks[taskIndex].priority = priority;
}

void TaskExecutor::fireEvents(quint16 mask)
{
    for (int i = 0; i < int(m_tasks.size()); ++i) {
        Task &t = m_tasks[i];
        if (!t.active || !t.monitor.active || !(t.monitor.mask & mask))
            continue;
        t.activeEvents |= quint16(t.monitor.mask & mask);
        Handler monitor = t.monitor;
        t.monitor = {};
        jumpToHandler(i, monitor);
    }
}

void TaskExecutor::jumpToHandler(int taskIndex, Handler &handler)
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
        endTask(taskIndex);
        return;
    }
    t.frame.pc = handler.target;
    t.wakeAt.reset();
    m_core.kick = true;
}

bool TaskExecutor::acquire(int taskIndex, quint8 mask, int target, int callDepth, int loopDepth)
{
    Task &me = m_tasks[taskIndex];
    for (int r = 0; r < kResources; ++r) {
        const int owner = m_resourceOwner[r];
        if (!(mask & (1 << r)) || owner < 0 || owner == taskIndex)
            continue;
        if (m_tasks[owner].priority <= me.priority) {
            // Held by a task that counts as much or more: straight to the handler.
            Handler refused{true, mask, target, callDepth, loopDepth};
            jumpToHandler(taskIndex, refused);
            return false;
        }
    }
    for (int r = 0; r < kResources; ++r) {
        const int owner = m_resourceOwner[r];
        if (!(mask & (1 << r)) || owner < 0 || owner == taskIndex)
            continue;
        // Taken from a task of lower priority: it loses all it held and goes to its handler.
        Handler lost = m_tasks[owner].acquire;
        release(owner);
        if (lost.active)
            jumpToHandler(owner, lost);
    }
    for (int r = 0; r < kResources; ++r) {
        if (mask & (1 << r))
            m_resourceOwner[r] = taskIndex;
    }
    me.acquire = Handler{true, mask, target, callDepth, loopDepth};
    return true;
}

void TaskExecutor::release(int taskIndex)
{
    for (int &owner : m_resourceOwner) {
        if (owner == taskIndex)
            owner = -1;
    }
    if (taskIndex >= 0 && taskIndex < int(m_tasks.size()))
        m_tasks[taskIndex].acquire = {};
}

bool TaskExecutor::anyMonitor() const
{
    return std::any_of(m_tasks.begin(), m_tasks.end(), [](const Task &t) { return t.active && t.monitor.active; });
}

} // namespace tarvex
