#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

/*
 * The brick's message frames, in both directions.
 *
 * RCX (infrared tower, 2400 baud, 8 data bits, odd parity, 1 stop bit):
 *
 *     55 FF 00   op ~op   a1 ~a1 ... an ~an   cs ~cs
 *     \______/   \____/   \_______________/   \____/
 *      header    opcode     arguments         checksum
 *
 *   - every byte after the header is followed by its complement (x XOR FF);
 *   - cs = (op + a1 + ... + an) mod 256: the header and the complements are not counted;
 *   - a reply has the same shape; its opcode is the complement of the opcode byte received
 *     (toggle bit included), followed by the reply data.
 *
 * Ping and its answer, as the serial tower delivers them to the host (the tower hears its own
 * transmitter, so the request comes back first):
 *
 *     host  -> 55 FF 00 10 EF 10 EF                  alive (10), checksum 10
 *     host  <- 55 FF 00 10 EF 10 EF                  the tower's echo
 *              55 FF 00 EF 10 EF 10                  reply: EF = ~10, checksum EF
 *
 * Poll of variable 3 and its answer (value 0, little-endian):
 *
 *     55 FF 00 12 ED 00 FF 03 FC 15 EA               get value: source 0, number 3; 12+00+03 = 15
 *     55 FF 00 ED 12 00 FF 00 FF ED 12               reply ED, data 00 00, checksum ED
 *
 * The same command sent twice in a row goes out with the toggle bit (08) set the second time,
 * and the reply follows it:
 *
 *     55 FF 00 18 E7 18 E7   ->   55 FF 00 E7 18 E7 18
 *
 * A resend after a lost reply repeats the identical bytes (no toggle), so a brick that did act on
 * the first copy sees a duplicate and does not act again.
 *
 * How long is a request? The opcode's low three bits give the argument count: x0/x6 -> 0, x1/x7
 * -> 1, x2..x5 -> 2..5; the toggle bit does not change it. Exceptions: transfer data (45/4D)
 * carries index(2) length(2) data[length] checksum(1); the bytecode-only tests 85 and 95 carry 6
 * and 7 bytes; the CyberMaster's unlock (A5) carries a 26-byte phrase.
 *
 * CyberMaster (radio tower, same line settings): the header is FE 00 00 FF; the rest is as above.
 *
 *     FE 00 00 FF 10 EF 10 EF                        alive
 *
 * Fast download (an RCX whose ROM runs a fast-download program, typically at 4800 baud): no
 * complement bytes. A request has the one-byte header FF; a reply keeps 55 FF 00. The answer to
 * the unlock alone still carries its opcode's complement (not counted in the checksum):
 *
 *     FF 10 10                                       alive
 *     55 FF 00 EF EF                                 its answer
 *     55 FF 00 5A A5 "Just a bit off the block!" cs  the unlock's answer, cs = 5A + the text
 *
 * Nothing here does I/O: the functions turn bodies into bytes and bytes back into bodies.
 */

namespace tarvex {

/** Which brick's framing a codec speaks. */
enum class Framing : quint8 {
    Rcx,         ///< header 55 FF 00
    CyberMaster, ///< header FE 00 00 FF
    RcxFast,     ///< fast download: requests FF, replies 55 FF 00, no complements
};

/** Why a decode gave no frame. */
enum class FrameError : quint8 {
    None,          ///< a whole frame was decoded
    Incomplete,    ///< the buffer ends inside a header or a frame: wait for more bytes
    BadComplement, ///< a byte was not followed by its complement
    BadChecksum,   ///< the checksum byte does not match the body
};

/** What a decode found: the body (opcode and data, complements removed) and how far it read. */
struct DecodedFrame {
    FrameError error = FrameError::Incomplete;
    /** Opcode followed by arguments or reply data; empty unless error is None. */
    QByteArray body;
    /**
     * Bytes the caller may drop from the front of its buffer: the whole frame when it was
     * decoded, the bytes up to the fault for a bad frame, and bytes that can never start a frame
     * when more are needed.
     */
    qsizetype consumed = 0;

    bool isValid() const { return error == FrameError::None; }
    quint8 opcode() const { return body.isEmpty() ? 0 : quint8(body.at(0)); }
    QByteArray data() const { return body.mid(1); }
};

/**
 * Remembers the last opcode byte sent, to set the toggle bit on a command that repeats the
 * previous one. A resend of the same message must reuse the byte it got, not ask again.
 */
class ToggleState {
public:
    /**
     * The opcode byte to send for `opcode`: with the toggle bit flipped when it equals the byte
     * sent last. `mayToggle` false (messages sent once, without retry) leaves the byte as it is;
     * it still becomes the byte sent last.
     */
    quint8 next(quint8 opcode, bool mayToggle = true);
    quint8 last() const { return m_last; }
    /** Forgets the last byte, as at the start of a new link. */
    void reset() { m_last = 0; }

private:
    quint8 m_last = 0;
};

/** Encodes and decodes frames of one framing. A value type without state. */
class FrameCodec {
public:
    explicit FrameCodec(Framing framing = Framing::Rcx)
        : m_framing(framing)
    {
    }

    Framing framing() const { return m_framing; }
    /** The header of a request. */
    QByteArray header() const;
    /** The header of a reply: the request's, except in the fast framing. */
    QByteArray replyHeader() const;
    /** Whether each byte goes with its complement. */
    bool complements() const { return m_framing != Framing::RcxFast; }

    /** The frame of one message: header, each body byte with its complement, checksum pair. */
    QByteArray encode(QByteArrayView body) const;
    QByteArray encode(quint8 opcode, QByteArrayView arguments) const;
    /** The frame of a reply, as the brick sends it: the same as encode() but in the fast framing. */
    QByteArray encodeReply(quint8 replyOpcode, QByteArrayView data) const;

    /**
     * Decodes the first request in `buffer`, finding its length by the request length rule.
     * Bytes before a header are skipped (and counted in `consumed`).
     */
    DecodedFrame decodeRequest(QByteArrayView buffer) const;

    /**
     * Decodes the reply to a request sent with opcode byte `requestOpcode` carrying
     * `dataLength` bytes of data. Frames with another opcode (the tower's echo of the request,
     * for instance) are skipped over.
     */
    DecodedFrame decodeReply(QByteArrayView buffer, quint8 requestOpcode, int dataLength) const;

    /** 8-bit sum of the body: opcode and arguments, no header, no complements. */
    static quint8 checksum(QByteArrayView body);
    /** The opcode byte that answers `requestOpcode`: its complement. */
    static quint8 replyOpcode(quint8 requestOpcode) { return quint8(~requestOpcode); }
    /**
     * Whether `reply` answers `requestOpcode`: equal to its complement, bit 3 aside (a brick may
     * answer a toggled request with either form).
     */
    static bool replyMatches(quint8 requestOpcode, quint8 reply)
    {
        return (reply & 0xF7) == (quint8(~requestOpcode) & 0xF7);
    }

    /**
     * The number of argument bytes that follow `opcode` in a request, given the bytes after the
     * opcode seen so far (transfer data needs its length field). Empty while that is not known.
     */
    static std::optional<int> requestPayloadLength(quint8 opcode, QByteArrayView argumentsSoFar,
                                                   Framing framing = Framing::Rcx);

    /** The length in bytes of one request frame whose body is `bodyLength` bytes. */
    qsizetype frameLength(qsizetype bodyLength) const
    {
        return header().size() + (complements() ? 2 : 1) * (bodyLength + 1);
    }
    /** The same for a reply frame (the unlock's answer in the fast framing is a byte longer). */
    qsizetype replyFrameLength(qsizetype bodyLength) const
    {
        return replyHeader().size() + (complements() ? 2 : 1) * (bodyLength + 1);
    }

private:
    enum class Expect { Request, Reply };
    DecodedFrame decode(QByteArrayView buffer, Expect expect, quint8 requestOpcode, int dataLength) const;
    DecodedFrame decodeFastRequest(QByteArrayView buffer) const;
    DecodedFrame decodeFastReply(QByteArrayView buffer, quint8 requestOpcode, int dataLength) const;

    Framing m_framing;
};

/** Bytes as "55 FF 00": for logs and test names. */
QString hexBytes(QByteArrayView bytes);
/** Bytes from "55 ff 00" (spaces optional). */
QByteArray fromHex(QStringView text);

} // namespace tarvex
