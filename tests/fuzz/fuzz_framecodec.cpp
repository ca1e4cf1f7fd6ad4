// The frame codec on any bytes, in both directions, for both framings: a receiver that drops what
// each decode consumed always makes progress, every frame it finds is exactly the encoding of
// its body, and encoding any body decodes back to it.

#include "brick/protocol/framecodec.h"
#include "fuzzcheck.h"

#include <QString>

#include <algorithm>
#include <cstdint>

using namespace tarvex;

namespace {

/** What must hold of one decode of `buffer`. */
void checkDecoded(const FrameCodec &codec, QByteArrayView buffer, const DecodedFrame &f)
{
    FUZZ_CHECK(f.consumed >= 0 && f.consumed <= buffer.size());
    if (f.isValid()) {
        FUZZ_CHECK(!f.body.isEmpty());
        const qsizetype length = codec.frameLength(f.body.size());
        FUZZ_CHECK(f.consumed >= length);
        FUZZ_CHECK(buffer.sliced(f.consumed - length, length) == codec.encode(f.body));
    } else {
        FUZZ_CHECK(f.body.isEmpty());
        // A damaged frame is dropped at least up to its header, or a receiver would loop on it.
        if (f.error != FrameError::Incomplete)
            FUZZ_CHECK(f.consumed > 0);
    }
}

/** A receiver of requests reads the whole buffer frame by frame and stops where it must wait. */
void readRequests(const FrameCodec &codec, QByteArrayView rest)
{
    while (!rest.isEmpty()) {
        const DecodedFrame f = codec.decodeRequest(rest);
        checkDecoded(codec, rest, f);
        if (f.isValid()) {
            const auto length = FrameCodec::requestPayloadLength(f.opcode(), QByteArrayView(f.body).sliced(1), codec.framing());
            FUZZ_CHECK(length && *length == f.body.size() - 1);
        }
        rest = rest.sliced(f.consumed);
        if (f.error == FrameError::Incomplete)
            break;
    }
}

/** The reply to the request the input's first byte names, `dataLength` bytes long. */
void readReplies(const FrameCodec &codec, quint8 requestOpcode, int dataLength, QByteArrayView rest)
{
    while (!rest.isEmpty()) {
        const DecodedFrame f = codec.decodeReply(rest, requestOpcode, dataLength);
        checkDecoded(codec, rest, f);
        if (f.isValid()) {
            FUZZ_CHECK(FrameCodec::replyMatches(requestOpcode, f.opcode()));
            FUZZ_CHECK(f.body.size() == 1 + dataLength);
        }
        rest = rest.sliced(f.consumed);
        if (f.error == FrameError::Incomplete)
            break;
    }
}

/** A well-formed request body made from the input: its opcode and as many arguments as the rule says. */
QByteArray requestBody(QByteArrayView input, Framing framing)
{
    if (input.isEmpty())
        return {};
    QByteArray body(1, input[0]);
    QByteArrayView rest = input.sliced(1);
    auto take = [&](qsizetype n) {
        for (qsizetype i = 0; i < n; ++i)
            body.append(i < rest.size() ? rest[i] : char(0));
        rest = rest.sliced(std::min(n, rest.size()));
    };
    const quint8 op = quint8(input[0]);
    std::optional<int> length = FrameCodec::requestPayloadLength(op, {}, framing);
    if (!length) {
        // Transfer data: its length field decides the rest; kept short.
        take(2);
        const int n = rest.isEmpty() ? 0 : quint8(rest[0]) % 64;
        body.append(char(n)).append(char(0));
        rest = rest.sliced(std::min<qsizetype>(2, rest.size()));
        length = FrameCodec::requestPayloadLength(op, QByteArrayView(body).sliced(1), framing);
        FUZZ_CHECK(length && *length == 4 + n + 1);
        take(*length - 4);
    } else {
        take(*length);
    }
    return body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzz::bytesOf(data, size);
    for (const Framing framing : {Framing::Rcx, Framing::CyberMaster}) {
        const FrameCodec codec(framing);
        readRequests(codec, input);
        if (input.size() >= 2)
            readReplies(codec, quint8(input[0]), quint8(input[1]) % 200, QByteArrayView(input).sliced(2));

        // Round trips: any reply body, and any request body the length rule allows.
        if (!input.isEmpty()) {
            const QByteArray reply = input.left(300);
            const QByteArray encoded = codec.encode(reply);
            FUZZ_CHECK(encoded.size() == codec.frameLength(reply.size()));
            const DecodedFrame back =
                codec.decodeReply(encoded, FrameCodec::replyOpcode(quint8(reply[0])), int(reply.size() - 1));
            FUZZ_CHECK(back.isValid() && back.body == reply && back.consumed == encoded.size());

            const QByteArray request = requestBody(input, framing);
            const QByteArray frame = codec.encode(request);
            const DecodedFrame got = codec.decodeRequest(frame);
            FUZZ_CHECK(got.isValid() && got.body == request && got.consumed == frame.size());
            // Split anywhere, the front alone is incomplete and nothing of it is dropped but noise.
            const qsizetype cut = quint8(input.back()) % frame.size();
            const DecodedFrame part = codec.decodeRequest(QByteArrayView(frame).first(cut));
            FUZZ_CHECK(part.error == FrameError::Incomplete && part.consumed == 0);
        }
    }
    FUZZ_CHECK(fromHex(hexBytes(input)) == input);
    return 0;
}
