#pragma once

#include <QByteArray>

namespace tarvex {

class BrickMemory;
class BrickWorld;
class EventMonitor;
class MachineCore;
class TaskExecutor;

/**
 * The firmware's commands and value sources: what a command does to the brick's memory and
 * world, whether a program runs it or the host sends it directly (outputs, sensors, sound,
 * variables, timers, the display, tasks, the datalog, the RCX 2.0 events and settings), and what
 * a source/number pair reads. Control flow is the task executor's; what only a direct command
 * does is DirectCommands'. Used under the machine's lock.
 */
class FirmwareCommands {
public:
    FirmwareCommands(MachineCore &core, BrickMemory &memory, BrickWorld &world, EventMonitor &events,
                     TaskExecutor &executor);

    /** Carries out a command of the brick's instruction set; false when the firmware has no such command. */
    bool apply(quint8 op, const QByteArray &args);
    /** What source `source`, number `argument` reads now (0 for one the firmware does not have). */
    qint16 valueOf(int source, int argument);
    /** Sets a source that can be set (RCX 2.0: variables, timers, counters, event limits, serial buffer). */
    bool setSource(int source, int number, qint16 value);
    /** What the display shows now. */
    qint16 displayValue();

private:
    void varOp(quint8 op, int var, qint16 operand);
    qint16 datalogSource(int source, int argument) const;

    MachineCore &m_core;
    BrickMemory &m_memory;
    BrickWorld &m_world;
    EventMonitor &m_events;
    TaskExecutor &m_executor;
};

} // namespace tarvex
