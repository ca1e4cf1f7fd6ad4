#include "brick/protocol/taskrecording.h"

#include <utility>

namespace tarvex {

QString TaskRecording::blockName(const Block &block)
{
    return QStringLiteral("%1 %2").arg(block.isSub ? QStringLiteral("sub") : QStringLiteral("task")).arg(block.number);
}

CallRefusal TaskRecording::begin(const SpiritCall &c)
{
    const int number = c.args.value(0).toInt();
    if (m_open) {
        return {SpiritError::BadArgument,
                QStringLiteral("%1(%2): %3 is still open; end it first").arg(spiritOpName(c.op)).arg(number).arg(blockName(*m_open))};
    }
    m_open = Block{c.op == SpiritOp::BeginOfSub, number, {}};
    return {};
}

CallRefusal TaskRecording::record(const SpiritCall &c, BrickKind kind)
{
    if (!m_open)
        return {SpiritError::BadArgument, QStringLiteral("%1: no task or sub is open").arg(spiritOpName(c.op))};
    switch (c.op) {
    case SpiritOp::OpenLink:
    case SpiritOp::CloseLink:
        break;
    default:
        // Blocks (If, While, Loop and their ends) are checked as a whole when the task is built.
        if (!BytecodeBuilder::isBlockCall(c.op)) {
            const EncodedCall e = BytecodeBuilder(kind).encode(c, CallContext::Program);
            if (!e.ok())
                return {e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported,
                        e.errorString};
        }
    }
    m_open->calls.append(c);
    return {};
}

std::optional<TaskRecording::Block> TaskRecording::end(bool isSub, CallRefusal *refusal)
{
    const QString what = isSub ? QStringLiteral("EndOfSub") : QStringLiteral("EndOfTask");
    if (!m_open || m_open->isSub != isSub) {
        *refusal = {SpiritError::BadArgument,
                    m_open ? QStringLiteral("%1: the open recording is %2").arg(what, blockName(*m_open))
                           : QStringLiteral("%1 without %2").arg(what, isSub ? QStringLiteral("BeginOfSub")
                                                                             : QStringLiteral("BeginOfTask"))};
        return std::nullopt;
    }
    return std::exchange(m_open, std::nullopt);
}

} // namespace tarvex
