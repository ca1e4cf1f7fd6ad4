#pragma once

#include "brick/virtual/brickstate.h"

#include <QByteArray>

#include <chrono>
#include <vector>

namespace tarvex {

/**
 * What the firmware makes of the hand-held remote's messages (`D2 hi lo`, see remotebuttons.h).
 *
 * - The motor buttons drive their outputs for as long as they are held, forward or backward,
 *   over whatever a running program (or a direct command) set: the output runs at its own
 *   power. When the all-released message comes, or no message has come for kHoldTime (the
 *   remote went out of sight), the outputs do again what the program set: nothing, once no
 *   program runs. Both buttons of one output held: forward.
 * - The other buttons act once, when pressed: a message held is not sent again and again. They
 *   act only when nothing was held before (a client must send the all-released message between
 *   two such presses), and of several pressed together only the lowest bit does: message 1 to 3
 *   sets the brick's message as an infrared message does, program 1 to 5 selects that program
 *   and starts its task 0, stop stops every task, beep plays system sound 1.
 * - The brick answers nothing, and the remote's message is a direct command only: a program
 *   cannot send it to its own brick.
 *
 * A value class without a lock of its own: the machine holds it and calls it under its lock,
 * with the brick's time in milliseconds.
 */
class BrickRemote {
public:
    /**
     * How long a message keeps its buttons held. The remote repeats its message while a button is
     * down (a message takes 50 ms on the line); the firmware's own figure is not published, and
     * this one is the model's: long enough for a sender that repeats every few tenths of a second.
     */
    static constexpr std::chrono::milliseconds kHoldTime{500};

    /**
     * Takes a remote message's two argument bytes heard at brick time `nowMs`; returns the direct
     * commands (opcode and arguments) that a button pressed in it stands for, in order.
     */
    std::vector<QByteArray> receive(const QByteArray &args, qint64 nowMs);

    /** The buttons held at `nowMs`: none after the all-released message or kHoldTime without one. */
    quint16 held(qint64 nowMs) const;
    /** The buttons of the last message that held any, for observers. */
    quint16 lastPressed() const { return m_lastPressed; }

    /** What output `output` (0..2) does at `nowMs`: `programmed`, unless a motor button drives it. */
    OutputState drive(int output, OutputState programmed, qint64 nowMs) const;

private:
    quint16 m_buttons = 0;
    qint64 m_heardAt = 0;
    quint16 m_lastPressed = 0;
};

} // namespace tarvex
