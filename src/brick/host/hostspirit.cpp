#include "brick/host/hostspirit.h"

#include "brick/fastload/fastloader.h"
#include "brick/host/memorymaptext.h"
#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "brick/protocol/srecord.h"
#include "brick/transport/serialline.h"
#include "brick/transport/transport.h"
#include "link/brickcodes.h"
#include "services/clock.h"

#include <QStringList>

#include <algorithm>
#include <cctype>

namespace tarvex {

namespace {

/** Upload-datalog asks for at most this many entries at once (three reply bytes each). */
constexpr int kMaxDatalogEntries = 255;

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

} // namespace

HostSpirit::HostSpirit(std::unique_ptr<Transport> transport, QObject *parent)
    : Spirit(parent)
    , m_exchange(std::move(transport))
    , m_ownClock(std::make_unique<SystemClock>())
    , m_clock(m_ownClock.get())
{
    followBrickType();
    // An open link is looked at for the brick's own messages while idle.
    m_exchange.setOpenedHandler([this] { m_idleTimer.start(); });
    m_exchange.setMessageHandler([this](quint8 message) {
        const qint16 value = message;
        QMetaObject::invokeMethod(
            this, [this, value]() { emit inputChange(codes::source::Message, value); }, Qt::QueuedConnection);
    });
    m_idleTimer.setInterval(m_exchange.timing().idlePoll);
    connect(&m_idleTimer, &QTimer::timeout, this, &HostSpirit::checkUnsolicited);
}

HostSpirit::~HostSpirit() = default;

void HostSpirit::setTiming(const HostTiming &timing)
{
    m_exchange.setTiming(timing);
    m_idleTimer.setInterval(timing.idlePoll);
}

void HostSpirit::checkUnsolicited()
{
    m_exchange.checkUnsolicited();
}

void HostSpirit::setClock(Clock *clock)
{
    m_clock = clock ? clock : m_ownClock.get();
}

BrickKind HostSpirit::kind() const
{
    return BrickType() == codes::bricktype::CyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx;
}

void HostSpirit::followBrickType()
{
    if (kind() == BrickKind::CyberMaster)
        m_fastLine = false;
    m_exchange.setFraming(kind() == BrickKind::CyberMaster ? Framing::CyberMaster
                              : m_fastLine                 ? Framing::RcxFast
                                                           : Framing::Rcx);
}

bool HostSpirit::setFastLine(bool fast)
{
    const bool ok = transport()->setLineRate(fast ? kFastLoaderBaud : serialline::kTowerBaud, !fast);
    m_fastLine = fast && ok;
    followBrickType();
    return ok;
}

void HostSpirit::propertySet(SpiritProperty property, int)
{
    if (property == SpiritProperty::BrickType)
        followBrickType();
}

void HostSpirit::propertiesAdopted()
{
    // Another port's control handed over its settings: the framing follows the brick type.
    followBrickType();
}

QVariant HostSpirit::failWith(SpiritError error, const QString &text)
{
    qCDebug(lcLink) << "failed:" << text;
    // A brick without firmware is the same news whatever the call: said in the same words.
    if (text.endsWith(HostExchange::kNoFirmwareText)) {
        setError(error, HostExchange::kNoFirmwareText);
        return {};
    }
    setError(error, text);
    return {};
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
    // While a call is in progress, messages of the brick's own wait in the exchange's buffer.
    struct BusyScope {
        HostExchange &exchange;
        explicit BusyScope(HostExchange &e)
            : exchange(e)
        {
            exchange.setBusy(true);
        }
        ~BusyScope() { exchange.setBusy(false); }
    };

    switch (c.op) {
    case SpiritOp::OpenLink: {
        // A task or sub left open by an earlier run that stopped halfway is not carried on.
        m_recording.reset();
        QString why;
        if (!m_exchange.ensureOpen(&why))
            return failWith(SpiritError::LinkFailed, why);
        return true;
    }
    case SpiritOp::CloseLink:
        m_idleTimer.stop();
        m_exchange.close();
        // Opened again, the line starts at the tower's own rate.
        m_fastLine = false;
        followBrickType();
        return true;
    case SpiritOp::IsTowerConnected:
        return transport()->isOpen();
    case SpiritOp::IsTowerAlive:
        return transport()->isOpen() && transport()->isTowerAlive();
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
    BusyScope busy(m_exchange);

    switch (c.op) {
    case SpiritOp::BeginOfTask:
    case SpiritOp::BeginOfSub: {
        const CallRefusal refusal = m_recording.begin(c);
        if (refusal.refused())
            return failWith(refusal.error, refusal.text);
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
        return downloadFirmware(c.args.value(0).toString(), false) ? QVariant(true) : QVariant();
    case SpiritOp::DownloadFirmwareFast:
        return downloadFirmware(c.args.value(0).toString(), true) ? QVariant(true) : QVariant();
    case SpiritOp::DownloadCode:
        return downloadCode(c) ? QVariant(true) : QVariant();
    case SpiritOp::FirmwareVersion: {
        // Asked now, also while a task is being recorded, like the other questions.
        const std::optional<Versions> v = versions();
        if (!v)
            return {};
        if (!v->hasFirmware())
            return failWith(SpiritError::LinkFailed, HostExchange::kNoFirmwareText);
        return versionText(v->firmwareMajor, v->firmwareMinor);
    }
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
        const Reply r = m_exchange.exchange(opcode::RemoteCommand, bytes, kNoReply);
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("SendRemote: %1").arg(r.errorString));
        return true;
    }
    default:
        break;
    }

    if (m_recording.isOpen())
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
                 QStringLiteral("%1 works only between BeginOfTask and EndOfTask (or a sub)").arg(spiritOpName(c.op)));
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
        const Reply r = m_exchange.exchange(in.opcode, in.arguments, replyLength);
        if (!r.ok) {
            failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(spiritOpName(c.op), r.errorString));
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
        const Reply r = m_exchange.exchange(opcode::Alive, {}, 0, m_exchange.timing().replyTimeout,
                                 {m_exchange.timing().aliveAttempts, 2 * m_exchange.timing().aliveAttempts});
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
        const Reply r = m_exchange.exchange(opcode::GetValue, operand::value8(num(0), num(1)), 2);
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("Poll: %1").arg(r.errorString));
        return int(operand::readLe16(r.data, 0));
    }
    case SpiritOp::MemMap: {
        const int length = kind() == BrickKind::CyberMaster ? kMemoryMapReplyCyberMaster : kMemoryMapReplyRcx;
        const Reply r = m_exchange.exchange(opcode::GetMemoryMap, {}, length);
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
        const Reply r = m_exchange.exchange(opcode::Unlock, key, kUnlockReplyLength, m_exchange.timing().unlockTimeout,
                                 {m_exchange.timing().attempts, m_exchange.timing().noisyAttempts});
        if (!r.ok)
            return failWith(SpiritError::LinkFailed, QStringLiteral("UnlockBrick: %1").arg(r.errorString));
        // A firmware unlocked puts the brick's ROM back on its own line.
        if (m_fastLine)
            setFastLine(false);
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
        const Reply r = m_exchange.exchange(opcode::UploadDatalog, a, 3 * num(1));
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
    const Reply r = m_exchange.exchange(opcode::GetVersions, key, 8);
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
    const Reply r = m_exchange.exchange(opcode::GetBattery, {}, 2);
    if (!r.ok || r.data.size() < 2) {
        failWith(SpiritError::LinkFailed, QStringLiteral("Battery: %1").arg(r.errorString));
        return std::nullopt;
    }
    return int(quint16(operand::readLe16(r.data, 0)));
}

bool HostSpirit::record(const SpiritCall &c)
{
    // Checked now, so that a bad call fails here and is not recorded.
    const CallRefusal refusal = m_recording.record(c, kind());
    if (refusal.refused()) {
        failWith(refusal.error, refusal.text);
        return false;
    }
    return true;
}

bool HostSpirit::endRecording(bool isSub, bool download)
{
    const QString what = isSub ? QStringLiteral("EndOfSub") : QStringLiteral("EndOfTask");
    CallRefusal refusal;
    const std::optional<TaskRecording::Block> ended = m_recording.end(isSub, &refusal);
    if (!ended) {
        if (download)
            postDone(DownloadError::NothingOpen, -1);
        failWith(refusal.error, refusal.text);
        return false;
    }
    const TaskRecording::Block &rec = *ended;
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
    return sendCode(isSub, rec.number, built.code, what, started, true);
}

bool HostSpirit::sendCode(bool isSub, int number, const QByteArray &code, const QString &what, const QDateTime &started,
                          bool selectSlotAgain)
{
    if (selectSlotAgain && m_slot) {
        const Reply r = m_exchange.exchange(opcode::SelectProgram, QByteArray(1, char(*m_slot)), 0);
        if (!r.ok) {
            postDone(r.error, number);
            failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(what, r.errorString));
            return false;
        }
    }
    const Reply r = m_download.sendProgram(isSub, number, code);
    if (!r.ok) {
        postDone(r.error, number);
        failWith(SpiritError::LinkFailed, QStringLiteral("%1: %2").arg(what, r.errorString));
        return false;
    }
    postStatus(started.msecsTo(m_clock->now()), code.size(), number);
    postDone(DownloadError::None, number);
    return true;
}

HostSpirit::Reply HostSpirit::startFastLine(const BlockDownload::Watch &watch, QString *note)
{
    const auto fallBack = [&](const QString &why) {
        *note = QStringLiteral("%1: the firmware goes at the normal rate instead.").arg(why);
        setFastLine(false);
        // The brick answered moments ago: the normal download gets all its tries.
        m_exchange.markBrickHeard();
        Reply r;
        r.ok = true;
        return r;
    };
    const auto askAlive = [&] {
        return m_exchange.exchange(opcode::Alive, {}, 0, m_exchange.timing().replyTimeout,
                                   {m_exchange.timing().aliveAttempts, m_exchange.timing().aliveAttempts});
    };
    // A brick left on the fast line (a fast download cancelled) needs no program again.
    if (m_fastLine) {
        if (Reply alive = askAlive(); alive.ok)
            return alive;
        setFastLine(false);
    }
    if (!transport()->setLineRate(serialline::kTowerBaud, true))
        return fallBack(QStringLiteral("This tower's speed cannot be set (the USB tower's driver has no way to)"));

    FirmwareImage program;
    program.loadAddress = kFastLoaderAddress;
    program.startAddress = kFastLoaderAddress;
    program.data = fastLoaderImage();
    const BlockDownload::Watch cancelOnly{watch.isCancelled, {}};
    Reply r = m_download.sendFirmware(program, cancelOnly);
    if (!r.ok)
        return r;
    const QByteArray key(reinterpret_cast<const char *>(kFirmwareUnlockKey.data()), kFirmwareUnlockKey.size());
    r = m_exchange.exchange(opcode::Unlock, key, kUnlockReplyLength, m_exchange.timing().unlockTimeout,
                            {m_exchange.timing().attempts, m_exchange.timing().noisyAttempts});
    if (!r.ok) {
        r.errorString = QStringLiteral("the brick did not take the fast download's program: %1").arg(r.errorString);
        return r;
    }
    if (!setFastLine(true))
        return fallBack(QStringLiteral("The tower did not take %1 baud (%2)").arg(kFastLoaderBaud).arg(transport()->errorString()));
    if (!askAlive().ok)
        return fallBack(QStringLiteral("The brick did not answer at %1 baud").arg(kFastLoaderBaud));
    return r;
}

bool HostSpirit::downloadCode(const SpiritCall &c)
{
    const int kind = c.args.value(0).toInt();
    const int number = c.args.value(1).toInt();
    const QString hex = c.args.value(2).toString();
    const QString what = spiritOpName(c.op);
    if (const TaskRecording::Block *open = m_recording.open()) {
        failWith(SpiritError::BadArgument,
                 QStringLiteral("%1: %2 is still being recorded; end it first").arg(what, TaskRecording::blockName(*open)));
        return false;
    }
    const bool hexDigits = hex.size() % 2 == 0 && std::all_of(hex.cbegin(), hex.cend(), [](QChar ch) {
        return ch.unicode() < 0x80 && std::isxdigit(ch.unicode());
    });
    // The brick numbers tasks and subs with one byte; its begin command carries a 16-bit length.
    if ((kind != 0 && kind != 1) || number < 0 || number > 0xFF || !hexDigits || hex.isEmpty() || hex.size() / 2 > 0xFFFF) {
        postDone(DownloadError::BadCall, number);
        failWith(SpiritError::BadArgument,
                 QStringLiteral("%1: kind %2, number %3 and %4 hexadecimal digits cannot be sent")
                     .arg(what)
                     .arg(kind)
                     .arg(number)
                     .arg(hex.size()));
        return false;
    }
    // Sent into the slot the brick has selected: the caller selects it as part of the same job.
    return sendCode(kind == 1, number, QByteArray::fromHex(hex.toLatin1()), what, m_clock->now(), false);
}

bool HostSpirit::downloadFirmware(const QString &fileName, bool fast)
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
    const BlockDownload::Watch watch{[this] { return isCancelRequested(); },
                                     [this](qint64 sent, qint64 total) { emit transferProgress(sent, total); }};
    Reply r;
    r.ok = true;
    if (fast) {
        QString note;
        r = startFastLine(watch, &note);
        if (!note.isEmpty()) {
            qCInfo(lcLink).noquote() << note;
            emit transferNote(note);
        }
    }
    if (r.ok)
        r = m_download.sendFirmware(image, watch);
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
