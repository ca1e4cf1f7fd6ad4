/*
 * Adds checks on top of TraceSpirit's trace so that the dry run stops where the brick's host
 * control would refuse a call. Each call is first written by the base perform and only then
 * judged. OpenLink clears any open recording. Task and sub begin and end calls open and close a
 * TaskRecording block, and a block that is downloaded has its recorded calls built by
 * BytecodeBuilder for the brick kind given at construction. Other calls pass if the host control
 * answers them at once, are recorded while a block is open, and are otherwise encoded as direct
 * calls.
 */
#include "cli/checkingtrace.h"

#include <utility>

namespace tarvex {

namespace {

/** Calls that the host control answers at once, also while a task or sub is recorded. */
bool answeredAtOnce(SpiritOp op)
{
    // A listed op returns true, so perform lets it through without recording or encoding it, even
    // while a block is open.
    switch (op) {
    case SpiritOp::OpenLink:
    case SpiritOp::CloseLink:
    case SpiritOp::IsTowerConnected:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::AboutBox:
    case SpiritOp::FinishUnlock:
    case SpiritOp::DownloadFirmware:
    case SpiritOp::DownloadFirmwareFast:
    case SpiritOp::DownloadCode:
    case SpiritOp::FirmwareVersion:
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
    // A failure of the trace itself is returned as the base set it, and none of the checks below
    // run over it.
    if (error() != SpiritError::NoError)
        return answer;

    switch (c.op) {
    case SpiritOp::OpenLink:
        // As on the brick's control: a block left open by an earlier run is not carried on.
        m_recording.reset();
        return answer;
    case SpiritOp::BeginOfTask:
    case SpiritOp::BeginOfSub:
        if (const CallRefusal r = m_recording.begin(c); r.refused())
            return refuse(r.error, r.text);
        return answer;
    case SpiritOp::EndOfTask:
    case SpiritOp::EndOfSub:
    case SpiritOp::EndOfTaskNoDownload:
    case SpiritOp::EndOfSubNoDownload: {
        const bool isSub = c.op == SpiritOp::EndOfSub || c.op == SpiritOp::EndOfSubNoDownload;
        CallRefusal r;
        // When end yields no block, the refusal it filled in r is the one reported.
        const std::optional<TaskRecording::Block> ended = m_recording.end(isSub, &r);
        if (!ended)
            return refuse(r.error, r.text);
        // Only a block that is downloaded is built.
        if (c.op == SpiritOp::EndOfTask || c.op == SpiritOp::EndOfSub) {
            const BuildResult built = BytecodeBuilder(m_kind).build(ended->calls);
            if (!built.ok())
                return refuse(SpiritError::BadArgument,
                              QStringLiteral("%1: %2").arg(isSub ? QStringLiteral("EndOfSub") : QStringLiteral("EndOfTask"),
                                                           built.errorString));
        }
        return answer;
    }
    default:
        break;
    }
    if (answeredAtOnce(c.op))
        return answer;

    if (m_recording.isOpen()) {
        if (const CallRefusal r = m_recording.record(c, m_kind); r.refused())
            return refuse(r.error, r.text);
        return answer;
    }
    // With no block open, a call that the builder marks as a block call is refused here instead of
    // being encoded.
    if (BytecodeBuilder::isBlockCall(c.op))
        return refuse(SpiritError::NotSupported,
                      QStringLiteral("%1 works only between BeginOfTask and EndOfTask (or a sub)").arg(spiritOpName(c.op)));
    const EncodedCall e = BytecodeBuilder(m_kind).encode(c, CallContext::Direct);
    if (!e.ok())
        return refuse(e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported,
                      e.errorString);
    return answer;
}

} // namespace tarvex
