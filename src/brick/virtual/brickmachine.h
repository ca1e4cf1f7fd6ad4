#pragma once

#include "brick/protocol/opcodes.h"
#include "brick/virtual/brickstate.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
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
 * Every public function is thread-safe. The protocol side (VirtualBrick) hands it the direct
 * commands that the firmware handles and stores the downloads through it.
 */
class BrickMachine {
public:
    enum class Timing { RealTime, Manual };

    struct Options {
        BrickKind kind = BrickKind::Rcx;
        Timing timing = Timing::RealTime;
        quint32 randomSeed = 1;
    };

    explicit BrickMachine(const Options &options);
    ~BrickMachine();
    BrickMachine(const BrickMachine &) = delete;
    BrickMachine &operator=(const BrickMachine &) = delete;

    // Limits of the firmware.
    static constexpr std::chrono::milliseconds kInstructionTime{1};
    static constexpr std::chrono::milliseconds kRealTimeSlice{10};
    // The brick's own limits, shared with the host side.
    static constexpr int kVariables = tarvex::kVariables;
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

    static int programSlots(BrickKind kind);
    static int taskCount(BrickKind kind);
    static int subCount(BrickKind kind);

    BrickKind kind() const;
    /** Makes this a fresh brick of `kind` (nothing stored, firmware present) if it is another kind. */
    void setKind(BrickKind kind);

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
    struct Task {
        bool active = false;
        Frame frame;
        std::vector<Frame> calls;
        std::vector<int> loopCounters;
        std::optional<qint64> wakeAt;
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
    void resetLocked(BrickKind kind);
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
    int m_remoteKeys = 0;
    QStringList m_faults;
    std::mt19937 m_random;

    std::thread m_thread; // last: starts after every member above exists
};

} // namespace tarvex
