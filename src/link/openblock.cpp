#include "link/openblock.h"

namespace tarvex {

namespace {
/** The block open after `op` succeeded, given the one open before. */
std::optional<SpiritOp> after(std::optional<SpiritOp> open, SpiritOp op)
{
    switch (op) {
    case SpiritOp::BeginOfTask:
    case SpiritOp::BeginOfSub:
        return op;
    case SpiritOp::EndOfTask:
    case SpiritOp::EndOfSub:
    case SpiritOp::EndOfTaskNoDownload:
    case SpiritOp::EndOfSubNoDownload:
        return std::nullopt;
    default:
        return open;
    }
}
} // namespace

void OpenBlock::follow(SpiritOp op)
{
    m_open = after(m_open, op);
}

void OpenBlock::closeAfterStop(const AppContext &ctx, std::optional<SpiritOp> failedOp)
{
    if (!m_open || (failedOp && !after(m_open, *failedOp)))
        return;
    ctx.spirit->call(
        SpiritCall{*m_open == SpiritOp::BeginOfSub ? SpiritOp::EndOfSubNoDownload : SpiritOp::EndOfTaskNoDownload, {}});
    m_open.reset();
}

} // namespace tarvex
