#include "brick/trace/tracespirit.h"

namespace tarvex {

QVariant traceAnswer(SpiritOp op)
{
    switch (op) {
    case SpiritOp::Poll:
        return 0;
    case SpiritOp::IsBrickAlive:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::IsTowerConnected:
        return true;
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::FirmwareVersion:
        return QString();
    default:
        return {};
    }
}

TraceSpirit::TraceSpirit(std::shared_ptr<QIODevice> device, QObject *parent)
    : Spirit(parent)
    , m_device(std::move(device))
{
}

TraceSpirit::TraceSpirit(const QString &reason, QObject *parent)
    : Spirit(parent)
    , m_openError(reason)
{
}

QVariant TraceSpirit::perform(const SpiritCall &c)
{
    writeLine(c.toTraceLine());
    return traceAnswer(c.op);
}

void TraceSpirit::propertySet(SpiritProperty property, int value)
{
    writeLine(propertyTraceLine(property, value));
}

void TraceSpirit::writeLine(const QString &line)
{
    if (!m_device) {
        setError(SpiritError::FileError, m_openError);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_device->write(bytes) != bytes.size())
        setError(SpiritError::LinkFailed, tr("Could not write the trace: %1").arg(m_device->errorString()));
    // Flush each line so that a trace read while the program runs (or after it was killed) is whole.
    if (auto *file = qobject_cast<QFileDevice *>(m_device.get()))
        file->flush();
}

} // namespace tarvex
