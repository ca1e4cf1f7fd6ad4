#pragma once

#include <QByteArray>

#include <optional>

namespace tarvex {

class BrickMemory;
class BrickWorld;
class FirmwareCommands;
class MachineCore;
class TaskExecutor;

/**
 * The direct-command handler: what the firmware does with a command the host sends, and what it
 * answers. Each command the firmware treats on its own (questions, deletions, the datalog upload,
 * the remote control, messages, variables) has a row in one table; any other command is carried
 * out as a program would run it, if the firmware takes it as a direct command. Used under the
 * machine's lock, with the brick on and its firmware running.
 */
class DirectCommands {
public:
    /** The reply data after the reply opcode, or nothing when the command gets no reply. */
    using Reply = std::optional<QByteArray>;

    DirectCommands(MachineCore &core, BrickMemory &memory, BrickWorld &world, TaskExecutor &executor,
                   FirmwareCommands &commands);

    /** Carries out direct command `op` with its arguments. */
    Reply handle(quint8 op, const QByteArray &args);

private:
    Reply getValue(quint8 op, const QByteArray &args);
    Reply memoryMap(quint8 op, const QByteArray &args);
    Reply battery(quint8 op, const QByteArray &args);
    Reply deleteAllTasks(quint8 op, const QByteArray &args);
    Reply deleteTask(quint8 op, const QByteArray &args);
    Reply deleteAllSubs(quint8 op, const QByteArray &args);
    Reply deleteSub(quint8 op, const QByteArray &args);
    Reply uploadDatalog(quint8 op, const QByteArray &args);
    Reply remoteCommand(quint8 op, const QByteArray &args);
    Reply setMessage(quint8 op, const QByteArray &args);
    Reply variable(quint8 op, const QByteArray &args);
    /** Any other command: as a program runs it, if the firmware takes it directly. */
    Reply firmwareCommand(quint8 op, const QByteArray &args);

    /** One row of the dispatch table: the opcode and its handler. */
    struct Route {
        quint8 op;
        Reply (DirectCommands::*handle)(quint8 op, const QByteArray &args);
    };
    static const Route kRoutes[];

    MachineCore &m_core;
    BrickMemory &m_memory;
    BrickWorld &m_world;
    TaskExecutor &m_executor;
    FirmwareCommands &m_commands;
};

} // namespace tarvex
