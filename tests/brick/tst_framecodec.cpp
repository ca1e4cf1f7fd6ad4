/*
 * Tests FrameCodec and ToggleState through table-driven slots, where each _data slot fills QTest
 * columns and its paired slot fetches them row by row. Request bodies must encode to exact RCX or
 * CyberMaster frames and decode back. Replies must be found behind an echoed request or line
 * noise. Damaged and partial buffers must report the right FrameError and a byte count the caller
 * may drop. Repeated opcodes must alternate their toggle bit, and requestPayloadLength must
 * predict argument counts from the opcode.
 */
#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"

#include <QTest>

using namespace tarvex;

// Registering both enums lets them be QTest column types for addColumn and QFETCH.
Q_DECLARE_METATYPE(tarvex::Framing)
Q_DECLARE_METATYPE(tarvex::FrameError)

namespace {
// QByteArray::fromHex skips characters that are not hex digits, so spaces inside these literals do
// not change the bytes.
QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }
} // namespace

class tst_FrameCodec : public QObject {
    Q_OBJECT

private slots:
    void encodeRequest_data();
    void encodeRequest();
    void decodeReply_data();
    void decodeReply();
    void decodeRejects_data();
    void decodeRejects();
    void twoRequestsInOneBuffer();
    void toggle_data();
    void toggle();
    void requestLength_data();
    void requestLength();
};

// Requests as an independent downloader put them on the wire: every one encodes to exactly
// these bytes and decodes back on the brick side.
void tst_FrameCodec::encodeRequest_data()
{
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("frame");
    // Each row is named by its frame hex, so a failing row shows its wire bytes.
    auto row = [](Framing f, const char *body, const char *frame) {
        QTest::newRow(frame) << f << hex(body) << hex(frame);
    };
    const Framing R = Framing::Rcx;
    // Worked layout: after the 55ff00 header, every body byte is followed by its complement (10
    // ef), then comes the checksum and its complement. For 120003 the checksum is 12+00+03 = 15,
    // giving 15 ea; for f705 it is f7+05 = fc, giving fc 03.
    row(R, "10", "55ff0010ef10ef");
    row(R, "18", "55ff0018e718e7");
    row(R, "120003", "552962b85962f7c663fbf1");
    row(R, "f705", "55ff00f70805fafc03");
    row(R, "d20001", "557d60a119dbcb0df2f047");
    row(R, "7100", "55ff00718e00ff718e");
    row(R, "9102", "55ff00916e02fd936c");
    row(R, "3101", "55ff0031ce01fe32cd");
    row(R, "220c22", "5580a7a0e865cb26fa52e7");
    row(R, "b105", "55ff00b14e05fab649");
    row(R, "250000003400", "55efd65c0db7ca564d0c5b0cbde2f54087");
    row(R, "45010014001307020" "7e18714000200008542000500000551" "00c3",
        "55ff0045ba01fe00ff14eb00ff13ec07f802fd07f8e11e877814eb00ff02fd00ff00ff857a42bd00ff05fa00ff00ff05fa51ae00ffc33ce01f");
    row(R, "4500000c00" "0204370743020a0027872181" "e3",
        "55ff0045ba00ff00ff0cf300ff02fd04fb37c807f843bc02fd0af500ff27d8877821de817ee31c17e8");
    row(R, "7500800426" "00", "55ff00758a00ff807f04fb26d900ff1fe0");
    row(R, "150103050 70b", "55ff0015ea01fe03fc05fa07f80bf430cf");
    row(R, "650103050 70b", "55ff00659a01fe03fc05fa07f80bf4807f");
    row(R, "a54c45474fae", "55285f1f01cd8eb9bb735f498f526997b0");
    // CyberMaster frames open with the fe0000ff header instead, and the byte/complement body and
    // checksum are laid out the same way.
    const Framing C = Framing::CyberMaster;
    row(C, "10", "fe0000ff10ef10ef");
    row(C, "a5" "446f20796f7520627974652c207768656e2049206b6e6f636b3f",
        "fe0000ffa55a44bb6f9020df79866f90758a20df629d79867 48b659a2cd320df778868 97659a6e9120df49b620df6b946e916f90639c6b943fc0857a");
}

void tst_FrameCodec::encodeRequest()
{
    QFETCH(Framing, framing);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, frame);
    // The test is a round trip: encode must match the frame byte for byte, and decodeRequest on
    // that frame must give no error, the same body, and consume the whole frame.
    const FrameCodec codec(framing);
    QCOMPARE(hexBytes(codec.encode(body)), hexBytes(frame));
    const DecodedFrame d = codec.decodeRequest(frame);
    QCOMPARE(d.error, FrameError::None);
    QCOMPARE(hexBytes(d.body), hexBytes(body));
    QCOMPARE(d.consumed, frame.size());
}

// Replies as the host reads them: possibly behind the tower's echo of the request.
void tst_FrameCodec::decodeReply_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("consumed");
    // Consumed is always the full buffer size, so each row checks that echo, noise and reply are
    // all taken in one call.
    auto row = [](const char *buffer, int request, int length, const char *body) {
        const QByteArray b = hex(buffer);
        QTest::newRow(buffer) << b << request << length << hex(body) << int(b.size());
    };
    // A reply's first body byte is the complement of the request opcode (ef = ~10), followed by
    // dataLength data bytes.
    row("55ff00ef10ef10", 0x10, 0, "ef");
    row("55ff0010ef10ef" "55ff00ef10ef10", 0x10, 0, "ef");            // echo, then reply
    row("55ff00e718e718", 0x18, 0, "e7");                             // toggled request
    // Request 0x10 also accepts e7, the complement of its toggled form 0x18, so the caller need
    // not know which form was sent.
    row("55ff00e718e718", 0x10, 0, "e7");                             // either toggle form
    // The 11-byte echo of request 12 is passed over, and the reply's two data bytes follow ed.
    row("552962b85962f7c663fbf1" "55ff00ed1200ff00ffed12", 0x12, 2, "ed0000");
    row("55ff00cf3008f720dff708", 0x30, 2, "cf0820");                 // battery 0x2008 mV
    row("55ff00da2500ffda25", 0x25, 1, "da00");
    row("0102" "55ff00ba4500ffba45", 0x45, 1, "ba00");                // line noise before it
    row("55ff00ea1500ff03fc00ff01fe00ff03fc00ff09f6fa05", 0x15, 8, "ea0003000100030009");
    row("fe0000ffef10ef10", 0x10, 0, "ef");
}

void tst_FrameCodec::decodeReply()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, request);
    QFETCH(int, dataLength);
    QFETCH(QByteArray, body);
    QFETCH(int, consumed);
    // The framing is chosen from the first byte: only an fe start means CyberMaster. Rows with
    // noise before an RCX frame therefore still decode as RCX.
    const Framing framing = buffer.startsWith('\xfe') ? Framing::CyberMaster : Framing::Rcx;
    const DecodedFrame d = FrameCodec(framing).decodeReply(buffer, quint8(request), dataLength);
    QCOMPARE(d.error, FrameError::None);
    QCOMPARE(hexBytes(d.body), hexBytes(body));
    QCOMPARE(d.consumed, qsizetype(consumed));
}

// Damaged and partial input: the error, and how much of the buffer the caller may drop.
void tst_FrameCodec::decodeRejects_data()
{
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<FrameError>("error");
    QTest::addColumn<int>("consumed");
    auto row = [](bool reply, const char *name, const char *buffer, FrameError e, int consumed) {
        QTest::newRow(name) << reply << hex(buffer) << e << consumed;
    };
    // After a bad complement or checksum, only the 3 header bytes are dropped, so a later frame
    // inside the damaged bytes can still be found.
    row(false, "complement of opcode wrong 55ff0010ee10ef", "55ff0010ee10ef", FrameError::BadComplement, 3);
    row(false, "complement of argument wrong 55ff0012ed00fe03fc15ea", "55ff0012ed00fe03fc15ea",
        FrameError::BadComplement, 3);
    row(false, "checksum wrong 55ff0012ed00ff03fc16e9", "55ff0012ed00ff03fc16e9", FrameError::BadChecksum, 3);
    row(false, "complement of checksum wrong 55ff0010ef10ee", "55ff0010ef10ee", FrameError::BadComplement, 3);
    // For Incomplete, 0 means keep everything and wait for more bytes.
    row(false, "partial header 55ff", "55ff", FrameError::Incomplete, 0);
    // The leading 01 02 are dropped but the lone 55 is kept, because it may begin a header.
    row(false, "noise then partial header 010255", "010255", FrameError::Incomplete, 2);
    row(false, "noise only 0102", "0102", FrameError::Incomplete, 2);
    row(false, "partial frame 55ff0012ed00", "55ff0012ed00", FrameError::Incomplete, 0);
    // A transfer's frame length depends on its length arguments, so a frame cut before them cannot
    // be sized yet.
    row(false, "transfer without its length 55ff0045ba01fe00ff", "55ff0045ba01fe00ff", FrameError::Incomplete, 0);
    // The echoed request is consumed (7 bytes) even though no reply follows it yet.
    row(true, "echo only 55ff0010ef10ef", "55ff0010ef10ef", FrameError::Incomplete, 7);
    row(true, "echo then partial reply 55ff0010ef10ef55ff00ef", "55ff0010ef10ef55ff00ef", FrameError::Incomplete, 7);
    row(true, "reply checksum wrong 55ff00ef10ee11", "55ff00ef10ee11", FrameError::BadChecksum, 3);
    // A complete frame that answers a different request is dropped whole (11 bytes), and the
    // decoder keeps waiting for the right reply.
    row(true, "reply to another request 55ff00ed1200ff00ffed12", "55ff00ed1200ff00ffed12", FrameError::Incomplete,
        11);
}

void tst_FrameCodec::decodeRejects()
{
    QFETCH(bool, reply);
    QFETCH(QByteArray, buffer);
    QFETCH(FrameError, error);
    QFETCH(int, consumed);
    // Every row is an RCX frame read with the default-constructed codec.
    const FrameCodec codec;
    // Replies are decoded as the answer to opcode 0x10 with no data bytes.
    const DecodedFrame d = reply ? codec.decodeReply(buffer, 0x10, 0) : codec.decodeRequest(buffer);
    QCOMPARE(d.error, error);
    // On every error the body stays empty; only consumed tells the caller what to discard.
    QVERIFY(d.body.isEmpty());
    QCOMPARE(d.consumed, qsizetype(consumed));
}

void tst_FrameCodec::twoRequestsInOneBuffer()
{
    const FrameCodec codec;
    const QByteArray buffer = hex("55ff0050af50af" "55ff0040bf40bf");
    const DecodedFrame first = codec.decodeRequest(buffer);
    QCOMPARE(first.opcode(), quint8(0x50));
    // Slicing at first.consumed lands exactly on the second header.
    const DecodedFrame second = codec.decodeRequest(QByteArrayView(buffer).sliced(first.consumed));
    QCOMPARE(second.opcode(), quint8(0x40));
    // The two consumed counts add up to the buffer size, so no byte is skipped or read twice.
    QCOMPARE(first.consumed + second.consumed, buffer.size());
}

void tst_FrameCodec::toggle_data()
{
    QTest::addColumn<QByteArray>("opcodes");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("first message never toggled") << hex("10") << hex("10");
    // When an opcode repeats the previous one, the 0x08 bit flips relative to the last sent form:
    // 45, then 4d, then back to 45.
    QTest::newRow("repeat alternates 45 4d 45") << hex("454545") << hex("454d45");
    // The final 10 follows a 12, so it is not a repeat and goes out plain.
    QTest::newRow("another opcode between") << hex("10121210") << hex("10121a10");
    QTest::newRow("ping then raw ping") << hex("1010") << hex("1018");
}

void tst_FrameCodec::toggle()
{
    QFETCH(QByteArray, opcodes);
    QFETCH(QByteArray, sent);
    ToggleState state;
    QByteArray out;
    // Each opcode goes through the same state, so the output shows the toggle history of the whole
    // sequence.
    for (const char op : std::as_const(opcodes))
        out.append(char(state.next(quint8(op))));
    QCOMPARE(hexBytes(out), hexBytes(sent));
    // A message sent once, without retry, is never toggled but still counts as the last one.
    ToggleState once;
    QCOMPARE(once.next(0xF7, false), quint8(0xF7));
    QCOMPARE(once.next(0xF7, false), quint8(0xF7));
    // The third call toggles because the last message was F7: FF is F7 with 0x08 set.
    QCOMPARE(once.next(0xF7), quint8(0xFF));
}

void tst_FrameCodec::requestLength_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("args");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<int>("length"); // -1: not known yet
    const Framing R = Framing::Rcx;
    // For these opcodes the count follows the low three bits (x0 gives 0 up to x5 gives 5). The
    // toggle bit does not change it, which is why 0x1B still gives 3.
    QTest::newRow("x0 alive") << 0x10 << QByteArray() << R << 0;
    QTest::newRow("x1 start task") << 0x71 << QByteArray() << R << 1;
    QTest::newRow("x2 get value") << 0x12 << QByteArray() << R << 2;
    QTest::newRow("x3 set power, toggled") << 0x1B << QByteArray() << R << 3;
    QTest::newRow("x4 set variable") << 0x14 << QByteArray() << R << 4;
    QTest::newRow("x5 begin task") << 0x25 << QByteArray() << R << 5;
    // x6 and x7 do not follow that pattern: F6 takes no bytes and F7 takes one.
    QTest::newRow("x6 return") << 0xF6 << QByteArray() << R << 0;
    QTest::newRow("x7 set message") << 0xF7 << QByteArray() << R << 1;
    QTest::newRow("85 test near") << 0x85 << QByteArray() << R << 6;
    QTest::newRow("95 test far") << 0x95 << QByteArray() << R << 7;
    // A transfer is sized by its data length in argument bytes 2 and 3, so two argument bytes are
    // not enough yet.
    QTest::newRow("transfer, length unknown") << 0x45 << hex("0100") << R << -1;
    QTest::newRow("transfer 0 bytes") << 0x45 << hex("00000000") << R << 5;
    // Arguments 0100c800 carry a length of 0x00c8 = 200. The 4 argument bytes plus 200 data bytes
    // plus a checksum byte give 205, and an empty transfer gives 5.
    QTest::newRow("transfer 200 bytes, toggled") << 0x4D << hex("0100c800") << R << 205;
    QTest::newRow("unlock RCX") << 0xA5 << QByteArray() << R << 5;
    // The same unlock opcode expects 5 bytes on RCX but 26 on CyberMaster, matching the argument
    // bytes after a5 in the encodeRequest rows.
    QTest::newRow("unlock CyberMaster") << 0xA5 << QByteArray() << Framing::CyberMaster << 26;
}

void tst_FrameCodec::requestLength()
{
    QFETCH(int, opcode);
    QFETCH(QByteArray, args);
    QFETCH(Framing, framing);
    QFETCH(int, length);
    const std::optional<int> got = FrameCodec::requestPayloadLength(quint8(opcode), args, framing);
    // An unknown length (nullopt) is mapped to -1 so it compares with the column.
    QCOMPARE(got.value_or(-1), length);
}

// Runs the slots under a QCoreApplication. The .moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_GUILESS_MAIN(tst_FrameCodec)
#include "tst_framecodec.moc"
