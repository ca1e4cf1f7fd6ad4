/*
 * Builds and parses the brick's message frames for the three framings. encode() puts a body after
 * the framing's header, pairs each byte with its complement when complements() is true, and ends
 * with the 8-bit sum. decodeRequest() and decodeReply() hand complemented framings to decode() and
 * the others to the fast decoders. Each decoder scans the buffer for a header, reports Incomplete
 * when it needs more bytes, and sets `consumed` to what the caller may drop before the next try.
 * requestPayloadLength() serves both the request decoders and the bytecode disassembler.
 * ToggleState holds the only state here: the last opcode byte sent.
 */
#include "brick/protocol/framecodec.h"

#include "brick/protocol/opcodes.h"

#include <QString>
#include <QStringList>

namespace tarvex {

namespace {

const QByteArray &rcxHeader()
{
    // The explicit length is needed because the literal contains a zero byte, which would
    // otherwise end the string early.
    static const QByteArray h("\x55\xFF\x00", 3);
    return h;
}

const QByteArray &cyberMasterHeader()
{
    static const QByteArray h("\xFE\x00\x00\xFF", 4);
    return h;
}

/** How many trailing bytes of `buffer` could be the start of `header`. */
qsizetype partialHeaderAtEnd(QByteArrayView buffer, const QByteArray &header)
{
    // Tries the longest overlap first, stopping one byte short of the whole header, because a
    // whole header would already have been found by indexOf. For example, a buffer ending in 55 FF
    // with the Rcx header gives 2, so those two bytes are kept.
    for (qsizetype keep = std::min<qsizetype>(header.size() - 1, buffer.size()); keep > 0; --keep) {
        if (buffer.last(keep) == QByteArrayView(header).first(keep))
            return keep;
    }
    return 0;
}

} // namespace

quint8 ToggleState::next(quint8 opcode, bool mayToggle)
{
    // For example, sending 0x10 three times gives 0x10, then 0x18, then 0x10 again, because the
    // third call compares against 0x18.
    const quint8 sent = (mayToggle && opcode == m_last) ? quint8(opcode ^ kToggleBit) : opcode;
    m_last = sent;
    return sent;
}

QByteArray FrameCodec::header() const
{
    switch (m_framing) {
    case Framing::CyberMaster:
        return cyberMasterHeader();
    case Framing::RcxFast:
        return QByteArray(1, '\xFF');
    default:
        return rcxHeader();
    }
}

QByteArray FrameCodec::replyHeader() const
{
    // In the fast framing requests start with the single byte FF but replies keep the full
    // three-byte header.
    return m_framing == Framing::RcxFast ? rcxHeader() : header();
}

namespace {
/** Whether `replyOpcode` answers the unlock (A5, or its twin AD). */
bool isUnlockReply(quint8 replyOpcode)
{
    // Masking bit 3 lets the reply to a toggled unlock match as well as the reply to a plain one.
    return (replyOpcode & 0xF7) == (quint8(~opcode::Unlock) & 0xF7);
}
} // namespace

quint8 FrameCodec::checksum(QByteArrayView body)
{
    // Plain 8-bit sum, no initial value, no final XOR; the header is not part of it.
    quint8 sum = 0;
    // The sum wraps modulo 256; an empty body sums to 0.
    for (const char b : body)
        sum = quint8(sum + quint8(b));
    return sum;
}

QByteArray FrameCodec::encode(QByteArrayView body) const
{
    // The fast framing sends the header, the raw body and one checksum byte.
    if (!complements()) {
        QByteArray out = header();
        out.append(body.data(), body.size());
        out.append(char(checksum(body)));
        return out;
    }
    QByteArray out = header();
    out.reserve(frameLength(body.size()));
    auto put = [&out](quint8 b) {
        out.append(char(b));
        out.append(char(quint8(~b)));
    };
    for (const char b : body)
        put(quint8(b));
    put(checksum(body));
    return out;
}

// The argument bytes are not checked against the request length rule here.
QByteArray FrameCodec::encode(quint8 opcode, QByteArrayView arguments) const
{
    QByteArray body;
    body.reserve(arguments.size() + 1);
    body.append(char(opcode));
    body.append(arguments.data(), arguments.size());
    return encode(body);
}

QByteArray FrameCodec::encodeReply(quint8 replyOpcode, QByteArrayView data) const
{
    // With complements, a reply frame has the same shape as a request frame.
    if (complements())
        return encode(replyOpcode, data);
    QByteArray out = replyHeader();
    out.append(char(replyOpcode));
    if (isUnlockReply(replyOpcode))
        out.append(char(quint8(~replyOpcode)));
    out.append(data.data(), data.size());
    // Adding the opcode to the data's sum equals the checksum of opcode plus data; the unlock's
    // complement byte is not counted.
    out.append(char(quint8(replyOpcode + checksum(data))));
    return out;
}

std::optional<int> FrameCodec::requestPayloadLength(quint8 opcode, QByteArrayView argumentsSoFar, Framing framing)
{
    // Clearing the toggle bit lets both forms of transfer data and unlock match. The two tests are
    // compared exactly.
    const quint8 base = opcode & quint8(~kToggleBit);
    if (base == opcode::TransferData) {
        // index(2) length(2) data[length] block checksum(1)
        if (argumentsSoFar.size() < 4)
            return std::nullopt;
        // For example, a length field of 10 00 gives 4 + 16 + 1 = 21 argument bytes.
        const int length = quint8(argumentsSoFar[2]) | (quint8(argumentsSoFar[3]) << 8);
        return 4 + length + 1;
    }
    if (opcode == opcode::TestNear)
        return 6; // condition(5) + offset(1)
    if (opcode == opcode::TestFar)
        return 7; // condition(5) + offset(2)
    if (base == opcode::Unlock && framing == Framing::CyberMaster)
        return kCyberMasterUnlockLength;
    // The toggle bit lies outside the low three bits, so it never changes the count.
    switch (opcode & 0x07) {
    case 0:
    case 6:
        return 0;
    case 7:
        return 1;
    default:
        return opcode & 0x07;
    }
}

DecodedFrame FrameCodec::decodeRequest(QByteArrayView buffer) const
{
    if (!complements())
        return decodeFastRequest(buffer);
    return decode(buffer, Expect::Request, 0, 0);
}

DecodedFrame FrameCodec::decodeReply(QByteArrayView buffer, quint8 requestOpcode, int dataLength) const
{
    if (!complements())
        return decodeFastReply(buffer, requestOpcode, dataLength);
    return decode(buffer, Expect::Reply, requestOpcode, dataLength);
}

DecodedFrame FrameCodec::decodeFastRequest(QByteArrayView buffer) const
{
    // FF op args cs. Without complements nothing but the checksum tells a frame from noise, so a
    // frame that fails it is given up just past its FF, where the search goes on.
    const qsizetype start = buffer.indexOf('\xFF');
    // Without any FF, no byte can start a frame, so all of them may be dropped.
    if (start < 0)
        return {FrameError::Incomplete, {}, buffer.size()};
    const DecodedFrame incomplete{FrameError::Incomplete, {}, start};
    if (buffer.size() < start + 2)
        return incomplete;
    const quint8 op = quint8(buffer[start + 1]);
    std::optional<int> length;
    // The loop offers the length rule one more argument byte at a time until it can answer; only
    // transfer data needs any. If the buffer runs out first, the frame is Incomplete and the FF is
    // kept.
    for (qsizetype have = 0;; ++have) {
        length = requestPayloadLength(op, buffer.sliced(start + 2, std::min(have, buffer.size() - start - 2)), m_framing);
        if (length)
            break;
        if (start + 2 + have >= buffer.size())
            return incomplete;
    }
    const qsizetype end = start + 2 + *length + 1;
    if (buffer.size() < end)
        return incomplete;
    const QByteArray body = buffer.sliced(start + 1, 1 + *length).toByteArray();
    // The checksum byte covers the opcode and arguments, which is the body returned.
    if (quint8(buffer[end - 1]) != checksum(body))
        return {FrameError::BadChecksum, {}, start + 1};
    return {FrameError::None, body, end};
}

DecodedFrame FrameCodec::decodeFastReply(QByteArrayView buffer, quint8 requestOpcode, int dataLength) const
{
    // 55 FF 00 rop [~rop for the unlock] data cs, cs = rop + data. A header whose opcode does
    // not answer the request is stepped over; one that does but fails its checksum is a damaged
    // reply.
    const QByteArray head = replyHeader();
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = buffer.indexOf(head, from);
        // Keeps any tail that could still grow into the reply header.
        if (start < 0)
            return {FrameError::Incomplete, {}, buffer.size() - partialHeaderAtEnd(buffer.sliced(from), head)};
        const qsizetype bodyStart = start + head.size();
        const DecodedFrame incomplete{FrameError::Incomplete, {}, start};
        if (buffer.size() < bodyStart + 1)
            return incomplete;
        const quint8 op = quint8(buffer[bodyStart]);
        // A header followed by an opcode that does not answer the request is passed over from its
        // next byte.
        if (!replyMatches(requestOpcode, op)) {
            from = start + 1;
            continue;
        }
        const qsizetype data = bodyStart + (isUnlockReply(op) ? 2 : 1);
        // The caller supplies dataLength. For example, the reply to alive, 55 FF 00 EF EF with
        // dataLength 0, has its opcode at 3, its data at 4 and ends at 5.
        const qsizetype end = data + dataLength + 1;
        if (buffer.size() < end)
            return incomplete;
        if (isUnlockReply(op) && quint8(buffer[bodyStart + 1]) != quint8(~op))
            return {FrameError::BadComplement, {}, bodyStart};
        QByteArray body(1, char(op));
        body += buffer.sliced(data, dataLength).toByteArray();
        if (quint8(buffer[end - 1]) != checksum(body))
            return {FrameError::BadChecksum, {}, bodyStart};
        return {FrameError::None, body, end};
    }
}

DecodedFrame FrameCodec::decode(QByteArrayView buffer, Expect expect, quint8 requestOpcode, int dataLength) const
{
    const QByteArray head = header();
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = buffer.indexOf(head, from);
        // The search starts at `from`, which grows past headers that are not the wanted frame.
        if (start < 0) {
            // Nothing that starts a frame: drop all but what may be the start of a header.
            DecodedFrame r;
            r.error = FrameError::Incomplete;
            r.consumed = buffer.size() - partialHeaderAtEnd(buffer.sliced(from), head);
            return r;
        }
        const qsizetype bodyStart = start + head.size();
        DecodedFrame incomplete;
        incomplete.error = FrameError::Incomplete;
        incomplete.consumed = start;
        auto fault = [&](FrameError error) {
            // Resume the search right after this header: a byte lost inside this frame may
            // have left the next frame's header within what looked like its body.
            DecodedFrame r;
            r.error = error;
            r.consumed = bodyStart;
            return r;
        };

        // Reading on needs at least the opcode and its complement.
        if (buffer.size() < bodyStart + 2)
            return incomplete;
        const quint8 op = quint8(buffer[bodyStart]);
        const bool opComplemented = quint8(buffer[bodyStart + 1]) == quint8(~op);

        bool isEcho = false;
        // While waiting for a reply, a complemented frame that answers the request is decoded. One
        // equal to the request itself is the echo. Any other is passed over from its next byte.
        // Requests never skip here.
        if (expect == Expect::Reply && !(opComplemented && replyMatches(requestOpcode, op))) {
            if (opComplemented && op == requestOpcode) {
                // The tower's echo of our own request: step over it whole, so that no byte
                // pattern inside it can pass for the reply.
                isEcho = true;
            } else {
                from = start + 1;
                continue;
            }
        }
        if (!opComplemented)
            return fault(FrameError::BadComplement);
        // Returning nothing for an echo makes the caller search again from the byte after its
        // header.
        auto failAt = [&](FrameError error) -> std::optional<DecodedFrame> {
            if (isEcho)
                return std::nullopt; // a damaged echo says nothing about the reply
            return fault(error);
        };

        QByteArray body;
        body.append(char(op));
        qsizetype pos = bodyStart + 2;
        std::optional<int> length;
        bool damagedEcho = false;
        // A reply's length comes from the caller. For a request or an echo, the length rule is
        // asked again after each byte, since transfer data only knows its length once its length
        // field is in.
        if (expect == Expect::Reply && !isEcho)
            length = dataLength;
        for (;;) {
            if (!length) {
                length = requestPayloadLength(op, QByteArrayView(body).sliced(1), m_framing);
                if (!length && buffer.size() < pos + 2)
                    return incomplete;
            }
            if (length && body.size() - 1 >= *length)
                break;
            if (buffer.size() < pos + 2)
                return incomplete;
            const quint8 b = quint8(buffer[pos]);
            if (quint8(buffer[pos + 1]) != quint8(~b)) {
                if (auto r = failAt(FrameError::BadComplement))
                    return *r;
                damagedEcho = true;
                break;
            }
            body.append(char(b));
            pos += 2;
        }
        if (damagedEcho) {
            from = start + 1;
            continue;
        }
        if (buffer.size() < pos + 2)
            return incomplete;
        const quint8 cs = quint8(buffer[pos]);
        // The complement is checked before the sum, so a broken pair reports BadComplement even if
        // the sum would also fail.
        const FrameError error = quint8(buffer[pos + 1]) != quint8(~cs) ? FrameError::BadComplement
            : cs != checksum(body)                                    ? FrameError::BadChecksum
                                                                      : FrameError::None;
        if (error != FrameError::None) {
            if (auto r = failAt(error))
                return *r;
            from = start + 1;
            continue;
        }
        pos += 2;

        // For example, with request 10, the echo 55 FF 00 10 EF 10 EF ends at 7, the search
        // resumes there, and the reply 55 FF 00 EF 10 EF 10 then returns with consumed 14. The
        // echo is dropped along with the reply.
        if (isEcho) {
            from = pos;
            continue;
        }
        DecodedFrame r;
        r.error = FrameError::None;
        r.body = std::move(body);
        r.consumed = pos;
        return r;
    }
}

QString hexBytes(QByteArrayView bytes)
{
    QStringList parts;
    parts.reserve(bytes.size());
    for (const char b : bytes)
        parts << QStringLiteral("%1").arg(quint8(b), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u' ');
}

QByteArray fromHex(QStringView text)
{
    // QByteArray::fromHex skips characters that are not hex digits, which is why the spaces may be
    // left in.
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace tarvex
