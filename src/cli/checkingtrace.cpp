#include "cli/checkingtrace.h"

#include <utility>

namespace tarvex {

namespace {

/** Calls that the host control answers at once, also while a task or sub is recorded. */
bool answeredAtOnce(SpiritOp op)
{
    switch (op) {
    case SpiritOp::OpenLink:
    case SpiritOp::CloseLink:
    case SpiritOp::IsTowerConnected:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::AboutBox:
    case SpiritOp::FinishUnlock:
    case SpiritOp::DownloadFirmware:
    case SpiritOp::Poll:
    case SpiritOp::IsBrickAlive:
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::UploadDatalog:
    case SpiritOp::SendRemote:
        return true;
    default:
        return false;
    }
}

QString opName(SpiritOp op)
{
    const auto name = spiritOpInfo(op).name;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

CheckingTrace::CheckingTrace(std::shared_ptr<QIODevice> device, BrickKind kind, QObject *parent)
    : TraceSpirit(std::move(device), parent)
    , m_kind(kind)
{
}

QVariant CheckingTrace::refuse(SpiritError error, const QString &why)
{
    setError(error, why);
    return {};
}

QVariant CheckingTrace::perform(const SpiritCall &c)
{
    // The line first: the trace shows the call that the run would stop at.
    const QVariant answer = TraceSpirit::perform(c);
    if (error() != SpiritError::NoError)
        return answer;

    switch (c.op) {
    case SpiritOp::BeginOfTask:
    case SpiritOp::BeginOfSub: {
        const bool isSub = c.op == SpiritOp::BeginOfSub;
        const int number = c.args.value(0).toInt();
        if (m_recording) {
            return refuse(SpiritError::BadArgument, QStringLiteral("%1(%2): %3 %4 is still open; end it first")
                                                        .arg(opName(c.op))
                                                        .arg(number)
                                                        .arg(m_recording->isSub ? QStringLiteral("sub") : QStringLiteral("task"))
                                                        .arg(m_recording->number));
        }
        m_recording = Recording{isSub, number, {}};
        return answer;
    }
    case SpiritOp::EndOfTask:
    case SpiritOp::EndOfSub:
    case SpiritOp::EndOfTaskNoDownload:
    case SpiritOp::EndOfSubNoDownload: {
        const bool isSub = c.op == SpiritOp::EndOfSub || c.op == SpiritOp::EndOfSubNoDownload;
        const bool download = c.op == SpiritOp::EndOfTask || c.op == SpiritOp::EndOfSub;
        const QString what = isSub ? QStringLiteral("EndOfSub") : QStringLiteral("EndOfTask");
        if (!m_recording || m_recording->isSub != isSub) {
            const QString text = m_recording
                ? QStringLiteral("%1: the open recording is %2 %3")
                      .arg(what, m_recording->isSub ? QStringLiteral("sub") : QStringLiteral("task"))
                      .arg(m_recording->number)
                : QStringLiteral("%1 without %2").arg(what, isSub ? QStringLiteral("BeginOfSub") : QStringLiteral("BeginOfTask"));
            return refuse(SpiritError::BadArgument, text);
        }
        const Recording rec = *std::exchange(m_recording, std::nullopt);
        if (download) {
            const BuildResult built = BytecodeBuilder(m_kind).build(rec.calls);
            if (!built.ok())
                return refuse(SpiritError::BadArgument, QStringLiteral("%1: %2").arg(what, built.errorString));
        }
        return answer;
    }
    default:
        break;
    }
    if (answeredAtOnce(c.op))
        return answer;

    if (m_recording) {
        // Blocks (If, While, Loop and their ends) are checked as a whole at the task's end.
        const EncodedCall e = BytecodeBuilder::isBlockCall(c.op) ? EncodedCall{}
                                                                  : BytecodeBuilder(m_kind).encode(c, CallContext::Program);
        if (!e.ok())
            return refuse(e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported,
                          e.errorString);
        m_recording->calls.append(c);
        return answer;
    }
    if (BytecodeBuilder::isBlockCall(c.op))
        return refuse(SpiritError::NotSupported,
                      QStringLiteral("%1 works only between BeginOfTask and EndOfTask (or a sub)").arg(opName(c.op)));
    const EncodedCall e = BytecodeBuilder(m_kind).encode(c, CallContext::Direct);
    if (!e.ok())
        return refuse(e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported,
                      e.errorString);
    return answer;
}

} // namespace tarvex
