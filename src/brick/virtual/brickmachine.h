#pragma once

#include "brick/protocol/disassembler.h"
#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickremote.h"
#include "brick/virtual/brickstate.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace tarvex {

/**
 * The firmware of a virtual brick: its memory (program slots with tasks and subs, variables,
 * timers, the watch, the datalog), its outputs, sensors and sound, and the bytecode machine that
 * runs the downloaded tasks and subs concurrently.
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

    // Limits of the firmware.
    static constexpr std::chrono::milliseconds kInstructionTime{1};
    static constexpr std::chrono::milliseconds kRealTimeSlice{10};
    // The brick's own limits, shared with the host side.
    static constexpr int kVariables = tarvex::kVariablesRcx2; ///< storage; 3.09 uses the first 32
    static constexpr int kTimers = tarvex::kTimers;
    static constexpr int kOutputs = 3;
    static constexpr int kSensors = 3;
    static constexpr int kMaxCallDepth = 1;        ///< a sub cannot call another sub
    static constexpr int kLoopCounterDepth = tarvex::kLoopCounterDepth;
    /** Sounds waiting to play. A program waits for room; a direct command finding it full is dropped. */
    static constexpr int kSoundQueueLength = 8;
    static constexpr int kSoundHistory = 512;      ///< sounds kept for observers
    static constexpr int kMessageHistory = 256;
    /** Messages sent but not yet taken by a link; older ones are lost, as if nobody heard them. */
    static constexpr int kOutboxLength = 64;
    static constexpr int kFaultHistory = 32;
    static constexpr int kUserMemoryBytes = tarvex::kUserMemoryBytes; ///< tasks, subs and datalog share it
    static constexpr int kDatalogEntryBytes = 3;
    static constexpr int kBatteryMillivolts = 9000;
    static constexpr int kEvents = 16;           ///< RCX 2.0 events 0..15
    static constexpr int kCounters = 3;
    static constexpr int kResources = 8;         ///< acquire bits: A, B, sound, C, four user resources
    static constexpr int kSerialBytes = 16;      ///< the serial data buffer of the 2.0 firmware
    static constexpr int kSerialHistory = 256;
    static constexpr qint64 kEventLookMs = 10;   ///< how often a waiting brick looks at monitored events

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
    /** An RCX 2.0 event: its source, type, limits and what it last saw. */
    struct Event {
        int source = -1;      ///< 0-2 input, 3-6 timer, 7 message, 8-10 counter; -1 not set
        int type = 0;
        qint16 upper = 0;
        qint16 lower = 0;
        qint16 hysteresis = 0;
        qint16 clickTime = 0; ///< 1/100 s
        qint16 clickCounter = 0;
        int state = 3;        ///< 0 low, 1 normal, 2 high, 3 not yet known
        bool on = false;
        qint16 value = 0;
        qint64 highSince = 0;
        qint64 lastClickAt = 0;
        quint32 messagesSeen = 0;
    };
    /** How a global output setting (RCX 2.0) modifies what the program sets. */
    struct GlobalOutput {
        OutputMode mode = OutputMode::On; ///< On: the program's own mode; Off/Float: forced
        bool forward = true;              ///< false: the program's direction is inverted
        int maxPower = 7;
    };
    struct Motor {
        qint64 milliCounts = 0;
        std::optional<qint64> offAt; ///< an on-wait turns the output off at this brick time
    };

    void threadMain();
    qint64 clockNowLocked() const;
    void catchUpLocked();
    void runUntilLocked(qint64 target);
    std::optional<qint64> nextDeadlineLocked() const;
    bool anyRunnableLocked() const;
    void advanceWorldLocked(qint64 to);
    void stepOneInstructionLocked();
    bool executeLocked(int taskIndex);
    bool executeRcx2Locked(int taskIndex, const DecodedInstruction &d, int next);
    void reportUnknownLocked(int taskIndex, quint8 op, int pc);
    void deliverReportsUnlocked(std::unique_lock<std::mutex> &lock);
    InstructionSet instructionSetLocked() const;
    int variableCountLocked() const;
    OutputState effectiveOutputLocked(int i) const;
    // RCX 2.0: sources that can be set, events, resources.
    bool setSourceLocked(int source, int number, qint16 value);
    qint16 eventSourceValueLocked(const Event &e, bool *on) const;
    void evaluateEventsLocked();
    void fireEventsLocked(quint16 mask);
    void jumpToHandlerLocked(int taskIndex, Handler &handler);
    bool acquireLocked(int taskIndex, quint8 mask, int target, int callDepth, int loopDepth);
    void releaseResourcesLocked(int taskIndex);
    void endTaskLocked(int taskIndex);
    bool anyMonitorLocked() const;
    qint16 datalogSourceLocked(int source, int index) const;
    void resetLocked(BrickKind kind, RcxFirmware firmware);
    void wipeMemoryLocked();

    qint16 valueOf(int source, int argument);
    bool applyCommonLocked(quint8 op, const QByteArray &args);
    void setOutputsLocked(quint8 flags, OutputMode mode);
    void setDirectionLocked(quint8 flags);
    void setCyberMotorLocked(int motor, int nibble);
    void playLocked(int systemSound, int frequency, int duration);
    void varOpLocked(quint8 op, int var, qint16 operand);
    void startTaskLocked(int number);
    void stopTaskLocked(int number);
    void stopAllTasksLocked();
    void faultLocked(const QString &text);
    void recomputeSensorLocked(int input);
    int usedMemoryLocked() const;
    QByteArray memoryMapLocked() const;
    QByteArray uploadDatalogLocked(int first, int count) const;
    qint16 tachoCounterLocked(int motor) const;
    qint16 displayValueLocked();

    static constexpr int kUserDisplay = 7; ///< display number 7: the user display of the 2.0 firmware

    const Timing m_timing;
    const std::chrono::steady_clock::time_point m_epoch;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_caughtUp;
    bool m_stop = false;
    bool m_kick = false;
    qint64 m_manualNow = 0;
    qint64 m_at = 0;           ///< brick time the machine has run up to
    qint64 m_motorsAt = 0;

    BrickKind m_kind;
    RcxFirmware m_firmwareVersion;
    TaskStoppedListener m_taskStopped;
    std::vector<QString> m_reports;     ///< task-stopped lines the machine thread has yet to deliver
    int m_currentTask = -1;             ///< the task whose instruction runs now, -1 for a direct command
    bool m_powered = true;
    int m_powerCycles = 0;
    bool m_firmware = true;
    int m_slot = 0;
    std::vector<StoredProgram> m_programs;
    std::vector<Task> m_tasks;
    int m_roundRobin = 0;
    std::array<qint16, kVariables> m_vars{};
    std::array<qint64, kTimers> m_timerBase{};
    qint64 m_watchBase = 0;
    std::array<OutputState, kOutputs> m_outputs{};
    std::array<Motor, kOutputs> m_motors{};
    std::array<SensorState, kSensors> m_sensors{};
    int m_displaySource = 2;
    int m_displayNumber = 0;
    std::deque<SoundRecord> m_sounds;
    qint64 m_soundBusyUntil = 0;
    std::deque<qint64> m_soundEnds;
    int m_soundsDropped = 0;
    int m_datalogSize = 0;
    std::vector<DatalogEntry> m_datalog;
    quint8 m_message = 0;
    std::deque<quint8> m_messagesSent;
    std::vector<quint8> m_outbox;
    int m_range = 0;
    int m_powerDown = 15;
    BrickRemote m_remote;
    QStringList m_faults;
    QString m_lastUnknown;
    std::mt19937 m_random;
    // RCX 2.0
    std::array<Event, kEvents> m_events{};
    std::array<qint16, kCounters> m_counters{};
    std::array<int, kResources> m_resourceOwner{};
    std::array<GlobalOutput, kOutputs> m_global{};
    std::array<quint8, kSerialBytes> m_serialData{};
    qint16 m_serialPacket = 0;
    qint16 m_serialComm = 0;
    std::deque<quint8> m_serialSent;
    quint32 m_messagesReceived = 0;
    bool m_muted = false;
    int m_userSource = 2;
    int m_userNumber = 0;
    int m_userDecimals = 0;

    std::thread m_thread; // last: starts after every member above exists
};

} // namespace tarvex
