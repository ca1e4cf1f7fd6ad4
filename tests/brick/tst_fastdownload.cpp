// The fast firmware download at both ends: how the brick tells a fast-download program from a
// firmware, the fast framing, the brick's fast line (on a hand-moved clock where it is timed),
// and whole downloads through a pseudo-terminal, by our control and by nqc.

#include "brick/fastload/fastloader.h"
#include "brick/host/blockdownload.h"
#include "brick/host/hostspirit.h"
#include "brick/protocol/framecodec.h"
#include "brick/protocol/imageentry.h"
#include "brick/protocol/opcodes.h"
#include "brick/transport/serialtransport.h"
#include "brick/virtual/ptybrickserver.h"
#include "brick/virtual/virtualbrick.h"
#include "link/brickcodes.h"
#include "ptyclient.h"
#include "servedbrick.h"
#include "srecords.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace tarvex;

namespace {

const QByteArray kKey = QByteArray::fromHex("010305070b");
const QByteArray kUnlockKey = QByteArray::fromHex("4c45474fae");

/** H8/300 code from hex, with the ROM's phrase after it (the ROM wants it in every image). */
QByteArray code(const char *hex)
{
    return QByteArray::fromHex(hex) + VirtualBrick::kKnockPhrase;
}

/** The frames that download `image` as firmware at 0x8000 in one block and unlock it. */
QList<QByteArray> firmwareRequests(const FrameCodec &codec, const QByteArray &image)
{
    QByteArray begin = QByteArray::fromHex("0080");
    quint16 sum = 0;
    for (const char b : image)
        sum = quint16(sum + quint8(b));
    begin += char(sum & 0xFF);
    begin += char(sum >> 8);
    begin += '\0';
    QList<QByteArray> frames{codec.encode(opcode::DeleteFirmware, kKey), codec.encode(opcode::BeginFirmware, begin)};
    // Blocks of at most 200 bytes, the last one numbered 0.
    int index = 1;
    for (qsizetype off = 0; off < image.size(); off += 200, ++index) {
        const QByteArray block = image.mid(off, 200);
        const bool last = off + 200 >= image.size();
        QByteArray a;
        a += char(last ? 0 : index);
        a += '\0';
        a += char(block.size() & 0xFF);
        a += char(block.size() >> 8);
        a += block;
        a += char(FrameCodec::checksum(block));
        frames << codec.encode(quint8(index % 2 ? opcode::TransferData : opcode::TransferData | kToggleBit), a);
    }
    frames << codec.encode(opcode::Unlock, kUnlockKey);
    return frames;
}

/** A firmware image the brick takes (the test S-records' pattern). */
QByteArray firmwareBytes(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    image.replace(64, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    return image;
}

/** An RCX as it is served on a pseudo-terminal here: unpaced, following the fast line or not. */
VirtualBrick::Options servedRcx(bool followsFastLine = true)
{
    return VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::RealTime, 1, true, RcxFirmware::V328,
                                 followsFastLine};
}

using Client = test::PtyClient;

} // namespace

class tst_FastDownload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recogniser_data();
    void recogniser();
    void zeroRunGuard_data();
    void zeroRunGuard();
    void fastFraming();
    void brickFastLine();
    void fastLinePacedOnHandMovedClock();
    void ourFastDownloadEndToEnd_data();
    void ourFastDownloadEndToEnd();
    void nqcFirmfast();

private:
    QTemporaryDir m_dir;
    QString m_firmwareFile;
};

void tst_FastDownload::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_firmwareFile = m_dir.filePath(QStringLiteral("fw.srec"));
    QFile f(m_firmwareFile);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(test::firmwareFile(2000));
}

void tst_FastDownload::recogniser_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("parity");

    const int fast = int(ImageEntry::Kind::FastLoader);
    const int rom = int(ImageEntry::Kind::ReturnsToRom);
    const int firmware = int(ImageEntry::Kind::Firmware);
    QTest::newRow("our program") << fastLoaderImage() << fast << kFastLoaderBaud << false;
    // mov.b #rate, r6l; mov.b r6l, @0xd9:8; sub.b r6l, r6l; mov.b r6l, @0xef51; rts
    for (const auto &[value, baud] : {std::pair{"cf", 2400}, {"67", 4800}, {"33", 9600}, {"19", 19200}, {"0c", 38400}}) {
        QTest::addRow("%d baud, parity kept", baud)
            << code(QByteArray("fe") + value + "3ed9" "18ee" "6a8eef51" "5470") << fast << baud << true;
    }
    // The same at 4800 with the parity bit cleared (bclr #5, @0xd8:8), and set again through a
    // register (mov.b @0xd8:8, r6l; or.b #0x30, r6l; mov.b r6l, @0xd8:8).
    QTest::newRow("parity cleared") << code("fe673ed9" "7fd87250" "18ee6a8eef51" "5470") << fast << 4800 << false;
    QTest::newRow("parity set by register") << code("fe673ed9" "2ed8ce303ed8" "18ee6a8eef51" "5470") << fast << 4800 << true;
    QTest::newRow("ROM calls and a word store first")
        << code("7906000f6b86ee80" "7906ee646df6" "7906ee745e003b9a0b87" "fe673ed9" "79060000" "6b86ef50" "5470")
        << fast << 4800 << true;
    // Look-alikes.
    QTest::newRow("rate set, complements kept") << code("fe673ed9" "5470") << rom << 0 << true;
    QTest::newRow("complement flag set to 1") << code("fe673ed9" "fe016a8eef51" "5470") << rom << 0 << true;
    QTest::newRow("a rate the line does not have") << code("fe643ed9" "18ee6a8eef51" "5470") << rom << 0 << true;
    QTest::newRow("rate from a register not known") << code("5e003b9a" "3ed9" "18ee6a8eef51" "5470") << rom << 0 << true;
    QTest::newRow("returns at once") << code("5470") << rom << 0 << true;
    QTest::newRow("branches instead of returning") << code("fe673ed9" "18ee6a8eef51" "40fe") << firmware << 0 << true;
    QTest::newRow("calls into its own code") << code("5e008010" "fe673ed9" "18ee6a8eef51" "5470") << firmware << 0 << true;
    QTest::newRow("nothing but nops") << QByteArray(400, '\0') << firmware << 0 << true;
    QTest::newRow("a test firmware") << firmwareBytes(2000) << firmware << 0 << true;
    QTest::newRow("ends inside an instruction") << QByteArray::fromHex("fe673e") << firmware << 0 << true;
}

void tst_FastDownload::recogniser()
{
    QFETCH(QByteArray, image);
    QFETCH(int, kind);
    QFETCH(int, baud);
    QFETCH(bool, parity);
    const ImageEntry e = examineImageEntry(image);
    QVERIFY2(int(e.kind) == kind, qPrintable(e.why));
    if (e.kind == ImageEntry::Kind::FastLoader) {
        QCOMPARE(e.line.baud, baud);
        QCOMPARE(e.line.parity, parity);
        QVERIFY(!e.line.complements);
    }
}

void tst_FastDownload::zeroRunGuard_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    const QByteArray ones(200, '\x11');
    const QByteArray zeros(100, '\0');
    QTest::newRow("no zeros") << ones << 0 << 200 << 200;
    QTest::newRow("a short run stays") << ones.left(50) + zeros.left(BlockDownload::kFastZeroRun) + ones << 0 << 200 << 200;
    QTest::newRow("ends before a long run") << ones.left(50) + zeros + ones << 0 << 200 << 50;
    QTest::newRow("starts with a long run") << zeros + ones << 0 << 200 << BlockDownload::kFastZeroRun;
    QTest::newRow("inside a long run") << ones.left(10) + zeros + ones << 10 + BlockDownload::kFastZeroRun << 200
                                       << BlockDownload::kFastZeroRun;
    QTest::newRow("the block's end cuts a long run short") << ones.left(190) + zeros << 0 << 200 << 200;
    QTest::newRow("a long run at the block's end") << ones.left(170) + zeros << 0 << 200 << 170;
    QTest::newRow("the image's last bytes") << ones.left(20) << 0 << 200 << 20;
}

void tst_FastDownload::zeroRunGuard()
{
    QFETCH(QByteArray, data);
    QFETCH(int, offset);
    QFETCH(int, length);
    QFETCH(int, expected);
    QCOMPARE(BlockDownload::zeroGuardedLength(data, offset, length), expected);
}

void tst_FastDownload::fastFraming()
{
    const FrameCodec fast(Framing::RcxFast);
    // Requests: FF, the body, its sum; no complements.
    QCOMPARE(fast.encode(opcode::Alive, {}).toHex(' '), QByteArray("ff 10 10"));
    const QByteArray versions = fast.encode(opcode::GetVersions, kKey);
    QCOMPARE(versions.toHex(' '), QByteArray("ff 15 01 03 05 07 0b 30"));
    const DecodedFrame request = fast.decodeRequest(QByteArray::fromHex("1000") + versions);
    QVERIFY(request.isValid());
    QCOMPARE(request.body, QByteArray::fromHex("15010305070b"));
    // Replies keep the three-byte header; the unlock's keeps its opcode's complement too.
    const QByteArray alive = fast.encodeReply(0xEF, {});
    QCOMPARE(alive.toHex(' '), QByteArray("55 ff 00 ef ef"));
    QVERIFY(fast.decodeReply(versions + alive, 0x10, 0).isValid());
    const QByteArray unlock = fast.encodeReply(0x5A, VirtualBrick::kUnlockReply);
    QCOMPARE(unlock.left(5).toHex(' '), QByteArray("55 ff 00 5a a5"));
    const DecodedFrame u = fast.decodeReply(unlock, opcode::Unlock, kUnlockReplyLength);
    QVERIFY(u.isValid());
    QCOMPARE(u.data(), VirtualBrick::kUnlockReply);
    // A damaged checksum is a damaged reply, not a reply.
    QByteArray bad = alive;
    bad[4] = char(0xEE);
    QCOMPARE(fast.decodeReply(bad, 0x10, 0).error, FrameError::BadChecksum);
}

void tst_FastDownload::brickFastLine()
{
    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 1, false});
    brick.machine().setFirmwareInstalled(false);
    const FrameCodec normal(Framing::Rcx);
    const FrameCodec fast(Framing::RcxFast);
    const auto send = [&](const QList<QByteArray> &frames) {
        QByteArray out;
        for (const QByteArray &f : frames)
            out = brick.receiveFromHost(f);
        return out; // the answer to the last one
    };

    // Our program, downloaded and unlocked in the normal framing, is answered in it.
    QByteArray answer = send(firmwareRequests(normal, fastLoaderImage()));
    QCOMPARE(answer, normal.encode(quint8(~opcode::Unlock), VirtualBrick::kUnlockReply));
    QCOMPARE(brick.line(), (BrickLineSetting{kFastLoaderBaud, false, false}));

    // From now on: fast requests, fast replies; the ROM runs no firmware.
    QCOMPARE(send({normal.encode(opcode::Alive, {})}), QByteArray());
    answer = send({fast.encode(opcode::GetVersions, kKey)});
    QCOMPARE(answer, fast.encodeReply(quint8(~opcode::GetVersions), QByteArray::fromHex("0003000100000000")));
    QVERIFY(!brick.snapshot().firmwareInstalled);

    // The real firmware, sent fast: its unlock is still answered fast, then the line is normal.
    answer = send(firmwareRequests(fast, firmwareBytes(900)));
    QCOMPARE(answer, fast.encodeReply(quint8(~opcode::Unlock), VirtualBrick::kUnlockReply));
    QCOMPARE(brick.line(), BrickLineSetting{});
    QVERIFY(brick.snapshot().firmwareInstalled);
    QCOMPARE(send({normal.encode(opcode::Alive, {})}), normal.encode(quint8(~opcode::Alive), {}));

    // Switched off and on, the ROM's own line is back.
    brick.machine().setFirmwareInstalled(false);
    send(firmwareRequests(normal, fastLoaderImage()));
    QVERIFY(!brick.line().complements);
    brick.machine().setPoweredOn(false);
    brick.machine().setPoweredOn(true);
    QCOMPARE(brick.line(), BrickLineSetting{});
    QCOMPARE(send({normal.encode(opcode::Alive, {})}), normal.encode(quint8(~opcode::Alive), {}));
}

void tst_FastDownload::fastLinePacedOnHandMovedClock()
{
    VirtualBrick brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 1, true});
    brick.machine().setFirmwareInstalled(false);
    const FrameCodec normal(Framing::Rcx);
    for (const QByteArray &f : firmwareRequests(normal, fastLoaderImage()))
        brick.receiveFromHost(f);
    PtyBrickServer server(brick);
    server.setLinePacing(2400);
    // 10 bits a byte (no parity) at twice the ROM's rate.
    QCOMPARE(server.byteTime(), std::chrono::nanoseconds(2'083'333));
    PtyBrickServer::TimePoint now{std::chrono::hours(1)};
    server.setClock([&now] { return now; });
    QVERIFY2(server.open(), qPrintable(server.errorString()));

    const QByteArray ping = FrameCodec(Framing::RcxFast).encode(opcode::Alive, {});
    const QByteArray reply = FrameCodec(Framing::RcxFast).encodeReply(quint8(~opcode::Alive), {});
    {
        Client client(server.devicePath());
        QVERIFY(client.setRate(B4800));
        QVERIFY(client.write(ping));
        const PtyBrickServer::TimePoint written = now;
        QVERIFY(server.serveFor(std::chrono::milliseconds(5000)));
        // After the request's three byte times its echo is back; the answer's five follow.
        const auto at = [&](int byteTimes) {
            now = written + byteTimes * server.byteTime();
            return server.serveFor(std::chrono::milliseconds(0));
        };
        QVERIFY(at(2));
        QCOMPARE(client.read(2).toHex(' '), ping.left(2).toHex(' '));
        QVERIFY(at(3 + 4));
        QCOMPARE(client.read(7).toHex(' '), (ping + reply.left(4)).toHex(' '));
        QVERIFY(at(3 + 5));
        QCOMPARE(client.read(8).toHex(' '), (ping + reply).toHex(' '));
    }
    {
        // A client still at 2400 baud is not understood: the tower echoes it, the brick hears nothing.
        Client client(server.devicePath());
        QVERIFY(client.setRate(B2400));
        QVERIFY(server.serveFor(std::chrono::milliseconds(50)));
        QVERIFY(client.write(ping));
        QVERIFY(server.serveFor(std::chrono::milliseconds(5000)));
        now += std::chrono::seconds(1);
        QVERIFY(server.serveFor(std::chrono::milliseconds(0)));
        QCOMPARE(client.read(int(ping.size())).toHex(' '), ping.toHex(' '));
        QCOMPARE(server.bytesNotUnderstood(), ping.size());
    }
}

void tst_FastDownload::ourFastDownloadEndToEnd_data()
{
    QTest::addColumn<bool>("brickFollows");
    QTest::newRow("fast") << true;
    QTest::newRow("the brick keeps its line: the normal download") << false;
}

void tst_FastDownload::ourFastDownloadEndToEnd()
{
    QFETCH(bool, brickFollows);
    test::ServedBrick served(servedRcx(brickFollows));
    QVERIFY(served.isOpen());
    served.brick().machine().setFirmwareInstalled(false);

    HostSpirit spirit(std::make_unique<SerialTransport>(served.path()));
    QSignalSpy notes(&spirit, &Spirit::transferNote);
    QSignalSpy done(&spirit, &Spirit::DownloadDone);
    QVERIFY(spirit.OpenLink());
    QVERIFY2(spirit.DownloadFirmwareFast(m_firmwareFile), qPrintable(spirit.errorString()));
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).toInt(), 0);
    if (brickFollows) {
        QCOMPARE(notes.size(), 0);
        QCOMPARE(served.brick().line().baud, kFastLoaderBaud);
    } else {
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.at(0).at(0).toString().contains(QLatin1String("did not answer at 4800 baud")),
                 qPrintable(notes.at(0).at(0).toString()));
    }
    // The unlock goes on the line of the moment, and both sides are back on the normal one.
    QCOMPARE(spirit.UnlockBrick(codes::kUnlockPhrase), QString::fromLatin1(VirtualBrick::kUnlockReply));
    QVERIFY(served.brick().snapshot().firmwareInstalled);
    QCOMPARE(served.brick().line(), BrickLineSetting{});
    QVERIFY2(spirit.IsBrickAlive(), qPrintable(spirit.errorString()));
    const auto versions = spirit.versions();
    QVERIFY(versions && versions->hasFirmware());
    spirit.CloseLink();
}

void tst_FastDownload::nqcFirmfast()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed (scripts/setup.sh installs it)");
    test::ServedBrick served(servedRcx());
    QVERIFY(served.isOpen());
    served.brick().machine().setFirmwareInstalled(false);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("nqc"), {QStringLiteral("-S") + served.path(), QStringLiteral("-firmfast"), m_firmwareFile});
    QVERIFY(p.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(p.readAll());
    QVERIFY2(p.exitCode() == 0, qPrintable(output));
    // nqc reads the versions after its unlock, on the normal line again: the firmware runs.
    QVERIFY2(output.contains(QLatin1String("00030001/00030009")), qPrintable(output));
    QVERIFY(served.brick().snapshot().firmwareInstalled);
    QCOMPARE(served.brick().line(), BrickLineSetting{});
}

QTEST_GUILESS_MAIN(tst_FastDownload)
#include "tst_fastdownload.moc"
