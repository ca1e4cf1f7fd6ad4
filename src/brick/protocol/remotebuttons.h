#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>

/**
 * The buttons of the brick system's hand-held infrared remote control. While buttons are held,
 * the remote sends, again and again, one message with no reply:
 *
 *     D2 hi lo         remote command; hi lo a 16-bit value, high byte first, one bit a button
 *     D2 00 01         "message 1" held
 *     D2 00 28         motors A and C forward held
 *     D2 00 00         all buttons released (sent once the last button is let go)
 *
 * The same table serves the virtual brick, which acts on the buttons as the firmware does (see
 * BrickRemote), and the program's Remote window, which sends them.
 */
namespace tarvex::remote {

inline constexpr quint16 Message1 = 0x0001;
inline constexpr quint16 Message2 = 0x0002;
inline constexpr quint16 Message3 = 0x0004;
inline constexpr quint16 MotorAForward = 0x0008;
inline constexpr quint16 MotorBForward = 0x0010;
inline constexpr quint16 MotorCForward = 0x0020;
inline constexpr quint16 MotorABackward = 0x0040;
inline constexpr quint16 MotorBBackward = 0x0080;
inline constexpr quint16 MotorCBackward = 0x0100;
inline constexpr quint16 Program1 = 0x0200; ///< programs 2 to 5 follow, one bit each
inline constexpr quint16 Program5 = 0x2000;
inline constexpr quint16 Stop = 0x4000;
inline constexpr quint16 Beep = 0x8000;

/** The motor buttons: held, they drive their outputs; the others act once, when pressed. */
inline constexpr quint16 kMotorButtons = 0x01F8;

/** The forward (or backward) button of output 0..2 (A..C). */
constexpr quint16 motorButton(int output, bool forward)
{
    return quint16((forward ? MotorAForward : MotorABackward) << output);
}

/** The button that runs program 1..5. */
constexpr quint16 programButton(int program)
{
    return quint16(Program1 << (program - 1));
}

/** One button: its bit and the words a person reads for it. */
struct ButtonInfo {
    quint16 bit;
    std::string_view name;
};

inline constexpr std::array<ButtonInfo, 16> kButtons = {{
    {Message1, "message 1"},
    {Message2, "message 2"},
    {Message3, "message 3"},
    {MotorAForward, "A forward"},
    {MotorBForward, "B forward"},
    {MotorCForward, "C forward"},
    {MotorABackward, "A backward"},
    {MotorBBackward, "B backward"},
    {MotorCBackward, "C backward"},
    {programButton(1), "program 1"},
    {programButton(2), "program 2"},
    {programButton(3), "program 3"},
    {programButton(4), "program 4"},
    {Program5, "program 5"},
    {Stop, "stop"},
    {Beep, "beep"},
}};

} // namespace tarvex::remote
