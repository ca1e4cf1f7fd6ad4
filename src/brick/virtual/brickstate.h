#pragma once

#include "brick/protocol/bytecodebuilder.h" // BrickKind

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace tarvex {

/**
 * The firmware an RCX runs: 3.09, the RCX 1.0 firmware, or 3.28, the RCX 2.0 firmware (a superset:
 * 48 variables, events, access control, counters, the user display and more).
 */
enum class RcxFirmware : quint8 { V309, V328 };

/** The version words that get-versions reports for a firmware (see versionText()). */
constexpr std::array<quint16, 2> firmwareVersionWords(RcxFirmware firmware)
{
    return firmware == RcxFirmware::V328 ? std::array<quint16, 2>{0x0003, 0x0208} : std::array<quint16, 2>{0x0003, 0x0009};
}

/** What an output is doing: floating (no drive), braked (off) or driven (on). */
enum class OutputMode : quint8 { Float, Off, On };

/** One output of the brick as the firmware holds it. */
struct OutputState {
    int power = 7;        ///< 0..7
    bool forward = true;
    OutputMode mode = OutputMode::Float;
    bool operator==(const OutputState &) const = default;
};

/** One sensor input: what the firmware was told (type, mode, slope) and what it measures. */
struct SensorState {
    int type = 0;       ///< 0 none, 1 touch, 2 temperature, 3 light, 4 rotation
    int mode = 0;       ///< 0 raw .. 7 angle
    int slope = 0;      ///< 0..31
    int raw = 1023;     ///< 10-bit reading of the input; 1023 is an open input
    qint16 value = 0;   ///< the processed value that programs read
    bool boolean = false;
};

/** A sound the brick played: a system sound (0..5) or a tone, with the brick time it was asked for. */
struct SoundRecord {
    qint64 issuedAtMs = 0;  ///< brick time of the command
    qint64 startsAtMs = 0;  ///< when it sounds, after the sounds queued before it
    int systemSound = -1;   ///< 0..5, or -1 for a tone
    int frequency = 0;      ///< tone only, Hz
    int duration = 0;       ///< tone only, 1/100 s
    bool operator==(const SoundRecord &) const = default;
};

/** One datalog entry: its type byte (variable n, 0x20 + timer, 0x40 + sensor, 0x80 watch) and value. */
struct DatalogEntry {
    quint8 type = 0;
    qint16 value = 0;
    bool operator==(const DatalogEntry &) const = default;
};

/** The tasks and subs stored in one program slot; an empty optional is a slot entry never downloaded. */
struct StoredProgram {
    std::vector<std::optional<QByteArray>> tasks;
    std::vector<std::optional<QByteArray>> subs;
    bool operator==(const StoredProgram &) const = default;
};

/** A task that is running (or waiting) now. */
struct RunningTask {
    int task = 0;
    int pc = 0;          ///< offset of the next instruction in the task or sub being run
    bool waiting = false;
    int inSub = -1;      ///< the sub it is in, or -1
};

/** The whole observable state of a virtual brick at one moment, copied out under its lock. */
struct BrickSnapshot {
    BrickKind kind = BrickKind::Rcx;
    bool poweredOn = true;
    bool firmwareInstalled = true;    ///< always true on a CyberMaster (its firmware is in ROM)
    RcxFirmware firmware = RcxFirmware::V328; ///< the firmware an RCX runs (or runs once installed)
    bool unlocked = true;             ///< a CyberMaster answers only after its unlock
    qint64 timeMs = 0;                ///< brick time since it was made

    int programSlot = 0;
    std::vector<StoredProgram> programs;
    std::vector<RunningTask> runningTasks;

    std::array<qint16, 48> variables{}; ///< 32..47 exist only on the RCX 2.0 firmware
    std::array<qint16, 4> timers{};   ///< in 1/10 s
    int watchMinutes = 0;             ///< minutes since midnight
    std::array<OutputState, 3> outputs{};
    std::array<SensorState, 3> sensors{};
    std::array<qint16, 3> tachoCounters{}; ///< CyberMaster: A, B (and C, always 0)

    int displaySource = 2;
    int displayNumber = 0;
    qint16 displayValue = 0;
    int displayDecimals = 0;          ///< the user display (RCX 2.0): digits after the point

    std::vector<SoundRecord> sounds;  ///< the most recent sounds, oldest first
    int soundsDropped = 0;            ///< sounds refused because the sound queue was full

    int datalogSize = 0;              ///< entries the log can hold (0: no log)
    std::vector<DatalogEntry> datalog;

    quint8 message = 0;               ///< the last IR message the brick received
    std::vector<quint8> messagesSent; ///< messages the brick's programs sent, oldest first
    int transmitterRange = 0;
    int powerDownMinutes = 15;
    quint16 remoteKeys = 0;           ///< the remote's buttons held now (remotebuttons.h)
    quint16 remoteLastPressed = 0;    ///< the buttons of the remote's last message that held any

    int freeMemory = 0;               ///< bytes left for tasks, subs and the datalog
    QStringList faults;               ///< things a program did that the firmware refused
    /** The last task the firmware stopped at an instruction it does not know, as shown to users. */
    QString lastUnknownInstruction;

    // RCX 2.0 only.
    std::array<qint16, 3> counters{};
    quint16 configuredEvents = 0;     ///< bit n: event n has a source and a type
    bool soundMuted = false;
    std::vector<quint8> serialSent;   ///< bytes programs sent through the serial port, oldest first

    // Protocol counters, for the benchmark and for a window.
    qint64 bytesReceived = 0;
    qint64 bytesSent = 0;
    int messagesHandled = 0;
    int duplicatesIgnored = 0;
    int badFrames = 0;
};

} // namespace tarvex
