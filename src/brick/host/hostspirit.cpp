#include "brick/host/hostspirit.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "brick/protocol/srecord.h"
#include "brick/transport/transport.h"
#include "link/brickcodes.h"
#include "services/clock.h"

#include <QLoggingCategory>
#include <QStringList>

#include <cmath>

namespace tarvex {

Q_LOGGING_CATEGORY(lcLink, "brick.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBytes, "brick.link.bytes", QtWarningMsg)

namespace {

/** Upload-datalog asks for at most this many entries at once (three reply bytes each). */
constexpr int kMaxDatalogEntries = 255;
/** The number a firmware download reports itself with in the download events. */
constexpr int kFirmwareDownloadNo = 100;
/**
 * Bytes read per attempt beyond the frames expected. A line that keeps delivering noise ends
 * the attempt instead of keeping the call waiting.
 */
constexpr qsizetype kNoiseAllowance = 64;
/** Bytes of a damaged echo that may have been lost on the line, moving the reply that much sooner. */
constexpr qsizetype kEchoLossAllowance = 4;

QString opName(SpiritOp op)
{
    const auto name = spiritOpInfo(op).name;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

DownloadError fromBuildError(BuildError e)
{
    switch (e) {
    case BuildError::UnbalancedBlock:
        return DownloadError::UnbalancedBlock;
    case BuildError::TooLarge:
        return DownloadError::TooLarge;
    case BuildError::LoopTooDeep:
        return DownloadError::LoopTooDeep;
    default:
        return DownloadError::BadCall;
    }
}

DownloadError fromStatus(quint8 status)
{
    switch (BrickStatus(status)) {
    case BrickStatus::OutOfMemory:
        return DownloadError::BrickOutOfMemory;
    case BrickStatus::BadNumber:
        return DownloadError::BrickBadNumber;
    case BrickStatus::BlockChecksum:
        return DownloadError::BlockChecksum;
    case BrickStatus::ImageChecksum:
        return DownloadError::ImageChecksum;
    case BrickStatus::NoDownload:
        return DownloadError::NotInProgress;
    default:
        return DownloadError::BrickRefused;
    }
}

QString statusText(quint8 status)
{
    switch (BrickStatus(status)) {
    case BrickStatus::OutOfMemory:
        return QStringLiteral("the brick has not enough free memory");
    case BrickStatus::BadNumber:
        return QStringLiteral("the brick refused the task or sub number");
    case BrickStatus::BlockChecksum:
        return QStringLiteral("a block arrived damaged");
    case BrickStatus::ImageChecksum:
        return QStringLiteral("the brick found the firmware checksum wrong");
    case BrickStatus::NoDownload:
        return QStringLiteral("the brick had no download in progress");
    default:
        return QStringLiteral("the brick answered with status %1").arg(status);
    }
}

} // namespace

HostSpirit::HostSpirit(std::unique_ptr<Transport> transport, QObject *parent)
    : Spirit(parent)
    , m_transport(std::move(transport))
    , m_ownClock(std::make_unique<SystemClock>())
    , m_clock(m_ownClock.get())
    , m_codec(Framing::Rcx)
{
    m_codec = FrameCodec(kind() == BrickKind::CyberMaster ? Framing::CyberMaster : Framing::Rcx);
    m_idleTimer.setInterval(m_timing.idlePoll);
    connect(&m_idleTimer, &QTimer::timeout, this, &HostSpirit::checkUnsolicited);
}

HostSpirit::~HostSpirit()
{
    if (m_transport && m_transport->isOpen())
        m_transport->close();
}

void HostSpirit::setTiming(const HostTiming &timing)
{
    m_timing = timing;
    m_idleTimer.setInterval(m_timing.idlePoll);
}

void HostSpirit::setClock(Clock *clock)
{
    m_clock = clock ? clock : m_ownClock.get();
}

BrickKind HostSpirit::kind() const
{
    return BrickType() == codes::bricktype::CyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx;
}

void HostSpirit::propertySet(SpiritProperty property, int)
{
    if (property == SpiritProperty::BrickType)
        m_codec = FrameCodec(kind() == BrickKind::CyberMaster ? Framing::CyberMaster : Framing::Rcx);
}

void HostSpirit::propertiesAdopted()
{
    // Another port's control handed over its settings: the framing follows the brick type.
    m_codec = FrameCodec(kind() == BrickKind::CyberMaster ? Framing::CyberMaster : Framing::Rcx);
}

QVariant HostSpirit::failWith(SpiritError error, const QString &text)
{
    qCDebug(lcLink) << "failed:" << text;
    setError(error, text);
    return {};
}

bool HostSpirit::ensureOpen(QString *why)
{
    if (m_transport->isOpen())
        return true;
    if (!m_transport->open()) {
        *why = QStringLiteral("The link to the brick could not be opened: %1").arg(m_transport->errorString());
        return false;
    }
    m_idleTimer.start();
    return true;
}

HostSpirit::Reply HostSpirit::exchange(quint8 opcode, const QByteArray &arguments, int replyLength)
{
    if (opcode == opcode::TransferData)
        return exchange(opcode, arguments, replyLength, m_timing.transferTimeout,
                        {m_timing.transferAttempts, m_timing.noisyTransferAttempts});
    return exchange(opcode, arguments, replyLength, m_timing.replyTimeout, {m_timing.attempts, m_timing.noisyAttempts});
}

HostSpirit::Reply HostSpirit::exchange(quint8 opcode, const QByteArray &arguments, int replyLength,
                                       std::chrono::milliseconds timeout, Tries tries)
{
    Reply r;
    QString why;
    if (!ensureOpen(&why)) {
        r.error = DownloadError::LinkFailed;
        r.errorString = why;
        return r;
    }
    checkUnsolicited();

    // A message that gets no reply is sent once and never toggled; it still counts as the last.
    const bool answered = replyLength != kNoReply;
    const quint8 sent = m_toggle.next(opcode, answered);
    const QByteArray frame = m_codec.encode(sent, arguments);
    const int fullQuiet = answered ? std::max(1, tries.quiet) : 1;
    const int fullNoisy = std::max(fullQuiet, answered ? tries.noisy : 1);
    int quietTries = fullQuiet;
    int noisyTries = fullNoisy;
    // The timeouts count silence once the brick may answer; a reply also needs its own time on
    // the line, which at 2400 baud is 4.6 ms a byte (a memory map takes longer to arrive than to
    // be asked for).
    const std::chrono::milliseconds replyTime = m_transport->lineTime(m_codec.frameLength(1 + replyLength));
    std::chrono::milliseconds wait = timeout + replyTime;
    // A brick that stayed silent through a whole exchange gets one short chance per call until it
    // answers again: a program talking to a brick that is off must not wait out every retry.
    bool shortTry = answered && m_brickSilent;
    if (shortTry) {
        quietTries = noisyTries = 1;
        wait = std::min(timeout, m_timing.silentTimeout) + replyTime;
    }
    // Once a damaged reply is in, only the rest of it may follow, at the line's pace: the brick
    // says nothing more, so the try ends after a short silence instead of the whole timeout.
    const auto settle = [&] { return std::min(wait, m_timing.silentTimeout + m_transport->lineTime(2)); };
    const bool echoes = m_transport->echoes();
    int unheard = 0; // attempts after which not even the tower's echo came back
    int quiet = 0;   // attempts that showed nothing of the line: a clean echo (or none) and silence
    bool noisyLine = false;
    int made = 0;
    for (;;) {
        ++made;
        qCDebug(lcBytes) << "tx" << hexBytes(frame);
        ++m_sends;
        // Retries repeat the identical bytes: a brick that acted on the first copy sees a
        // duplicate and only answers.
        if (!m_transport->write(frame)) {
            r.error = DownloadError::LinkFailed;
            r.errorString = QStringLiteral("Could not send to the brick: %1").arg(m_transport->errorString());
            r.sends = made;
            return r;
        }
        if (!answered) {
            r.ok = true;
            r.sends = made;
            return r;
        }
        QByteArray buffer;
        qsizetype budget = 2 * (frame.size() + m_codec.frameLength(1 + replyLength)) + kNoiseAllowance;
        qsizetype passedOn = 0;     // bytes the transport passed on (after the echo it took off)
        qsizetype dropped = 0;      // of those, the bytes already searched and dropped
        bool damagedReply = false;  // a frame with the reply's opcode came, but damaged
        const qsizetype replyFrame = m_codec.frameLength(1 + replyLength);
        for (;;) {
            const QByteArray chunk = m_transport->read(damagedReply ? settle() : wait);
            if (chunk.isEmpty())
                break; // silence for the whole timeout: this attempt is over
            qCDebug(lcBytes) << "rx" << hexBytes(chunk);
            passedOn += chunk.size();
            buffer += chunk;
            budget -= chunk.size();
            // A damaged echo is passed on from its first fault, and the reply search steps over
            // it from there. A frame that starts inside it is the echo's own bytes, never the
            // brick's answer: the data of a block can hold the bytes of a whole reply frame
            // (AA FF BA 00 BA in a block echoes as 55 FF 00 BA 45 00 FF BA 45). The reply starts
            // where the echo ends, or a few bytes sooner when some of the echo was lost.
            const qsizetype echoLeft = echoes ? frame.size() - (m_transport->receivedSinceWrite() - passedOn) : 0;
            const auto insideEcho = [&](qsizetype frameStart) { return frameStart < echoLeft - kEchoLossAllowance; };
            bool more = true;
            while (more) {
                const DecodedFrame d = m_codec.decodeReply(buffer, sent, replyLength);
                if (d.isValid() && !insideEcho(dropped + d.consumed - replyFrame)) {
                    // Whatever follows the reply may be a message of the brick's own.
                    m_idleBuffer += buffer.mid(d.consumed);
                    m_brickSilent = false;
                    r.ok = true;
                    r.heard = true;
                    r.data = d.data();
                    r.sends = made;
                    return r;
                }
                // Only a frame that carries the reply's opcode fails this way (an echo or noise
                // is stepped over): the brick answered, and the answer was damaged.
                // (A fault is reported just past the frame's header.)
                if ((d.error == FrameError::BadComplement || d.error == FrameError::BadChecksum)
                    && !insideEcho(dropped + d.consumed - m_codec.header().size()))
                    damagedReply = true;
                more = d.error != FrameError::Incomplete && d.consumed > 0;
                buffer.remove(0, d.consumed);
                dropped += d.consumed;
            }
            if (budget <= 0)
                break;
        }
        // What this try showed: bytes beyond the echo are the brick (or noise), a damaged echo is
        // noise on the line. Neither is what a brick that is off gives behind a clean line.
        const bool brickHeard =
            damagedReply || (echoes ? m_transport->receivedSinceWrite() > frame.size() : passedOn > 0);
        const bool noisy = brickHeard || (echoes && m_transport->echoDamaged());
        r.heard = r.heard || brickHeard;
        noisyLine = noisyLine || noisy;
        qCDebug(lcLink) << "no valid reply to" << Qt::hex << sent << "attempt" << made << (brickHeard ? "brick heard" : "")
                        << (noisy ? "noisy" : "quiet");
        // A tower that does not echo is not listening (unplugged, asleep, no battery): a few
        // more tries will not change that.
        if (echoes && !m_transport->heardSinceWrite() && ++unheard >= m_timing.towerAttempts)
            break;
        if (shortTry && brickHeard) {
            // The brick taken for silent answered after all, if damaged: it is there, on a noisy
            // line, and this call gets the tries of a brick that is there.
            shortTry = false;
            m_brickSilent = false;
            quietTries = fullQuiet;
            noisyTries = fullNoisy;
            wait = timeout + replyTime;
        }
        // Tries that show nothing count against the quiet tries; an answer heard, if damaged,
        // shows the brick is there, and the count starts again.
        if (brickHeard)
            quiet = 0;
        else if (!noisy)
            ++quiet;
        if (quiet >= quietTries || made >= noisyTries)
            break;
    }
    // Silent is a brick that was not heard at all; one whose answers came damaged is there.
    m_brickSilent = !r.heard;
    r.error = DownloadError::NoReply;
    r.sends = made;
    r.quiet = quiet;
    r.towerSilent = unheard == made;
    if (r.towerSilent) {
        r.errorString = made == 1 ? QStringLiteral("%1 (tried once)").arg(m_transport->silenceText())
                                  : QStringLiteral("%1 (tried %2 times)").arg(m_transport->silenceText()).arg(made);
    } else if (shortTry) {
        r.errorString = QStringLiteral("The brick did not answer; it has been silent, so it was tried once: "
                                       "is it switched on, in range and facing the tower?");
    } else if (r.heard) {
        r.errorString = QStringLiteral("The brick's answers came back damaged (tried %1 times): the line is noisy; "
                                       "bring the tower closer to the brick, out of bright light")
                            .arg(made);
    } else if (noisyLine) {
        r.errorString = QStringLiteral("The brick did not answer (tried %1 times), and the tower's echo came back "
                                       "damaged: the line is noisy; is the brick switched on, in range and facing "
                                       "the tower?")
                            .arg(made);
    } else {
        r.errorString = QStringLiteral("The brick did not answer (tried %1 times): "
                                       "is it switched on, in range and facing the tower?")
                            .arg(made);
    }
    return r;
}

void HostSpirit::checkUnsolicited()
{
    if (m_busy || !m_transport || !m_transport->isOpen())
        return;
    m_idleBuffer += m_transport->read(std::chrono::milliseconds(0));
    for (;;) {
        const DecodedFrame d = m_codec.decodeRequest(m_idleBuffer);
        if (d.isValid())
            handleUnsolicited(d);
        if (d.consumed == 0)
            break;
        m_idleBuffer.remove(0, d.consumed);
        if (d.error == FrameError::Incomplete)
            break;
    }
    // Noise that never forms a frame must not pile up.
    constexpr qsizetype kMaxIdleBytes = 1024;
    if (m_idleBuffer.size() > kMaxIdleBytes)
        m_idleBuffer.clear();
}

void HostSpirit::handleUnsolicited(const DecodedFrame &frame)
{
    // Another brick's infrared message arrives as a set-message command.
    if ((frame.opcode() & quint8(~kToggleBit)) != (opcode::SetMessage & quint8(~kToggleBit)) || frame.data().isEmpty())
        return;
    const qint16 value = quint8(frame.data().at(0));
    QMetaObject::invokeMethod(
        this, [this, value]() { emit inputChange(codes::source::Message, value); }, Qt::QueuedConnection);
}

void HostSpirit::postDone(DownloadError code, int number)
{
    const qint16 c = qint16(code);
    const qint16 n = qint16(number);
    QMetaObject::invokeMethod(this, [this, c, n]() { emit DownloadDone(c, n); }, Qt::QueuedConnection);
}

void HostSpirit::postStatus(qint64 ms, qint64 bytes, int number)
{
    const qint32 t = qint32(ms);
    const qint32 b = qint32(bytes);
    const qint16 n = qint16(number);
    QMetaObject::invokeMethod(this, [this, t, b, n]() { emit downloadStatus(t, b, n); }, Qt::QueuedConnection);
}

QVariant HostSpirit::perform(const SpiritCall &c)
{
    struct BusyScope {
        bool &flag;
        explicit BusyScope(bool &f)
            : flag(f)
        {
            flag = true;
        }
        ~BusyScope() { flag = false; }
    };

    switch (c.op) {
    case SpiritOp::OpenLink: {
        // A task or sub left open by an earlier run that stopped halfway is not carried on.
        m_recording.reset();
        QString why;
        if (!ensureOpen(&why))
            return failWith(SpiritError::LinkFailed, why);
        return true;
    }
    case SpiritOp::CloseLink:
        m_idleTimer.stop();
        m_transport->close();
        return true;
    case SpiritOp::IsTowerConnected:
        return m_transport->isOpen();
    case SpiritOp::IsTowerAlive:
        return m_transport->isOpen() && m_transport->isTowerAlive();
    case SpiritOp::AboutBox:
        return failWith(SpiritError::NotSupported,
                        QStringLiteral("The brick control has no about box of its own; the program shows its own"));
    case SpiritOp::FinishUnlock:
        // The unlock is complete once the brick has answered UnlockBrick; nothing is left to send.
        return true;
    default:
        break;
    }

    checkUnsolicited();
    BusyScope busy(m_busy);

    switch (c.op) {
    case SpiritOp::BeginOfTask:
    case SpiritOp::BeginOfSub: {
        const bool isSub = c.op == SpiritOp::BeginOfSub;
        const int number = c.args.value(0).toInt();
        if (m_recording) {
            return failWith(SpiritError::BadArgument,
                            QStringLiteral("%1(%2): %3 %4 is still open; end it first")
                                .arg(opName(c.op))
                                .arg(number)
                                .arg(m_recording->isSub ? QStringLiteral("sub") : QStringLiteral("task"))
                                .arg(m_recording->number));
        }
        m_recording = Recording{isSub, number, {}};
        return true;
    }
    case SpiritOp::EndOfTask:
        return endRecording(false, true) ? QVariant(true) : QVariant();
    case SpiritOp::EndOfSub:
        return endRecording(true, true) ? QVariant(true) : QVariant();
    case SpiritOp::EndOfTaskNoDownload:
        return endRecording(false, false) ? QVariant(true) : QVariant();
    case SpiritOp::EndOfSubNoDownload:
        return endRecording(true, false) ? QVariant(true) : QVariant();
    case SpiritOp::DownloadFirmware:
        return downloadFirmware(c.args.value(0).toString()) ? QVariant(true) : QVariant();
    case SpiritOp::Poll:
    case SpiritOp::IsBrickAlive:
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::UploadDatalog:
        // Questions to the brick are answered now, also while a task is being recorded.
        return query(c);
    case SpiritOp::SendRemote: {
        // The remote control's message goes now, also while a task is being recorded (the brick
        // takes it only from outside), and is never answered: `D2 hi lo`, high byte first.
        const int buttons = c.args.value(0).toInt();
        if (buttons < -0x8000 || buttons > 0xFFFF)
            return failWith(SpiritError::BadArgument, QStringLiteral("SendRemote(%1): not a 16-bit value").arg(buttons));
        const quint16 b = quint16(buttons);
        QByteArray bytes;
        bytes.append(char(b >> 8));
        bytes.append(char(b & 0xFF));
        const Reply r = exchange(opcode::RemoteCommand, bytes, kNoReply);
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("SendRemote: %1").arg(r.errorString));
        return true;
    }
    default:
        break;
    }

    if (m_recording)
        return record(c) ? QVariant(true) : QVariant();
    if (!sendDirect(c))
        return {};
    if (c.op == SpiritOp::SelectProgramSlot)
        m_slot = c.args.value(0).toInt();
    return true;
}

bool HostSpirit::sendDirect(const SpiritCall &c)
{
    if (BytecodeBuilder::isBlockCall(c.op)) {
        failWith(SpiritError::NotSupported,
                 QStringLiteral("%1 works only between BeginOfTask and EndOfTask (or a sub)").arg(opName(c.op)));
        return false;
    }
    const EncodedCall e = BytecodeBuilder(kind()).encode(c, CallContext::Direct);
    if (!e.ok()) {
        failWith(e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported, e.errorString);
        return false;
    }
    for (const Instruction &in : e.instructions) {
        const OpcodeInfo *info = findOpcode(in.opcode);
        const int replyLength = info ? info->replyLength : 0;
        const Reply r = exchange(in.opcode, in.arguments, replyLength);
        if (!r.ok) {
            failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(opName(c.op), r.errorString));
            return false;
        }
    }
    return true;
}

QVariant HostSpirit::query(const SpiritCall &c)
{
    auto num = [&c](int i) { return c.args.value(i).toInt(); };
    switch (c.op) {
    case SpiritOp::IsBrickAlive: {
        const Reply r = exchange(opcode::Alive, {}, 0, m_timing.replyTimeout,
                                 {m_timing.aliveAttempts, 2 * m_timing.aliveAttempts});
        // Silence is the answer "no"; only a link that cannot be used at all is a failure.
        if (!r.ok && r.error == DownloadError::LinkFailed)
            return failWith(SpiritError::LinkFailed, r.errorString);
        return r.ok;
    }
    case SpiritOp::Poll: {
        if (num(0) < 0 || num(0) > 0xFF || !operand::fitsByte(num(1))) {
            return failWith(SpiritError::BadArgument,
                            QStringLiteral("Poll: source %1, number %2 cannot be asked").arg(num(0)).arg(num(1)));
        }
        const Reply r = exchange(opcode::GetValue, operand::value8(num(0), num(1)), 2);
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("Poll: %1").arg(r.errorString));
        return int(operand::readLe16(r.data, 0));
    }
    case SpiritOp::MemMap: {
        const int length = kind() == BrickKind::CyberMaster ? kMemoryMapReplyCyberMaster : kMemoryMapReplyRcx;
        const Reply r = exchange(opcode::GetMemoryMap, {}, length);
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("MemMap: %1").arg(r.errorString));
        return memoryMapText(r.data);
    }
    case SpiritOp::UnlockBrick: {
        QByteArray key;
        if (kind() == BrickKind::CyberMaster) {
            key = c.args.value(0).toString().toLatin1();
            if (key.size() != kCyberMasterUnlockLength) {
                return failWith(SpiritError::BadArgument,
                                QStringLiteral("UnlockBrick: the phrase must be %1 characters long, not %2")
                                    .arg(kCyberMasterUnlockLength)
                                    .arg(key.size()));
            }
        } else {
            // The RCX firmware is unlocked by a fixed key, whatever phrase the caller uses.
            key = QByteArray(reinterpret_cast<const char *>(kFirmwareUnlockKey.data()), kFirmwareUnlockKey.size());
        }
        const Reply r = exchange(opcode::Unlock, key, kUnlockReplyLength, m_timing.unlockTimeout,
                                 {m_timing.attempts, m_timing.noisyAttempts});
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("UnlockBrick: %1").arg(r.errorString));
        QByteArray text = r.data;
        const qsizetype nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        return QString::fromLatin1(text);
    }
    case SpiritOp::UploadDatalog: {
        if (num(0) < 0 || num(1) < 0 || num(1) > kMaxDatalogEntries) {
            return failWith(SpiritError::BadArgument,
                            QStringLiteral("UploadDatalog: from %1, count %2 (at most %3 at once)")
                                .arg(num(0))
                                .arg(num(1))
                                .arg(kMaxDatalogEntries));
        }
        QByteArray a;
        operand::appendLe16(a, num(0));
        operand::appendLe16(a, num(1));
        const Reply r = exchange(opcode::UploadDatalog, a, 3 * num(1));
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("UploadDatalog: %1").arg(r.errorString));
        // The entries' bytes as the brick sent them, three for each entry asked for.
        return r.data;
    }
    default:
        return {};
    }
}

std::optional<HostSpirit::Versions> HostSpirit::versions()
{
    setError(SpiritError::NoError, {});
    const QByteArray key(reinterpret_cast<const char *>(kVersionKey.data()), kVersionKey.size());
    const Reply r = exchange(opcode::GetVersions, key, 8);
    if (!r.ok || r.data.size() < 8) {
        failWith(SpiritError::LinkFailed, QStringLiteral("Versions: %1").arg(r.errorString));
        return std::nullopt;
    }
    auto be = [&r](int i) { return (quint8(r.data.at(i)) << 8) | quint8(r.data.at(i + 1)); };
    return Versions{be(0), be(2), be(4), be(6)};
}

std::optional<int> HostSpirit::batteryMillivolts()
{
    setError(SpiritError::NoError, {});
    const Reply r = exchange(opcode::GetBattery, {}, 2);
    if (!r.ok || r.data.size() < 2) {
        failWith(SpiritError::LinkFailed, QStringLiteral("Battery: %1").arg(r.errorString));
        return std::nullopt;
    }
    return int(quint16(operand::readLe16(r.data, 0)));
}

QString HostSpirit::memoryMapText(const QByteArray &data)
{
    QList<int> words;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        words << ((quint8(data.at(i)) << 8) | quint8(data.at(i + 1))); // big-endian words
    auto hex = [](int w) { return QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper(); };
    auto range = [&](int from, int count) {
        QStringList out;
        for (int i = from; i < from + count && i < words.size(); ++i)
            out << hex(words.at(i));
        return out.join(u' ');
    };
    QStringList lines;
    const int subs = kProgramSlots * kSubsRcx;
    const int tasks = kProgramSlots * kTasksRcx;
    if (words.size() >= subs + tasks) {
        // Sub start addresses of the five programs, then their task start addresses, then the
        // datalog and free-memory pointers.
        for (int p = 0; p < kProgramSlots; ++p)
            lines << QStringLiteral("Program %1 subs: %2").arg(p + 1).arg(range(p * kSubsRcx, kSubsRcx));
        for (int p = 0; p < kProgramSlots; ++p)
            lines << QStringLiteral("Program %1 tasks: %2").arg(p + 1).arg(range(subs + p * kTasksRcx, kTasksRcx));
        lines << QStringLiteral("Datalog and free memory: %1").arg(range(subs + tasks, int(words.size()) - subs - tasks));
    } else {
        lines << QStringLiteral("Memory map: %1").arg(range(0, int(words.size())));
    }
    return lines.join(u'\n');
}

bool HostSpirit::record(const SpiritCall &c)
{
    switch (c.op) {
    case SpiritOp::OpenLink:
    case SpiritOp::CloseLink:
        break;
    default:
        if (!BytecodeBuilder::isBlockCall(c.op)) {
            // Check the call now, so that a bad one fails here and is not recorded.
            const EncodedCall e = BytecodeBuilder(kind()).encode(c, CallContext::Program);
            if (!e.ok()) {
                failWith(e.error == BuildError::BadArgument ? SpiritError::BadArgument : SpiritError::NotSupported,
                         e.errorString);
                return false;
            }
        }
    }
    m_recording->calls.append(c);
    return true;
}

bool HostSpirit::endRecording(bool isSub, bool download)
{
    const QString what = isSub ? QStringLiteral("EndOfSub") : QStringLiteral("EndOfTask");
    if (!m_recording || m_recording->isSub != isSub) {
        const QString text = m_recording
            ? QStringLiteral("%1: the open recording is %2 %3").arg(what, m_recording->isSub ? QStringLiteral("sub") : QStringLiteral("task")).arg(m_recording->number)
            : QStringLiteral("%1 without %2").arg(what, isSub ? QStringLiteral("BeginOfSub") : QStringLiteral("BeginOfTask"));
        if (download)
            postDone(DownloadError::NothingOpen, -1);
        failWith(SpiritError::BadArgument, text);
        return false;
    }
    const Recording rec = *std::exchange(m_recording, std::nullopt);
    if (!download)
        return true;

    const QDateTime started = m_clock->now();
    const BuildResult built = BytecodeBuilder(kind()).build(rec.calls);
    if (!built.ok()) {
        postDone(fromBuildError(built.error), rec.number);
        failWith(SpiritError::BadArgument, QStringLiteral("%1: %2").arg(what, built.errorString));
        return false;
    }
    m_lastCompiled = built.code;

    // Select the slot again: another control (the switchboard's unit, say) may have moved the
    // brick to another program since.
    if (m_slot) {
        const Reply r = exchange(opcode::SelectProgram, QByteArray(1, char(*m_slot)), 0);
        if (!r.ok) {
            postDone(r.error, rec.number);
            failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(what, r.errorString));
            return false;
        }
    }
    QByteArray begin(1, '\0');
    operand::appendLe16(begin, rec.number);
    operand::appendLe16(begin, int(built.code.size()));
    const quint8 beginOpcode = isSub ? opcode::BeginSub : opcode::BeginTask;
    const Reply r = downloadChunk([&](bool) { return exchange(beginOpcode, begin, 1); }, built.code, kProgramBlockSize);
    if (!r.ok) {
        postDone(r.error, rec.number);
        failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(what, r.errorString));
        return false;
    }
    postStatus(started.msecsTo(m_clock->now()), built.code.size(), rec.number);
    postDone(DownloadError::None, rec.number);
    return true;
}

namespace {
/** The shortest transfer block sent on a noisy line. */
constexpr int kSmallestBlock = 4;
/** How much of what the line did before each send still counts: it follows a line that changes. */
constexpr double kNoiseFade = 0.97;
/** Bytes of a transfer-data message besides its block: opcode, index, length, block checksum. */
constexpr int kTransferOverhead = 1 + 2 + 2 + 1;
} // namespace

void HostSpirit::noteBlockSends(qsizetype dataLength, const Reply &reply)
{
    // Each try of a block is a frame to the brick and, if all goes well, its answer: it fails when
    // a byte of either is damaged or lost. A failed try counts half its bytes as whole (the fault
    // falls anywhere in it), a try that went through all of them.
    const double bytes = double(m_codec.frameLength(kTransferOverhead + dataLength) + m_codec.frameLength(2));
    const int failed = reply.ok ? reply.sends - 1 : reply.sends;
    for (int i = 0; i < reply.sends; ++i) {
        m_noise.wholeBytes *= kNoiseFade;
        m_noise.failures *= kNoiseFade;
        if (i < failed) {
            m_noise.wholeBytes += bytes / 2;
            m_noise.failures += 1;
        } else {
            m_noise.wholeBytes += bytes;
        }
    }
}

int HostSpirit::blockLength(int blockSize) const
{
    if (m_noise.failures <= 0)
        return blockSize; // a clean line: the blocks are as long as they always are
    // The share of bytes the line damages, and for each length the time a byte of data costs:
    // the sends it takes on average, each on the line for its bytes, and a wait for an answer
    // that does not come after each failed one. The length that costs least wins: on a clean
    // line the longest, on a noisy one shorter, down to a few bytes on a very bad one.
    const double damaged = m_noise.failures / (m_noise.wholeBytes + m_noise.failures);
    const qsizetype replyFrame = m_codec.frameLength(2);
    const double failedWait = double((m_timing.transferTimeout + m_transport->lineTime(replyFrame)).count());
    int best = blockSize;
    double bestCost = 0;
    for (int length = std::min(kSmallestBlock, blockSize); length <= blockSize; ++length) {
        const qsizetype bytes = m_codec.frameLength(kTransferOverhead + length) + replyFrame;
        const double whole = std::pow(1.0 - damaged, double(bytes));
        if (whole <= 0)
            continue;
        const double cost = (double(m_transport->lineTime(bytes).count()) / whole + (1 / whole - 1) * failedWait) / length;
        if (length == std::min(kSmallestBlock, blockSize) || cost < bestCost) {
            best = length;
            bestCost = cost;
        }
    }
    return best;
}

HostSpirit::Reply HostSpirit::downloadChunk(const std::function<Reply(bool again)> &begin, const QByteArray &data,
                                            int blockSize, bool reportProgress)
{
    // Blocks are numbered from 1; the last one carries index 0, which tells the brick the
    // chunk is complete (a one-block chunk is sent as index 0 only). Each block carries its own
    // length and checksum, and the brick appends it to what it has (the last block of a chunk
    // is shorter than the others anyway).
    //
    // On a noisy line a long block rarely crosses whole: a 200-byte firmware block is a frame of
    // 417 bytes, and with 2 % of the bytes damaged one in four thousand arrives intact. So:
    //  - each new block is as long as the line lately allows (blockLength): on a clean line
    //    `blockSize`, on a noisy one shorter;
    //  - a block once sent keeps its index and length until it is answered: a brick that stored
    //    it and lost only its answer recognises it by its index and does not store it twice;
    //  - while nothing of the chunk is stored, a block far longer than the line allows (a first
    //    block sent before the noise was known) starts the chunk again, with shorter blocks. The
    //    begin command starts a new download, so whatever the brick kept of the failed block is
    //    dropped: a block is never sent again under an index the brick may have stored with
    //    another length.
    const int kFirstBlockTries = std::max(1, m_timing.attempts);
    for (bool again = false;; again = true) {
        // Started again, the brick answered the begin moments ago: it is not silent.
        if (again)
            m_brickSilent = false;
        Reply r = begin(again);
        if (!r.ok)
            return r;
        if (const quint8 status = quint8(r.data.at(0)); status != 0) {
            return {false, {}, true, fromStatus(status), QStringLiteral("the download was refused: %1").arg(statusText(status)),
                    r.sends, 0};
        }
        qsizetype offset = 0;
        int nextIndex = 1;
        bool startAgain = false;
        while (!startAgain) {
            // A cancel is honoured between blocks, never inside one: the brick keeps no half block.
            if (reportProgress && isCancelRequested())
                return {false, {}, true, DownloadError::Cancelled, QStringLiteral("the download was cancelled"), 0, 0};
            const qsizetype length = std::min<qsizetype>(blockLength(blockSize), data.size() - offset);
            const int index = offset + length >= data.size() ? 0 : nextIndex;
            const QByteArray block = data.mid(offset, length);
            QByteArray a;
            operand::appendLe16(a, index);
            operand::appendLe16(a, int(block.size()));
            a += block;
            a += char(FrameCodec::checksum(block)); // 8-bit sum of the data bytes only
            const QString name = index == 0 ? QStringLiteral("last") : QString::number(index);

            int damagedBlocks = 0;
            int sends = 0;
            int quiet = 0;
            Reply blockReply;
            for (;;) {
                // The brick answered the begin: a run of lost blocks is noise, not a silent brick.
                m_brickSilent = false;
                // The first block goes in rounds while it might start the chunk again.
                const bool mayStartAgain = offset == 0 && length > kSmallestBlock;
                const int quietLeft = m_timing.transferAttempts - quiet;
                const int sendsLeft = m_timing.noisyTransferAttempts - sends;
                const Tries tries = mayStartAgain ? Tries{std::min(kFirstBlockTries, quietLeft), std::min(kFirstBlockTries, sendsLeft)}
                                                  : Tries{quietLeft, sendsLeft};
                blockReply = exchange(opcode::TransferData, a, 1, m_timing.transferTimeout, tries);
                noteBlockSends(length, blockReply);
                sends += blockReply.sends;
                quiet = blockReply.heard ? blockReply.quiet : quiet + blockReply.quiet;
                if (blockReply.ok) {
                    // A block the brick received damaged is sent again; it has not stored it.
                    if (quint8(blockReply.data.at(0)) == quint8(BrickStatus::BlockChecksum) && ++damagedBlocks < m_timing.attempts)
                        continue;
                    break;
                }
                // A link that failed, or a tower that is not listening: more tries will not help.
                if (blockReply.error != DownloadError::NoReply || blockReply.towerSilent)
                    return blockReply;
                if (mayStartAgain && 2 * blockLength(blockSize) < length) {
                    qCDebug(lcLink) << "a block of" << length << "bytes failed" << sends << "times: starting again with"
                                    << blockLength(blockSize);
                    startAgain = true;
                    break;
                }
                if (quiet >= m_timing.transferAttempts || sends >= m_timing.noisyTransferAttempts) {
                    blockReply.errorString = blockReply.heard
                        ? QStringLiteral("The brick's answers to block %1 came back damaged (tried %2 times): the line "
                                         "is noisy; bring the tower closer to the brick, out of bright light")
                              .arg(name)
                              .arg(sends)
                        : QStringLiteral("The brick did not answer block %1 (tried %2 times)").arg(name).arg(sends);
                    return blockReply;
                }
            }
            if (startAgain)
                break;
            if (const quint8 status = quint8(blockReply.data.at(0)); status != 0) {
                return {false, {}, true, fromStatus(status),
                        QStringLiteral("block %1 was refused: %2").arg(name, statusText(status)), sends, 0};
            }
            offset += length;
            if (reportProgress)
                emit transferProgress(offset, data.size());
            if (index == 0) {
                r.ok = true;
                return r;
            }
            ++nextIndex;
        }
    }
}

bool HostSpirit::downloadFirmware(const QString &fileName)
{
    if (kind() == BrickKind::CyberMaster) {
        postDone(DownloadError::NotSupported, kFirmwareDownloadNo);
        failWith(SpiritError::NotSupported, QStringLiteral("DownloadFirmware: a CyberMaster keeps its firmware in ROM"));
        return false;
    }
    const SRecordResult file = SRecordReader::readFile(fileName);
    if (!file.ok()) {
        postDone(DownloadError::FirmwareFile, kFirmwareDownloadNo);
        failWith(SpiritError::FileError, QStringLiteral("DownloadFirmware: %1").arg(file.errorString));
        return false;
    }
    const FirmwareImage &image = file.image;
    const QDateTime started = m_clock->now();
    if (isCancelRequested()) {
        // Cancelled while it waited for its turn: nothing was sent.
        postDone(DownloadError::Cancelled, kFirmwareDownloadNo);
        setError(SpiritError::Cancelled, QStringLiteral("DownloadFirmware: the download was cancelled"));
        return false;
    }
    const QByteArray key(reinterpret_cast<const char *>(kVersionKey.data()), kVersionKey.size());
    Reply r = exchange(opcode::Alive, {}, 0);
    if (r.ok)
        r = exchange(opcode::DeleteFirmware, key, 0);
    if (r.ok) {
        QByteArray begin;
        operand::appendLe16(begin, image.startAddress);
        operand::appendLe16(begin, image.checksum());
        begin += '\0';
        r = downloadChunk(
            [&](bool again) {
                // Started anew as a new run of a download tool would: the firmware deleted (which
                // drops what the ROM kept of the image), then begun again.
                if (again) {
                    const Reply deleted = exchange(opcode::DeleteFirmware, key, 0);
                    if (!deleted.ok)
                        return deleted;
                }
                return exchange(opcode::BeginFirmware, begin, 1);
            },
            image.data, kFirmwareBlockSize, true);
    }
    if (!r.ok) {
        postDone(r.error, kFirmwareDownloadNo);
        if (r.error == DownloadError::Cancelled) {
            setError(SpiritError::Cancelled, QStringLiteral("DownloadFirmware: %1").arg(r.errorString));
            return false;
        }
        failWith(SpiritError::LinkFailed, QStringLiteral("DownloadFirmware: %1").arg(r.errorString));
        return false;
    }
    postStatus(started.msecsTo(m_clock->now()), image.data.size(), kFirmwareDownloadNo);
    postDone(DownloadError::None, kFirmwareDownloadNo);
    return true;
}

} // namespace tarvex
