#include "brick/host/blockdownload.h"

#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"
#include "brick/protocol/srecord.h"

#include <algorithm>

namespace tarvex {

namespace {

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

qsizetype BlockDownload::zeroGuardedLength(const QByteArray &data, qsizetype offset, qsizetype length)
{
    const qsizetype end = std::min<qsizetype>(offset + length, data.size());
    for (qsizetype i = offset; i < end;) {
        if (data.at(i) != '\0') {
            ++i;
            continue;
        }
        qsizetype run = i;
        while (run < end && data.at(run) == '\0')
            ++run;
        if (run - i > kFastZeroRun)
            return i > offset ? i - offset : kFastZeroRun;
        i = run;
    }
    return end - offset;
}

BlockDownload::BlockDownload(HostExchange &exchange)
    : m_exchange(exchange)
{
}

BlockDownload::Reply BlockDownload::sendProgram(bool isSub, int number, const QByteArray &code)
{
    QByteArray begin(1, '\0');
    operand::appendLe16(begin, number);
    operand::appendLe16(begin, int(code.size()));
    const quint8 beginOpcode = isSub ? opcode::BeginSub : opcode::BeginTask;
    return sendChunk([&](bool) { return m_exchange.exchange(beginOpcode, begin, 1); }, code, kProgramBlockSize, nullptr);
}

BlockDownload::Reply BlockDownload::sendFirmware(const FirmwareImage &image, const Watch &watch)
{
    const QByteArray key(reinterpret_cast<const char *>(kVersionKey.data()), kVersionKey.size());
    Reply r = m_exchange.exchange(opcode::Alive, {}, 0);
    if (r.ok)
        r = m_exchange.exchange(opcode::DeleteFirmware, key, 0);
    if (!r.ok)
        return r;
    QByteArray begin;
    operand::appendLe16(begin, image.startAddress);
    operand::appendLe16(begin, image.checksum());
    begin += '\0';
    return sendChunk(
        [&](bool again) {
            // Started anew as a new run of a download tool would: the firmware deleted (which
            // drops what the ROM kept of the image), then begun again.
            if (again) {
                const Reply deleted = m_exchange.exchange(opcode::DeleteFirmware, key, 0);
                if (!deleted.ok)
                    return deleted;
            }
            return m_exchange.exchange(opcode::BeginFirmware, begin, 1);
        },
        image.data, kFirmwareBlockSize, &watch);
}

BlockDownload::Reply BlockDownload::sendChunk(const Begin &begin, const QByteArray &data, int blockSize, const Watch *watch)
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
    const HostTiming &timing = m_exchange.timing();
    const int kFirstBlockTries = std::max(1, timing.attempts);
    for (bool again = false;; again = true) {
        // Started again, the brick answered the begin moments ago: it is not silent.
        if (again)
            m_exchange.markBrickHeard();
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
            if (watch && watch->isCancelled && watch->isCancelled())
                return {false, {}, true, DownloadError::Cancelled, QStringLiteral("the download was cancelled"), 0, 0};
            qsizetype length = std::min<qsizetype>(m_exchange.blockLength(blockSize), data.size() - offset);
            if (!m_exchange.codec().complements())
                length = zeroGuardedLength(data, offset, length);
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
                m_exchange.markBrickHeard();
                // The first block goes in rounds while it might start the chunk again.
                const bool mayStartAgain = offset == 0 && length > HostExchange::kSmallestBlock;
                const int quietLeft = timing.transferAttempts - quiet;
                const int sendsLeft = timing.noisyTransferAttempts - sends;
                const HostExchange::Tries tries =
                    mayStartAgain ? HostExchange::Tries{std::min(kFirstBlockTries, quietLeft), std::min(kFirstBlockTries, sendsLeft)}
                                  : HostExchange::Tries{quietLeft, sendsLeft};
                blockReply = m_exchange.exchange(opcode::TransferData, a, 1, timing.transferTimeout, tries);
                m_exchange.noteBlockSends(length, blockReply);
                sends += blockReply.sends;
                quiet = blockReply.heard ? blockReply.quiet : quiet + blockReply.quiet;
                if (blockReply.ok) {
                    // A block the brick received damaged is sent again; it has not stored it.
                    if (quint8(blockReply.data.at(0)) == quint8(BrickStatus::BlockChecksum) && ++damagedBlocks < timing.attempts)
                        continue;
                    break;
                }
                // A link that failed, or a tower that is not listening: more tries will not help.
                if (blockReply.error != DownloadError::NoReply || blockReply.towerSilent)
                    return blockReply;
                if (mayStartAgain && 2 * m_exchange.blockLength(blockSize) < length) {
                    qCDebug(lcLink) << "a block of" << length << "bytes failed" << sends << "times: starting again with"
                                    << m_exchange.blockLength(blockSize);
                    startAgain = true;
                    break;
                }
                if (quiet >= timing.transferAttempts || sends >= timing.noisyTransferAttempts) {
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
            if (watch && watch->progress)
                watch->progress(offset, data.size());
            if (index == 0) {
                r.ok = true;
                return r;
            }
            ++nextIndex;
        }
    }
}

} // namespace tarvex
