#pragma once

#include "brick/protocol/disassembler.h"
#include "brick/virtual/brickmachineinternal.h"
#include "brick/virtual/brickstate.h"

#include <QByteArray>

#include <array>
#include <optional>
#include <vector>

namespace tarvex {

class BrickMemory;
class BrickWorld;
class FirmwareCommands;
class MachineCore;

/**
 * The task executor: the brick's tasks and the bytecode they run. It starts and stops tasks,
 * shares the instructions round-robin among those that can run, interprets one instruction at a
 * time (the control flow itself: jumps, tests, loops, sub calls, waits; the firmware's commands
 * through FirmwareCommands), and on the RCX 2.0 firmware sends tasks to their handlers when a
 * monitored event fires or they lose their resources. Used under the machine's lock.
 *
 * Every instruction is decoded by the Disassembler through the brick's instruction set, so the
 * executor runs exactly what a listing shows. An instruction the firmware does not know stops
 * only the task that reached it, and is reported.
 *
 * Access control (RCX 2.0): a task acquires resources (outputs, sound, user bits); it gets them
 * unless a task of the same or a higher priority (a lower or equal number) holds one of them,
 * else it goes to its handler at once. A task that gets them takes them from lower-priority
 * owners, which go to their own handlers. Priorities run from 0 (highest) to 255; tasks start
 * at 0 (not confirmed). A task sees an event only while it monitors it: the task then leaves
 * what it was doing (sub calls and loops opened since the monitor began included) and goes to
 * the handler.
 */
class TaskExecutor {
public:
    TaskExecutor(MachineCore &core, BrickMemory &memory, BrickWorld &world, FirmwareCommands &commands);

    /** Fresh tasks for `kind`, none running; the resources are left as they are. */
    void clearTasks(BrickKind kind);
    /** Nobody holds a resource. */
    void clearResources();

    /** Whether a task can run an instruction now (it is active and not waiting). */
    bool anyRunnable() const;
    /** Whether a running task monitors events: they may fire at any moment. */
    bool anyMonitor() const;
    /** The earliest time a waiting task wakes, if one waits. */
    std::optional<qint64> nextWake() const;
    /** Wakes the tasks whose wait ends by brick time `to`. */
    void wakeDue(qint64 to);
    /** Runs one instruction of the next task that can run, round-robin. */
    void step();

    void start(int number);
    void stop(int number);
    void stopAll();
    /** Events in `mask` fired: each task that monitors one of them goes to its handler. */
    void fireEvents(quint16 mask);

    /** The task whose instruction runs now; -1 for a direct command. */
    int currentTask() const { return m_currentTask; }
    void setCurrentTask(int task) { m_currentTask = task; }
    int taskCount() const { return int(m_tasks.size()); }
    /** The events that fired for task `task` since its monitor started. */
    quint16 activeEvents(int task) const { return m_tasks[task].activeEvents; }
    /** The tasks running (or waiting) now, for observers. */
    std::vector<RunningTask> running() const;

private:
    struct Frame {
        QByteArray code;
        int pc = 0;
        int sub = -1;
    };
    /** Where a task goes when an event it monitors fires or it loses its resources (RCX 2.0). */
    struct Handler {
        bool active = false;
        quint16 mask = 0;
        int target = 0;       ///< offset in the code the task ran when it set the handler up
        int callDepth = 0;    ///< sub calls open at that moment
        int loopDepth = 0;
    };
    struct Task {
        bool active = false;
        Frame frame;
        std::vector<Frame> calls;
        std::vector<int> loopCounters;
        std::optional<qint64> wakeAt;
        int priority = 0;      ///< RCX 2.0: 0 highest .. 255 lowest
        Handler monitor;
        Handler acquire;
        quint16 activeEvents = 0; ///< events that fired for it since its monitor started
    };

    bool execute(int taskIndex);
    bool executeRcx2(int taskIndex, const DecodedInstruction &d, int next);
    void reportUnknown(int taskIndex, quint8 op, int pc);
    void endTask(int taskIndex);
    void jumpToHandler(int taskIndex, Handler &handler);
    bool acquire(int taskIndex, quint8 mask, int target, int callDepth, int loopDepth);
    void release(int taskIndex);

    MachineCore &m_core;
    BrickMemory &m_memory;
    BrickWorld &m_world;
    FirmwareCommands &m_commands;
    std::vector<Task> m_tasks;
    int m_roundRobin = 0;
    int m_currentTask = -1;
    std::array<int, machine::kResources> m_resourceOwner{};
};

} // namespace tarvex
