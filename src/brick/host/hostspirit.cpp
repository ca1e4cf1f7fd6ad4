#include "brick/host/hostspirit.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "brick/protocol/srecord.h"
#include "brick/transport/transport.h"
#include "link/brickcodes.h"
#include "services/clock.h"

#include <QLoggingCategory>
#include <QStringList>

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
        return exchange(opcode, arguments, replyLength, m_timing.transferTimeout, m_timing.transferAttempts);
    return exchange(opcode, arguments, replyLength, m_timing.replyTimeout, m_timing.attempts);
}

HostSpirit::Reply HostSpirit::exchange(quint8 opcode, const QByteArray &arguments, int replyLength,
                                       std::chrono::milliseconds timeout, int attempts)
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
    int tries = answered ? std::max(1, attempts) : 1;
    // A brick that stayed silent through a whole exchange gets one short chance per call until it
    // answers again: a program talking to a brick that is off must not wait out every retry.
    const bool shortTry = answered && m_brickSilent;
    if (shortTry) {
        tries = 1;
        timeout = std::min(timeout, m_timing.silentTimeout);
    }
    // The timeouts count silence once the brick may answer; a reply also needs its own time on
    // the line, which at 2400 baud is 4.6 ms a byte (a memory map takes longer to arrive than to
    // be asked for).
    timeout += m_transport->lineTime(m_codec.frameLength(1 + replyLength));
    int unheard = 0; // attempts after which not even the tower's echo came back
    int attempt = 1;
    for (; attempt <= tries; ++attempt) {
        qCDebug(lcBytes) << "tx" << hexBytes(frame);
        ++m_sends;
        // Retries repeat the identical bytes: a brick that acted on the first copy sees a
        // duplicate and only answers.
        if (!m_transport->write(frame)) {
            r.error = DownloadError::LinkFailed;
            r.errorString = QStringLiteral("Could not send to the brick: %1").arg(m_transport->errorString());
            return r;
        }
        if (!answered) {
            r.ok = true;
            return r;
        }
        QByteArray buffer;
        qsizetype budget = 2 * (frame.size() + m_codec.frameLength(1 + replyLength)) + kNoiseAllowance;
        for (;;) {
            const QByteArray chunk = m_transport->read(timeout);
            if (chunk.isEmpty())
                break; // silence for the whole timeout: this attempt is over
            qCDebug(lcBytes) << "rx" << hexBytes(chunk);
            r.heard = true;
            buffer += chunk;
            budget -= chunk.size();
            bool more = true;
            while (more) {
                const DecodedFrame d = m_codec.decodeReply(buffer, sent, replyLength);
                if (d.isValid()) {
                    // Whatever follows the reply may be a message of the brick's own.
                    m_idleBuffer += buffer.mid(d.consumed);
                    m_brickSilent = false;
                    r.ok = true;
                    r.data = d.data();
                    return r;
                }
                more = d.error != FrameError::Incomplete && d.consumed > 0;
                buffer.remove(0, d.consumed);
            }
            if (budget <= 0)
                break;
        }
        qCDebug(lcLink) << "no valid reply to" << Qt::hex << sent << "attempt" << attempt;
        // A tower that does not echo is not listening (unplugged, asleep, no battery): a few
        // more tries will not change that.
        if (m_transport->echoes() && !m_transport->heardSinceWrite() && ++unheard >= m_timing.towerAttempts) {
            ++attempt;
            break;
        }
    }
    const int made = attempt - 1;
    m_brickSilent = true;
    r.error = DownloadError::NoReply;
    if (unheard == made) {
        r.errorString = made == 1 ? QStringLiteral("%1 (tried once)").arg(m_transport->silenceText())
                                  : QStringLiteral("%1 (tried %2 times)").arg(m_transport->silenceText()).arg(made);
    } else if (shortTry) {
        r.errorString = QStringLiteral("The brick did not answer; it has been silent, so it was tried once: "
                                       "is it switched on, in range and facing the tower?");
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
        const Reply r = exchange(opcode::Alive, {}, 0, m_timing.replyTimeout, m_timing.aliveAttempts);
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
        const Reply r = exchange(opcode::Unlock, key, kUnlockReplyLength, m_timing.unlockTimeout, m_timing.attempts);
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
    const Reply r = downloadChunk(isSub ? opcode::BeginSub : opcode::BeginTask, begin, built.code, kProgramBlockSize);
    if (!r.ok) {
        postDone(r.error, rec.number);
        failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(what, r.errorString));
        return false;
    }
    postStatus(started.msecsTo(m_clock->now()), built.code.size(), rec.number);
    postDone(DownloadError::None, rec.number);
    return true;
}

HostSpirit::Reply HostSpirit::downloadChunk(quint8 beginOpcode, const QByteArray &beginArguments,
                                            const QByteArray &data, int blockSize, bool reportProgress)
{
    Reply r = exchange(beginOpcode, beginArguments, 1);
    if (!r.ok)
        return r;
    if (const quint8 status = quint8(r.data.at(0)); status != 0) {
        return {false, {}, false, fromStatus(status), QStringLiteral("the download was refused: %1").arg(statusText(status))};
    }
    // Blocks are numbered from 1; the last one carries index 0, which tells the brick the
    // chunk is complete (a one-block chunk is sent as index 0 only).
    //
    // On a noisy line a long block rarely crosses whole. When a block's tries have brought
    // nothing back at all, the brick has stored nothing of it, and it is sent again as a shorter
    // block under the same index. Once anything came back, the brick may have stored the block
    // and lost only its answer: from then on it is resent unchanged, which the brick recognises.
    constexpr int kTriesPerSize = 3;
    constexpr int kSmallestBlock = 4;
    qsizetype offset = 0;
    int nextIndex = 1;
    int size = blockSize;
    const auto blockArguments = [&](qsizetype length, int *index) {
        const bool last = offset + length >= data.size();
        *index = last ? 0 : nextIndex;
        const QByteArray block = data.mid(offset, length);
        QByteArray a;
        operand::appendLe16(a, *index);
        operand::appendLe16(a, int(block.size()));
        a += block;
        a += char(FrameCodec::checksum(block)); // 8-bit sum of the data bytes only
        return a;
    };
    for (;;) {
        // A cancel is honoured between blocks, never inside one: the brick keeps no half block.
        if (reportProgress && isCancelRequested())
            return {false, {}, true, DownloadError::Cancelled, QStringLiteral("the download was cancelled")};
        qsizetype length = std::min<qsizetype>(size, data.size() - offset);
        int index = 0;
        QByteArray a = blockArguments(length, &index);
        int triesLeft = std::max(1, m_timing.transferAttempts);
        int damagedBlocks = 0;
        bool heard = false;
        Reply blockReply;
        for (;;) {
            // The brick answered the begin: a run of lost blocks is noise, not a silent brick.
            m_brickSilent = false;
            const int round = std::min(triesLeft, kTriesPerSize);
            triesLeft -= round;
            blockReply = exchange(opcode::TransferData, a, 1, m_timing.transferTimeout, round);
            if (blockReply.ok) {
                // A block the brick received damaged is sent again; it has not stored it.
                if (quint8(blockReply.data.at(0)) == quint8(BrickStatus::BlockChecksum) && ++damagedBlocks < m_timing.attempts)
                    continue;
                break;
            }
            if (blockReply.error != DownloadError::NoReply)
                return blockReply;
            if (triesLeft <= 0) {
                blockReply.errorString = QStringLiteral("The brick did not answer block %1 (tried %2 times)")
                                             .arg(index == 0 ? QStringLiteral("last") : QString::number(index))
                                             .arg(std::max(1, m_timing.transferAttempts));
                return blockReply;
            }
            heard = heard || blockReply.heard;
            if (!heard && length > kSmallestBlock) {
                length = std::max<qsizetype>(kSmallestBlock, length / 2);
                size = int(length);
                a = blockArguments(length, &index);
            }
        }
        if (const quint8 status = quint8(blockReply.data.at(0)); status != 0) {
            return {false, {}, false, fromStatus(status),
                    QStringLiteral("block %1 was refused: %2").arg(index == 0 ? QStringLiteral("last") : QString::number(index)).arg(statusText(status))};
        }
        offset += length;
        if (reportProgress)
            emit transferProgress(offset, data.size());
        if (index == 0)
            break;
        ++nextIndex;
    }
    r.ok = true;
    return r;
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
        r = downloadChunk(opcode::BeginFirmware, begin, image.data, kFirmwareBlockSize, true);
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
