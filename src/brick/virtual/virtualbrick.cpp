#include "brick/virtual/virtualbrick.h"

#include "brick/protocol/opcodes.h"
#include "brick/transport/serialline.h"
#include "link/brickcodes.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <thread>

Q_LOGGING_CATEGORY(lcVirtualBrick, "brick.virtual", QtWarningMsg)

namespace tarvex {

/*
 * The brick's side of a download, as the host drives it (RCX, program in slot p):
 *
 *     10                          alive                  -> EF
 *     50 / 40 / 70                stop, delete tasks, subs -> AF / BF / 8F
 *     25 00 nn 00 LL LL           begin task nn, LL bytes -> DA ss   (0 ok, 1 no memory, 2 bad number)
 *     45 01 00 14 00 <20> bs      block 1, 20 bytes       -> BA ss   (0 ok, 3 block checksum, 6 no download)
 *     4D 02 00 14 00 <20> bs      block 2 (toggled)       -> B2 ss
 *     45 00 00 0C 00 <12> bs      last block, index 0     -> BA ss   (4: the blocks do not add up to LL)
 *
 * Firmware: 65 + key deletes it (and every program with it), 75 aa aa cc cc 00 begins an image
 * at address aa with 16-bit checksum cc over the bytes below 0xCC00, 200-byte blocks follow, and
 * A5 "LEGO" AE unlocks it: the answer 5A "Just a bit off the block!" means it runs.
 */

const QByteArray VirtualBrick::kKnockPhrase = QByteArrayLiteral("Do you byte, when I knock?");
const QByteArray VirtualBrick::kUnlockReply = QByteArrayLiteral("Just a bit off the block!");

namespace {

int u8(const QByteArray &a, int i)
{
    return i < a.size() ? quint8(a.at(i)) : 0;
}

int le16(const QByteArray &a, int i)
{
    return u8(a, i) | (u8(a, i + 1) << 8);
}

void appendBe16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

QByteArray status(BrickStatus s)
{
    return QByteArray(1, char(s));
}

QByteArray keyBytes(const std::array<quint8, 5> &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), int(key.size()));
}

/** Questions whose answer changes nothing in the brick: a repeat is simply answered again. */
bool isQuestion(quint8 op)
{
    switch (op) {
    case opcode::Alive:
    case opcode::GetValue:
    case opcode::GetVersions:
    case opcode::GetMemoryMap:
    case opcode::GetBattery:
    case opcode::UploadDatalog:
        return true;
    default:
        return false;
    }
}

quint16 imageChecksum(const QByteArray &image, int start)
{
    // 16-bit sum of the bytes that lie below 0xCC00: the ROM's checksum window.
    const int counted = std::clamp(kFirmwareChecksumEnd - start, 0, int(image.size()));
    quint16 sum = 0;
    for (int i = 0; i < counted; ++i)
        sum = quint16(sum + quint8(image.at(i)));
    return sum;
}

} // namespace

VirtualBrick::VirtualBrick(const Options &options)
    : m_machine(std::make_unique<BrickMachine>(
          BrickMachine::Options{options.kind, options.timing, options.randomSeed, options.firmware}))
    , m_kind(options.kind)
    , m_echo(options.echo)
    , m_followsFastLine(options.followsFastLine)
{
}

VirtualBrick::~VirtualBrick() = default;

BrickKind VirtualBrick::kind() const
{
    std::lock_guard lock(m_mutex);
    return m_kind;
}

void VirtualBrick::setKind(BrickKind kind)
{
    std::lock_guard lock(m_mutex);
    if (kind == m_kind)
        return;
    m_kind = kind;
    m_machine->setKind(kind);
    resetProtocolLocked();
    m_powerCycles = m_machine->powerCycles();
}

RcxFirmware VirtualBrick::firmware() const
{
    return m_machine->firmware();
}

void VirtualBrick::setFirmware(RcxFirmware firmware)
{
    std::lock_guard lock(m_mutex);
    if (firmware == m_machine->firmware())
        return;
    m_machine->setFirmware(firmware);
    resetProtocolLocked();
}

void VirtualBrick::setTaskStoppedListener(BrickMachine::TaskStoppedListener listener)
{
    m_machine->setTaskStoppedListener(std::move(listener));
}

RcxFirmware VirtualBrick::firmwareOfImage(int startAddress, int size)
{
    return startAddress + size > kFirmwareChecksumEnd ? RcxFirmware::V328 : RcxFirmware::V309;
}

void VirtualBrick::setLinePacing(int baud)
{
    std::lock_guard lock(m_mutex);
    m_baud = std::max(0, baud);
}

void VirtualBrick::setEcho(bool echo)
{
    std::lock_guard lock(m_mutex);
    m_echo = echo;
}

bool VirtualBrick::echo() const
{
    std::lock_guard lock(m_mutex);
    return m_echo;
}

void VirtualBrick::resetProtocolLocked()
{
    m_pending.clear();
    m_lastOpcode.reset();
    m_lastReply.reset();
    m_download = {};
    m_lastFinalBlock.clear();
    m_firmwareImage.reset();
    m_unlocked = false;
    m_line = {};
    m_nextLine.reset();
}

BrickLineSetting VirtualBrick::lineLocked() const
{
    // Switched off and on, the ROM starts with its own line.
    if (m_machine->powerCycles() != m_powerCycles)
        return {};
    return m_line;
}

BrickLineSetting VirtualBrick::line() const
{
    std::lock_guard lock(m_mutex);
    return lineLocked();
}

FrameCodec VirtualBrick::codecLocked() const
{
    if (m_kind == BrickKind::CyberMaster)
        return FrameCodec(Framing::CyberMaster);
    return FrameCodec(lineLocked().complements ? Framing::Rcx : Framing::RcxFast);
}

QByteArray VirtualBrick::receiveFromHost(const QByteArray &bytes)
{
    QByteArray out;
    qint64 wireBytes = bytes.size();
    int baud = 0;
    BrickLineSetting line;
    {
        std::lock_guard lock(m_mutex);
        line = lineLocked();
        m_bytesReceived += bytes.size();
        if (m_echo)
            out = bytes;
        FrameCodec codec = codecLocked();
        m_pending.append(bytes);
        for (;;) {
            const DecodedFrame frame = codec.decodeRequest(m_pending);
            m_pending.remove(0, frame.consumed);
            if (frame.error == FrameError::Incomplete)
                break;
            if (!frame.isValid()) {
                ++m_badFrames;
                qCDebug(lcVirtualBrick) << "bad frame dropped";
                continue;
            }
            const std::optional<QByteArray> reply = handleLocked(frame.opcode(), frame.data());
            if (reply) {
                const QByteArray encoded = codec.encodeReply(FrameCodec::replyOpcode(frame.opcode()), *reply);
                out.append(encoded);
                m_bytesSent += encoded.size();
                wireBytes += encoded.size();
            }
            if (m_nextLine) {
                // The answer went out on the old line; what follows is on the new one.
                m_line = *std::exchange(m_nextLine, std::nullopt);
                codec = codecLocked();
            }
        }
        if (m_pending.size() > kMaxPendingBytes)
            m_pending.remove(0, m_pending.size() - kMaxPendingBytes);
        baud = m_baud;
    }
    if (baud > 0) {
        // A fast-download program's rate is that many times the ROM's 2400 baud.
        const auto wire = std::chrono::duration_cast<std::chrono::microseconds>(
            serialline::wireTime(wireBytes, baud * line.baud / serialline::kTowerBaud, line.parity ? 11 : 10));
        std::this_thread::sleep_for(wire);
    }
    return out;
}

QByteArray VirtualBrick::takeUnsolicited()
{
    const std::vector<quint8> messages = m_machine->takeSentMessages();
    std::lock_guard lock(m_mutex);
    QByteArray out;
    const FrameCodec codec = codecLocked();
    for (quint8 m : messages)
        out.append(codec.encode(opcode::SetMessage, QByteArray(1, char(m))));
    m_bytesSent += out.size();
    return out;
}

std::optional<QByteArray> VirtualBrick::handleLocked(quint8 opcodeByte, const QByteArray &args)
{
    const OpcodeInfo *info = findCommand(opcodeByte, m_machine->instructionSet());
    if (!info || !(info->contexts & Direct))
        return std::nullopt; // not a command the brick takes from outside
    const quint8 op = info->code;
    if (!m_machine->isPoweredOn())
        return std::nullopt;
    if (const int cycles = m_machine->powerCycles(); cycles != m_powerCycles) {
        // Turned off and on since the last message: the last opcode, a download under way and a
        // CyberMaster's unlock are forgotten; a pending firmware image stays in memory.
        m_powerCycles = cycles;
        m_lastOpcode.reset();
        m_lastReply.reset();
        m_download = {};
        m_unlocked = false;
        m_line = {};
        m_nextLine.reset();
    }
    if (m_kind == BrickKind::CyberMaster) {
        if ((info->contexts & Rom) && op != opcode::Alive && op != opcode::Unlock && op != opcode::TransferData
            && op != opcode::GetVersions)
            return std::nullopt; // no firmware download on a CyberMaster
        if (!m_unlocked && op != opcode::Alive && op != opcode::Unlock)
            return std::nullopt;
    } else if (!m_machine->firmwareInstalled() && !(info->contexts & Rom)) {
        return std::nullopt; // the ROM knows only what a firmware download needs
    }
    ++m_messages;

    if (!ignoresToggleBit(op) && !isQuestion(op) && m_lastOpcode == opcodeByte && m_lastReply) {
        ++m_duplicates;
        qCDebug(lcVirtualBrick) << "duplicate" << Qt::hex << opcodeByte << "answered, not carried out";
        return m_lastReply;
    }
    std::optional<QByteArray> reply = executeLocked(op, args);
    m_lastOpcode = opcodeByte;
    m_lastReply = reply;
    return reply;
}

std::optional<QByteArray> VirtualBrick::executeLocked(quint8 op, const QByteArray &args)
{
    switch (op) {
    case opcode::Alive:
        return QByteArray();
    case opcode::GetVersions: {
        if (args != keyBytes(kVersionKey))
            return std::nullopt;
        QByteArray data;
        appendBe16(data, kRomVersion[0]);
        appendBe16(data, kRomVersion[1]);
        const bool firmware = m_machine->firmwareInstalled();
        const std::array<quint16, 2> version = firmwareVersionWords(m_machine->firmware());
        appendBe16(data, firmware ? version[0] : 0);
        appendBe16(data, firmware ? version[1] : 0);
        return data;
    }
    case opcode::DeleteFirmware:
        if (args != keyBytes(kVersionKey))
            return std::nullopt;
        m_machine->setFirmwareInstalled(false);
        m_download = {};
        m_firmwareImage.reset();
        return QByteArray();
    case opcode::BeginFirmware:
        if (m_machine->firmwareInstalled())
            return std::nullopt; // the running firmware takes no image: delete it first
        m_download = {};
        m_download.kind = DownloadKind::Firmware;
        m_download.address = quint16(le16(args, 0));
        m_download.checksum = quint16(le16(args, 2));
        m_firmwareImage.reset();
        return status(BrickStatus::Ok);
    case opcode::BeginTask:
    case opcode::BeginSub: {
        const bool sub = op == opcode::BeginSub;
        const int number = le16(args, 1);
        const int length = le16(args, 3);
        const quint8 s = m_machine->checkDownload(sub, number, length);
        m_download = {};
        if (s == quint8(BrickStatus::Ok)) {
            m_download.kind = sub ? DownloadKind::Sub : DownloadKind::Task;
            m_download.number = number;
            m_download.length = length;
        }
        return QByteArray(1, char(s));
    }
    case opcode::TransferData:
        return transferLocked(args);
    case opcode::Unlock:
        return unlockLocked(args);
    default:
        return m_machine->directCommand(op, args);
    }
}

QByteArray VirtualBrick::transferLocked(const QByteArray &args)
{
    const int index = le16(args, 0);
    const int length = le16(args, 2);
    const QByteArray data = args.mid(4, length);
    const quint8 blockSum = quint8(u8(args, 4 + length));

    if (m_download.kind == DownloadKind::None) {
        // The final block of a download already complete, resent because its answer was lost.
        if (index == 0 && !m_lastFinalBlock.isEmpty() && args == m_lastFinalBlock)
            return status(BrickStatus::Ok);
        return status(BrickStatus::NoDownload);
    }
    if (FrameCodec::checksum(data) != blockSum)
        return status(BrickStatus::BlockChecksum);
    if (index != 0 && index == m_download.lastIndex && data == m_download.lastBlock)
        return status(BrickStatus::Ok); // a resent block: acknowledged, not stored twice
    if (index != 0 && index != m_download.lastIndex + 1)
        return status(BrickStatus::NoDownload); // out of order: ignored
    const bool firmware = m_download.kind == DownloadKind::Firmware;
    const int limit = firmware ? kFirmwareAreaBytes : m_download.length;
    if (m_download.data.size() + data.size() > limit)
        return status(BrickStatus::NoDownload); // more than was announced: not part of this download

    m_download.data.append(data);
    m_download.lastIndex = index;
    m_download.lastBlock = data;
    if (index != 0)
        return status(BrickStatus::Ok);

    // Index 0 ends the download.
    m_lastFinalBlock = args;
    if (firmware) {
        const bool ok = finishFirmwareLocked();
        return status(ok ? BrickStatus::Ok : BrickStatus::ImageChecksum);
    }
    const Download done = std::exchange(m_download, {});
    if (done.data.size() != done.length)
        return status(BrickStatus::ImageChecksum); // fewer bytes than announced: nothing stored
    m_machine->storeChunk(done.kind == DownloadKind::Sub, done.number, done.data);
    return status(BrickStatus::Ok);
}

bool VirtualBrick::finishFirmwareLocked()
{
    const Download done = std::exchange(m_download, {});
    m_firmwareImage.reset();
    if (imageChecksum(done.data, done.address) != done.checksum)
        return false;
    m_firmwareImage = done.data;
    m_firmwareChecksum = done.checksum;
    m_firmwareAddress = done.address;
    return true;
}

std::optional<QByteArray> VirtualBrick::unlockLocked(const QByteArray &args)
{
    if (m_kind == BrickKind::CyberMaster) {
        // The phrase other tools send, and the one this program's windows pass to UnlockBrick.
        if (args != kKnockPhrase && args != codes::kUnlockPhrase.toLatin1())
            return std::nullopt;
        m_unlocked = true;
        return kUnlockReply;
    }
    if (args != keyBytes(kFirmwareUnlockKey))
        return std::nullopt;
    if (m_machine->firmwareInstalled()) {
        m_nextLine = BrickLineSetting{};
        return kUnlockReply; // already running
    }
    // An image sent without a closing index-0 block ends here.
    if (m_download.kind == DownloadKind::Firmware && !finishFirmwareLocked())
        return std::nullopt;
    if (!m_firmwareImage)
        return std::nullopt;
    // The ROM starts only an image that carries its phrase inside the checksummed window.
    const QByteArray window = m_firmwareImage->left(std::max(0, kFirmwareChecksumEnd - kFirmwareAreaStart));
    if (!window.contains(kKnockPhrase)) {
        qCDebug(lcVirtualBrick) << "firmware image without the ROM's phrase: not started";
        m_firmwareImage.reset();
        return std::nullopt;
    }
    // What the image does when the ROM starts it: a firmware takes over, a small program returns.
    const ImageEntry entry = examineImageEntry(*m_firmwareImage);
    if (entry.kind != ImageEntry::Kind::Firmware) {
        qCDebug(lcVirtualBrick).noquote() << "an image of" << m_firmwareImage->size()
                                          << "bytes that returns to the ROM:" << entry.why;
        m_firmwareImage.reset();
        if (entry.kind == ImageEntry::Kind::FastLoader && m_followsFastLine)
            m_nextLine = entry.line;
        return kUnlockReply;
    }
    const RcxFirmware generation = firmwareOfImage(m_firmwareAddress, int(m_firmwareImage->size()));
    qCDebug(lcVirtualBrick) << "firmware image of" << m_firmwareImage->size() << "bytes started as"
                            << (generation == RcxFirmware::V328 ? "3.28" : "3.09");
    m_firmwareImage.reset();
    m_machine->installFirmware(generation);
    // The firmware's line is the ROM's own, from the next message on.
    m_nextLine = BrickLineSetting{};
    return kUnlockReply;
}

BrickSnapshot VirtualBrick::snapshot()
{
    BrickSnapshot s = m_machine->snapshot();
    const int cycles = m_machine->powerCycles();
    std::lock_guard lock(m_mutex);
    s.unlocked = m_kind != BrickKind::CyberMaster || (m_unlocked && cycles == m_powerCycles);
    s.bytesReceived = m_bytesReceived;
    s.bytesSent = m_bytesSent;
    s.messagesHandled = m_messages;
    s.duplicatesIgnored = m_duplicates;
    s.badFrames = m_badFrames;
    return s;
}

} // namespace tarvex
