#include "brick/host/hostexchange.h"

#include "brick/protocol/opcodes.h"
#include "brick/transport/transport.h"

#include <algorithm>
#include <cmath>

namespace tarvex {

Q_LOGGING_CATEGORY(lcLink, "brick.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcBytes, "brick.link.bytes", QtWarningMsg)

namespace {
/**
 * Bytes read per attempt beyond the frames expected. A line that keeps delivering noise ends
 * the attempt instead of keeping the call waiting.
 */
constexpr qsizetype kNoiseAllowance = 64;
/** Bytes of a damaged echo that may have been lost on the line, moving the reply that much sooner. */
constexpr qsizetype kEchoLossAllowance = 4;
/** How much of what the line did before each send still counts: it follows a line that changes. */
constexpr double kNoiseFade = 0.97;
/** Bytes of a transfer-data message besides its block: opcode, index, length, block checksum. */
constexpr int kTransferOverhead = 1 + 2 + 2 + 1;
} // namespace

const QString HostExchange::kNoFirmwareText =
    QStringLiteral("The brick has no firmware: download it from the download window.");

HostExchange::HostExchange(std::unique_ptr<Transport> transport)
    : m_transport(std::move(transport))
{
}

HostExchange::~HostExchange()
{
    if (m_transport && m_transport->isOpen())
        m_transport->close();
}

void HostExchange::setFraming(Framing framing)
{
    m_codec = FrameCodec(framing);
}

void HostExchange::close()
{
    m_transport->close();
}

bool HostExchange::ensureOpen(QString *why)
{
    if (m_transport->isOpen())
        return true;
    if (!m_transport->open()) {
        *why = QStringLiteral("The link to the brick could not be opened: %1").arg(m_transport->errorString());
        return false;
    }
    if (m_opened)
        m_opened();
    return true;
}

HostExchange::Reply HostExchange::exchange(quint8 opcode, const QByteArray &arguments, int replyLength)
{
    if (opcode == opcode::TransferData)
        return exchange(opcode, arguments, replyLength, m_timing.transferTimeout,
                        {m_timing.transferAttempts, m_timing.noisyTransferAttempts});
    return exchange(opcode, arguments, replyLength, m_timing.replyTimeout, {m_timing.attempts, m_timing.noisyAttempts});
}

HostExchange::Reply HostExchange::exchange(quint8 opcode, const QByteArray &arguments, int replyLength,
                                           std::chrono::milliseconds timeout, Tries tries)
{
    const OpcodeInfo *info = findOpcode(opcode);
    const bool needsFirmware = info && !(info->contexts & Rom);
    // A brick known to lack its firmware gets one short try for what needs it, even if it has
    // just answered the alive question.
    if (needsFirmware && m_noFirmware)
        m_brickSilent = true;
    Reply r = exchangeOnce(opcode, arguments, replyLength, timeout, tries);
    if (r.ok) {
        if (needsFirmware && replyLength != kNoReply) {
            m_noFirmware = false;
            m_romOnly = false;
        } else if (!needsFirmware) {
            m_romOnly = true;
        }
        return r;
    }
    // A clean silence to a command that needs the firmware, from a brick that may be there:
    // a brick whose firmware is gone still answers what its ROM knows, such as the alive
    // question. Asked once; while the brick is known to lack its firmware, every such call is
    // told so at once.
    // Only a brick that has lately answered only its ROM's questions is asked: one that is off
    // costs no more than it did.
    if (needsFirmware && r.error == DownloadError::NoReply && !r.heard && !r.towerSilent
        && (m_noFirmware || (m_romOnly && answersWithoutFirmware(opcode))))
        r.errorString = kNoFirmwareText;
    return r;
}

bool HostExchange::answersWithoutFirmware(quint8 opcode)
{
    Q_UNUSED(opcode);
    const Reply alive = exchangeOnce(opcode::Alive, {}, 0, m_timing.replyTimeout, {1, 2});
    if (!alive.ok)
        return false;
    qCInfo(lcLink) << "the brick answers, but not what needs its firmware: it has none";
    m_noFirmware = true;
    // The brick is there, but it will not answer the firmware's commands: they keep making one
    // short try each until it has its firmware again.
    m_brickSilent = true;
    return true;
}

HostExchange::Reply HostExchange::exchangeOnce(quint8 opcode, const QByteArray &arguments, int replyLength,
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
    const std::chrono::milliseconds replyTime = m_transport->lineTime(m_codec.replyFrameLength(1 + replyLength));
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
        qsizetype budget = 2 * (frame.size() + m_codec.replyFrameLength(1 + replyLength)) + kNoiseAllowance;
        qsizetype passedOn = 0;     // bytes the transport passed on (after the echo it took off)
        qsizetype dropped = 0;      // of those, the bytes already searched and dropped
        bool damagedReply = false;  // a frame with the reply's opcode came, but damaged
        const qsizetype replyFrame = m_codec.replyFrameLength(1 + replyLength);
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
                    && !insideEcho(dropped + d.consumed - m_codec.replyHeader().size()))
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

void HostExchange::checkUnsolicited()
{
    if (m_busy || !m_transport)
        return;
    // A line that died is tried again from here too (the transport keeps the pace), so the
    // link is back once the device is, without waiting for a call.
    if (!m_transport->isOpen()) {
        QString why;
        if (!m_transport->isLost() || !ensureOpen(&why))
            return;
    }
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

void HostExchange::handleUnsolicited(const DecodedFrame &frame)
{
    // Another brick's infrared message arrives as a set-message command.
    if ((frame.opcode() & quint8(~kToggleBit)) != (opcode::SetMessage & quint8(~kToggleBit)) || frame.data().isEmpty())
        return;
    if (m_message)
        m_message(quint8(frame.data().at(0)));
}

void HostExchange::noteBlockSends(qsizetype dataLength, const Reply &reply)
{
    // Each try of a block is a frame to the brick and, if all goes well, its answer: it fails when
    // a byte of either is damaged or lost. A failed try counts half its bytes as whole (the fault
    // falls anywhere in it), a try that went through all of them.
    const double bytes = double(m_codec.frameLength(kTransferOverhead + dataLength) + m_codec.replyFrameLength(2));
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

int HostExchange::blockLength(int blockSize) const
{
    if (m_noise.failures <= 0)
        return blockSize; // a clean line: the blocks are as long as they always are
    // The share of bytes the line damages, and for each length the time a byte of data costs:
    // the sends it takes on average, each on the line for its bytes, and a wait for an answer
    // that does not come after each failed one. The length that costs least wins: on a clean
    // line the longest, on a noisy one shorter, down to a few bytes on a very bad one.
    const double damaged = m_noise.failures / (m_noise.wholeBytes + m_noise.failures);
    const qsizetype replyFrame = m_codec.replyFrameLength(2);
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

} // namespace tarvex
