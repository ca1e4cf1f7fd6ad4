#include "brick/trace/nullspirit.h"

namespace tarvex {

QVariant NullSpirit::perform(const SpiritCall &c)
{
    switch (c.op) {
    case SpiritOp::Poll:
        return qint16(0);
    case SpiritOp::IsBrickAlive:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::IsTowerConnected:
        return false;
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::FirmwareVersion:
        return QString();
    default:
        return {};
    }
}

} // namespace tarvex
