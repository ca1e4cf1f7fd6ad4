#include "brick/virtual/directcommands.h"

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickmachineinternal.h"
#include "brick/virtual/brickmemory.h"
#include "brick/virtual/brickworld.h"
#include "brick/virtual/firmwarecommands.h"
#include "brick/virtual/machinecore.h"
#include "brick/virtual/taskexecutor.h"

namespace tarvex {

using namespace machine;

// Commands the firmware answers on its own; every other one goes to firmwareCommand().
const DirectCommands::Route DirectCommands::kRoutes[] = {
    {opcode::GetValue, &DirectCommands::getValue},
    {opcode::GetMemoryMap, &DirectCommands::memoryMap},
    {opcode::GetBattery, &DirectCommands::battery},
    {opcode::DeleteAllTasks, &DirectCommands::deleteAllTasks},
    {opcode::DeleteTask, &DirectCommands::deleteTask},
    {opcode::DeleteAllSubs, &DirectCommands::deleteAllSubs},
    {opcode::DeleteSub, &DirectCommands::deleteSub},
    {opcode::UploadDatalog, &DirectCommands::uploadDatalog},
    {opcode::RemoteCommand, &DirectCommands::remoteCommand},
    {opcode::SetMessage, &DirectCommands::setMessage},
    {opcode::SetVariable, &DirectCommands::variable},
    {opcode::AddVariable, &DirectCommands::variable},
    {opcode::SubVariable, &DirectCommands::variable},
    {opcode::DivVariable, &DirectCommands::variable},
    {opcode::MulVariable, &DirectCommands::variable},
    {opcode::SgnVariable, &DirectCommands::variable},
    {opcode::AbsVariable, &DirectCommands::variable},
    {opcode::AndVariable, &DirectCommands::variable},
    {opcode::OrVariable, &DirectCommands::variable},
};

DirectCommands::DirectCommands(MachineCore &core, BrickMemory &memory, BrickWorld &world, TaskExecutor &executor,
                               FirmwareCommands &commands)
    : m_core(core)
    , m_memory(memory)
    , m_world(world)
    , m_executor(executor)
    , m_commands(commands)
{
}

DirectCommands::Reply DirectCommands::handle(quint8 op, const QByteArray &args)
{
    m_executor.setCurrentTask(-1);
    for (const Route &route : kRoutes) {
        if (route.op == op)
            return (this->*route.handle)(op, args);
    }
    return firmwareCommand(op, args);
}

DirectCommands::Reply DirectCommands::getValue(quint8, const QByteArray &args)
{
    QByteArray data;
    appendLe16(data, m_commands.valueOf(u8(args, 0), u8(args, 1)));
    return data;
}

DirectCommands::Reply DirectCommands::memoryMap(quint8, const QByteArray &)
{
    return m_memory.memoryMap(m_core.kind);
}

DirectCommands::Reply DirectCommands::battery(quint8, const QByteArray &)
{
    QByteArray data;
    appendLe16(data, kBatteryMillivolts);
    return data;
}

DirectCommands::Reply DirectCommands::deleteAllTasks(quint8, const QByteArray &)
{
    m_executor.stopAll();
    for (auto &t : m_memory.program().tasks)
        t.reset();
    return QByteArray();
}

DirectCommands::Reply DirectCommands::deleteTask(quint8, const QByteArray &args)
{
    auto &tasks = m_memory.program().tasks;
    if (u8(args, 0) < int(tasks.size())) {
        m_executor.stop(u8(args, 0));
        tasks[u8(args, 0)].reset();
    }
    return QByteArray();
}

DirectCommands::Reply DirectCommands::deleteAllSubs(quint8, const QByteArray &)
{
    for (auto &s : m_memory.program().subs)
        s.reset();
    return QByteArray();
}

DirectCommands::Reply DirectCommands::deleteSub(quint8, const QByteArray &args)
{
    auto &subs = m_memory.program().subs;
    if (u8(args, 0) < int(subs.size()))
        subs[u8(args, 0)].reset();
    return QByteArray();
}

DirectCommands::Reply DirectCommands::uploadDatalog(quint8, const QByteArray &args)
{
    return m_memory.uploadDatalog(quint16(s16(args, 0)), quint16(s16(args, 2)));
}

DirectCommands::Reply DirectCommands::remoteCommand(quint8, const QByteArray &args)
{
    // The hand-held remote: a button pressed does what it stands for (see BrickRemote); never
    // answered.
    for (const QByteArray &command : m_world.remote.receive(args, m_core.at)) {
        if (quint8(command.at(0)) == opcode::SetMessage)
            m_world.receiveMessage(quint8(command.at(1)));
        else
            m_commands.apply(quint8(command.at(0)), command.mid(1));
    }
    return std::nullopt;
}

DirectCommands::Reply DirectCommands::setMessage(quint8, const QByteArray &args)
{
    // An infrared message: another brick's, which nobody answers.
    m_world.receiveMessage(quint8(u8(args, 0)));
    return std::nullopt;
}

DirectCommands::Reply DirectCommands::variable(quint8 op, const QByteArray &args)
{
    // A variable the firmware does not have (32..47 on 3.09): the command is refused.
    if (u8(args, 0) >= m_core.variableCount() || !m_commands.apply(op, args))
        return std::nullopt;
    return QByteArray();
}

DirectCommands::Reply DirectCommands::firmwareCommand(quint8 op, const QByteArray &args)
{
    const OpcodeInfo *info = findCommand(op, m_core.instructionSet());
    // Only what the firmware takes as a direct command; bytecode-only opcodes go unanswered.
    if (!info || !(info->contexts & Direct) || !m_commands.apply(op, args))
        return std::nullopt;
    return QByteArray();
}

} // namespace tarvex
