#pragma once

#include "brick/protocol/disassembler.h"
#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickmachineinternal.h"
#include "brick/virtual/brickmemory.h"
#include "brick/virtual/brickstate.h"
#include "brick/virtual/brickworld.h"
#include "brick/virtual/directcommands.h"
#include "brick/virtual/eventmonitor.h"
#include "brick/virtual/firmwarecommands.h"
#include "brick/virtual/machinecore.h"
#include "brick/virtual/taskexecutor.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarvex {

/**
 * The firmware of a virtual brick: its memory (program slots with tasks and subs, variables,
 * timers, the watch, the datalog), its outputs, sensors and sound, and the bytecode machine that
 * runs the downloaded tasks and subs concurrently.
 *
 * The machine keeps the thread, the lock, the clock and the public face; the jobs are its parts:
 * BrickMemory (slots, tasks and subs stored, variables, datalog), BrickWorld (outputs, sensors,
 * timers, sound, display, messages, power), TaskExecutor (the tasks and their bytecode),
 * FirmwareCommands (what a command does and what a source reads), EventMonitor (the RCX 2.0
 * events) and DirectCommands (what the host's direct commands do and answer), with MachineCore
 * for what they share (kind, firmware, brick time, faults).
 *
 * The machine runs on its own thread at the brick's pace: one bytecode instruction per
 * millisecond, shared round-robin among the running tasks; waits count in 1/100 s, timers in
 * 1/10 s, the watch in minutes. With no task running, or every running task waiting, the thread
 * sleeps on a condition variable until the next due wait or the next command; it never spins.
 *
 * Time comes from the steady clock, or, for tests, from a manual clock that only moves when
 * `advance()` is called: the machine thread then runs exactly that much brick time before
 * `advance()` returns, so a test can watch a program run deterministically.
 *
 * An RCX runs the instruction set of its firmware, 3.09 (RCX 1.0) or 3.28 (RCX 2.0); a
 * CyberMaster its own. Every instruction is decoded by the Disassembler through that set, so the
 * machine runs exactly what a listing shows. An instruction the firmware does not know stops only
 * the task that reached it, and is reported (see setTaskStoppedListener()).
 *
 * Every public function is thread-safe: one mutex guards the whole machine (scheduler, world,
 * memory). The protocol side (VirtualBrick) has its own mutex and calls in here while holding it:
 * the lock order is always the brick's, then the machine's, and the machine never calls out while
 * it holds its own (the task-stopped listener is called on the machine thread, unlocked).
 */
class BrickMachine {
public:
    enum class Timing { RealTime, Manual };

    struct Options {
        BrickKind kind = BrickKind::Rcx;
        Timing timing = Timing::RealTime;
        quint32 randomSeed = 1;
        RcxFirmware firmware = RcxFirmware::V328;
    };
    /** Called on the machine thread, without the machine's lock, with a line such as "task 2 stopped: ...". */
    using TaskStoppedListener = std::function<void(const QString &)>;

    explicit BrickMachine(const Options &options);
    ~BrickMachine();
    BrickMachine(const BrickMachine &) = delete;
    BrickMachine &operator=(const BrickMachine &) = delete;

    // Limits of the firmware, and the brick's own limits shared with the host side.
    static constexpr std::chrono::milliseconds kInstructionTime = machine::kInstructionTime;
    static constexpr std::chrono::milliseconds kRealTimeSlice = machine::kRealTimeSlice;
    static constexpr int kVariables = machine::kVariableStorage; ///< storage; 3.09 uses the first 32
    static constexpr int kTimers = tarvex::kTimers;
    static constexpr int kOutputs = machine::kOutputs;
    static constexpr int kSensors = machine::kSensors;
    static constexpr int kMaxCallDepth = machine::kMaxCallDepth;
    static constexpr int kLoopCounterDepth = tarvex::kLoopCounterDepth;
    static constexpr int kSoundQueueLength = machine::kSoundQueueLength;
    static constexpr int kSoundHistory = machine::kSoundHistory;
    static constexpr int kMessageHistory = machine::kMessageHistory;
    static constexpr int kOutboxLength = machine::kOutboxLength;
    static constexpr int kFaultHistory = machine::kFaultHistory;
    static constexpr int kUserMemoryBytes = tarvex::kUserMemoryBytes; ///< tasks, subs and datalog share it
    static constexpr int kDatalogEntryBytes = machine::kDatalogEntryBytes;
    static constexpr int kBatteryMillivolts = machine::kBatteryMillivolts;
    static constexpr int kEvents = machine::kEvents;
    static constexpr int kCounters = machine::kCounters;
    static constexpr int kResources = machine::kResources;
    static constexpr int kSerialBytes = machine::kSerialBytes;
    static constexpr int kSerialHistory = machine::kSerialHistory;
    static constexpr qint64 kEventLookMs = machine::kEventLookMs;

    static int programSlots(BrickKind kind);
    static int taskCount(BrickKind kind);
    static int subCount(BrickKind kind);

    BrickKind kind() const;
    /** Makes this a fresh brick of `kind` (nothing stored, firmware present) if it is another kind. */
    void setKind(BrickKind kind);
    /** The firmware an RCX runs, or runs once one is installed. */
    RcxFirmware firmware() const;
    /** Makes this a fresh RCX running `firmware` (nothing stored) if it runs another. */
    void setFirmware(RcxFirmware firmware);
    /** The instructions this brick runs now: its kind's, or its RCX firmware's. */
    InstructionSet instructionSet() const;
    void setTaskStoppedListener(TaskStoppedListener listener);

    /** Manual timing only: lets `duration` of brick time pass and returns when the machine has run it. */
    void advance(std::chrono::milliseconds duration);
    /** Brick time since the machine was made. */
    qint64 nowMs() const;

    // The outside world.
    void setSensorValue(int input, qint16 value);
    void setSensorRaw(int input, int raw);
    void setSensorType(int input, int type);
    void setSensorMode(int input, int mode, int slope);
    /** An IR message from another brick arrives. */
    void receiveMessage(quint8 message);
    /** The on/off button: a brick that is off answers nothing and runs nothing; its memory stays. */
    void setPoweredOn(bool on);
    bool isPoweredOn() const;
    /** How often the brick was turned off so far: whatever the brick held in its head is gone after. */
    int powerCycles() const;

    BrickSnapshot snapshot();

    // For the protocol side.
    bool firmwareInstalled() const;
    /** Firmware deleted (everything stored is lost) or installed by an unlock. */
    void setFirmwareInstalled(bool installed);
    /** An unlocked firmware image starts: the brick runs `firmware` from now on. */
    void installFirmware(RcxFirmware firmware);
    /**
     * Carries out a direct command that the firmware handles; returns the reply data (after the
     * reply opcode), or nothing when the command gets no reply (unknown to the firmware).
     */
    std::optional<QByteArray> directCommand(quint8 op, const QByteArray &args);
    /** Whether a chunk of `length` bytes fits as task or sub `number` of the current slot. */
    quint8 checkDownload(bool sub, int number, int length) const;
    /** Stores a downloaded task or sub in the current slot, replacing (and stopping) the old one. */
    void storeChunk(bool sub, int number, const QByteArray &code);
    /** Messages that programs sent since the last call, oldest first. */
    std::vector<quint8> takeSentMessages();

private:
    void threadMain();
    qint64 clockNowLocked() const;
    void catchUpLocked();
    void runUntilLocked(qint64 target);
    std::optional<qint64> nextDeadlineLocked() const;
    void advanceWorldLocked(qint64 to);
    void deliverReportsUnlocked(std::unique_lock<std::mutex> &lock);
    void resetLocked(BrickKind kind, RcxFirmware firmware);
    void wipeMemoryLocked();
    /** Something changed that the machine thread must look at: its tasks may run again. */
    void kickLocked();

    const Timing m_timing;
    const std::chrono::steady_clock::time_point m_epoch;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_caughtUp;
    bool m_stop = false;
    qint64 m_manualNow = 0;
    TaskStoppedListener m_taskStopped;
    bool m_firmware = true; ///< a firmware is installed (an RCX's can be deleted)

    // The parts, each with its own job; all of them under m_mutex.
    MachineCore m_core;
    BrickMemory m_memory;
    BrickWorld m_world;
    EventMonitor m_events;
    TaskExecutor m_executor{m_core, m_memory, m_world, m_commands};
    FirmwareCommands m_commands{m_core, m_memory, m_world, m_events, m_executor};
    DirectCommands m_direct{m_core, m_memory, m_world, m_executor, m_commands};

    std::thread m_thread; // last: starts after every member above exists
};

} // namespace tarvex
