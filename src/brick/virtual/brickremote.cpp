#include "brick/virtual/brickremote.h"

#include "link/brickcodes.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/remotebuttons.h"

namespace tarvex {

namespace {

QByteArray command(quint8 op, std::initializer_list<int> args = {})
{
    QByteArray out(1, char(op));
    for (const int a : args)
        out.append(char(a));
    return out;
}

/** The system sound the beep button plays. */
constexpr int kBeepSound = 1;

} // namespace

std::vector<QByteArray> BrickRemote::receive(const QByteArray &args, qint64 nowMs)
{
    const int hi = args.size() > 0 ? quint8(args.at(0)) : 0;
    const int lo = args.size() > 1 ? quint8(args.at(1)) : 0;
    const quint16 buttons = quint16((hi << 8) | lo);
    const quint16 before = held(nowMs);
    m_buttons = buttons;
    m_heardAt = nowMs;
    if (buttons != 0)
        m_lastPressed = buttons;

    const quint16 once = buttons & quint16(~remote::kMotorButtons);
    if (once == 0 || before != 0)
        return {};
    const quint16 button = once & quint16(-once); // the lowest bit pressed
    switch (button) {
    case remote::Message1:
        return {command(opcode::SetMessage, {1})};
    case remote::Message2:
        return {command(opcode::SetMessage, {2})};
    case remote::Message3:
        return {command(opcode::SetMessage, {3})};
    case remote::Stop:
        return {command(opcode::StopAllTasks)};
    case remote::Beep:
        return {command(opcode::PlaySound, {kBeepSound})};
    default:
        break;
    }
    for (int program = 1; program <= codes::kProgramSlots; ++program) {
        if (button == remote::programButton(program))
            return {command(opcode::SelectProgram, {program - 1}), command(opcode::StartTask, {0})};
    }
    return {};
}

quint16 BrickRemote::held(qint64 nowMs) const
{
    return nowMs - m_heardAt < kHoldTime.count() ? m_buttons : quint16(0);
}

OutputState BrickRemote::drive(int output, OutputState programmed, qint64 nowMs) const
{
    const quint16 buttons = held(nowMs);
    const bool forward = buttons & remote::motorButton(output, true);
    const bool backward = buttons & remote::motorButton(output, false);
    if (!forward && !backward)
        return programmed;
    programmed.mode = OutputMode::On;
    programmed.forward = forward;
    return programmed;
}

} // namespace tarvex
