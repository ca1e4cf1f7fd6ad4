#include "brick/trace/recordingspirit.h"

namespace tarvex {

RecordingSpirit::RecordingSpirit(QObject *parent)
    : Spirit(parent)
{
}

QVariant RecordingSpirit::perform(const SpiritCall &c)
{
    m_journal->append(c.toTraceLine());
    if (onCall)
        onCall(c);
    if (failing.contains(c.op)) {
        setError(SpiritError::LinkFailed, tr("%1 failed: the brick does not answer").arg(c.toTraceLine()));
        return {};
    }
    switch (c.op) {
    case SpiritOp::Poll:
        return pollAnswers.isEmpty() ? qint16(0) : pollAnswers.dequeue();
    case SpiritOp::IsBrickAlive:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::IsTowerConnected: {
        auto it = aliveAnswers.find(c.op);
        return it == aliveAnswers.end() || it->isEmpty() ? true : it->dequeue();
    }
    case SpiritOp::UnlockBrick:
        return unlockReply;
    case SpiritOp::MemMap:
        return memMapReply;
    case SpiritOp::FirmwareVersion:
        return firmwareVersionReply;
    default:
        return {};
    }
}

void RecordingSpirit::propertySet(SpiritProperty property, int value)
{
    m_journal->append(propertyTraceLine(property, value));
}

} // namespace tarvex
