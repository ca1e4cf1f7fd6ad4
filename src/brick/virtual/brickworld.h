#pragma once

#include "brick/virtual/brickmachineinternal.h"
#include "brick/virtual/brickremote.h"
#include "brick/virtual/brickstate.h"

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace tarvex {

/**
 * The brick's world: what it drives and measures, and what it shows and says. Its outputs
 * (with the motors' tacho counters and the RCX 2.0 global settings), its sensor inputs, its
 * timers and watch, its sound queue, its display, its infrared port (messages in and out, the
 * 2.0 firmware's serial buffer) and its power. Times are brick times in ms, given by the caller.
 * Used under the machine's lock.
 */
class BrickWorld {
public:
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

    /**
     * The world as a freshly made brick has it at brick time `at`, powered on. The power cycles,
     * the messages counted and the motors' time stay.
     */
    void reset(qint64 at);

    // Outputs.
    /** What output `i` does: the program's setting under the 2.0 firmware's global settings. */
    /** What output `i` does at brick time `now`: its setting under the global settings and the remote. */
    OutputState effectiveOutput(int i, qint64 now) const;
    /** The output-state source's bits of output `i`: power, 0x08 forward, 0x80 on, 0x40 off. */
    qint16 outputBits(int i) const;
    /** The same bits for the global setting of output `i` (RCX 2.0). */
    qint16 globalBits(int i) const;
    void setOutputs(quint8 flags, OutputMode mode);
    void setDirection(quint8 flags);
    /** A CyberMaster drive motor at a 4-bit signed speed (0 brakes it). */
    void setCyberMotor(int motor, int nibble);
    /** The global settings of the RCX 2.0 firmware: mode, direction and most power of outputs (bits). */
    void setGlobalOutputs(quint8 flags);
    void setGlobalDirection(quint8 flags);
    void setMaxPower(quint8 outputs, int power);
    /** Runs the motors up to brick time `to`: tacho counts (CyberMaster) and on-waits that end. */
    void advanceMotors(BrickKind kind, qint64 to);
    qint16 tachoCounter(int motor) const;
    qint16 tachoSpeed(BrickKind kind, int motor) const;
    qint16 motorCurrent(BrickKind kind, int motor) const;

    // Sensors.
    /** Works out what input `input` reads from its raw value and mode. */
    void recomputeSensor(int input);
    /** The set-sensor-mode command's byte: mode in the top three bits, slope below. */
    void setSensorMode(int input, int modeByte);

    // Timers and watch.
    qint16 timer(int i, qint64 at) const;     ///< 1/10 s
    qint16 fastTimer(int i, qint64 at) const; ///< 1/100 s
    void setTimer(int i, qint16 tenths, qint64 at);
    void setWatch(int hours, int minutes, qint64 at);
    qint16 watchMinutes(qint64 at) const;

    // Sound.
    /** Plays a system sound (0..5) or a tone; a full queue drops it, a muted brick plays nothing. */
    void play(qint64 at, int systemSound, int frequency, int duration);
    /** When a program's sound has to wait for room in the queue: the time the first sound ends. */
    std::optional<qint64> soundRoomAt(qint64 at);
    void clearSound(qint64 at);

    // The infrared port.
    void receiveMessage(quint8 message);
    void sendMessage(quint8 message);
    void sendSerial(int first, int count);

    /** Turned off: the outputs let go, one more power cycle. */
    void powerOff();

    std::array<OutputState, machine::kOutputs> outputs{};
    std::array<Motor, machine::kOutputs> motors{};
    qint64 motorsAt = 0; ///< brick time the motors have run up to
    std::array<GlobalOutput, machine::kOutputs> global{};
    std::array<SensorState, machine::kSensors> sensors{};
    std::array<qint64, kTimers> timerBase{};
    qint64 watchBase = 0;

    std::deque<SoundRecord> sounds;
    qint64 soundBusyUntil = 0;
    std::deque<qint64> soundEnds;
    int soundsDropped = 0;
    bool muted = false;

    int displaySource = 2;
    int displayNumber = 0;
    int userSource = 2;
    int userNumber = 0;
    int userDecimals = 0;

    quint8 message = 0;
    quint32 messagesReceived = 0;
    std::deque<quint8> messagesSent;
    std::vector<quint8> outbox;
    std::array<quint8, machine::kSerialBytes> serialData{};
    qint16 serialPacket = 0;
    qint16 serialComm = 0;
    std::deque<quint8> serialSent;

    int range = 0;
    int powerDown = 15;
    /** The hand-held remote's buttons, which drive the outputs while held. */
    BrickRemote remote;
    bool powered = true;
    int powerCycles = 0;
};

} // namespace tarvex
