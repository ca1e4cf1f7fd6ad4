/*
 * Tests HostSpirit, which turns Spirit calls into request frames, against a ScriptedTransport that
 * checks each write against a queued expected frame and supplies the scripted reply. Fixture
 * builds a fresh transport and hands its ownership to the HostSpirit, keeping a raw pointer for
 * scripting, and attaches a ManualClock. Cases cover direct commands, toggling and retries, the
 * time bound on a silent brick, argument checks, and recording tasks and subs into bytecode
 * downloaded in blocks. They also cover firmware files in S-record form and unsolicited messages.
 * DownloadDone and inputChange are posted rather than emitted inside the call, so tests wait for
 * them with QTRY_COMPARE.
 */
#include "brick/host/hostspirit.h"
#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"
#include "brick/transport/scriptedtransport.h"
#include "services/clock.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

// One default codec builds every RCX request and reply in these tests.
const FrameCodec codec;

/** A request frame: opcode byte as sent (toggle included) and its arguments. */
QByteArray req(quint8 op, const QByteArray &args = {}) { return codec.encode(op, args); }
/** The brick's reply to the request sent as `op`. */
QByteArray rep(quint8 op, const QByteArray &data = {}) { return codec.encode(quint8(~op), data); }

struct Fixture {
    // Non-owning pointer into the transport held by spirit, used to queue expectations and inspect
    // writes.
    ScriptedTransport *wire = nullptr;
    std::unique_ptr<HostSpirit> spirit;
    // The clock starts at a fixed time and moves only when a test advances it.
    ManualClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};

    Fixture()
    {
        // The raw pointer is taken before the unique_ptr is moved into HostSpirit, after which t
        // is empty.
        auto t = std::make_unique<ScriptedTransport>();
        wire = t.get();
        spirit = std::make_unique<HostSpirit>(std::move(t));
        spirit->setClock(&clock);
    }
    /** Expects a request and answers it. */
    void ok(quint8 op, const QByteArray &args = {}, const QByteArray &data = {}) { wire->expect(req(op, args), rep(op, data)); }
};

// Low byte first: 25 becomes 19 00, and 0x8000 becomes 00 80.
QByteArray le16(int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); }

// A download block is its index, its data size, the data, and one checksum byte computed over the
// data alone.
QByteArray block(int index, const QByteArray &data)
{
    return le16(index) + le16(int(data.size())) + data + char(FrameCodec::checksum(data));
}

} // namespace

class tst_HostSpirit : public QObject {
    Q_OBJECT

private slots:
    void directCommands_data();
    void directCommands();
    void toggleOnRepeat();
    void retryResendsIdenticalBytes();
    void silentBrickFailsWithinBound();
    void badOutputListSendsNothing();
    void questions();
    void downloadTask();
    void downloadRefused_data();
    void downloadRefused();
    void downloadErrorsBeforeSending_data();
    void downloadErrorsBeforeSending();
    void downloadCode();
    void downloadCodeRefusesBadArguments_data();
    void downloadCodeRefusesBadArguments();
    void noDownloadEnd();
    void recordingKeepsBadCallsOut();
    void firmware();
    void firmwareFileMissing();
    void unsolicitedMessage();
    void aboutBoxNotSupported();
};

void tst_HostSpirit::directCommands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::newRow("On A") << "On" << QVariantList{"0"} << QList<QByteArray>{hex("55ff0021de817ea25d")};
    QTest::newRow("SetPower AC 7") << "SetPower" << QVariantList{"02", 2, 7} << QList<QByteArray>{req(0x13, hex("050207"))};
    QTest::newRow("select slot 3") << "SelectProgramSlot" << QVariantList{2} << QList<QByteArray>{hex("55ff00916e02fd936c")};
    // 440 goes out as b8 01, low byte first. A duration of 1000 is split into 255+255+255+235
    // across four requests, and each repeat of opcode 23 toggles to 2b and back.
    QTest::newRow("tone of 1000 as four") << "PlayTone" << QVariantList{440, 1000}
                                          << QList<QByteArray>{req(0x23, hex("b801ff")), req(0x2b, hex("b801ff")),
                                                               req(0x23, hex("b801ff")), req(0x2b, hex("b801eb"))};
    // A zero duration sends no frame, yet the call must still succeed.
    QTest::newRow("tone of 0 sends nothing") << "PlayTone" << QVariantList{440, 0} << QList<QByteArray>{};
    QTest::newRow("message from the host, no reply") << "SendPBMessage" << QVariantList{2, 5}
                                                     << QList<QByteArray>{hex("55ff00f70805fafc03")};
    // The remote's value goes high byte first: message 1 as nqc -remote 0100 sends it.
    QTest::newRow("remote, message 1, no reply") << "SendRemote" << QVariantList{1}
                                                 << QList<QByteArray>{hex("55ff00d22d00ff01fed32c")};
    // -32768 is 0x8000, so with the high byte first the frame carries 80 00.
    QTest::newRow("remote, beep: the top bit") << "SendRemote" << QVariantList{-32768}
                                               << QList<QByteArray>{hex("55ff00d22d807f00ff52ad")};
}

void tst_HostSpirit::directCommands()
{
    QFETCH(QString, name);
    QFETCH(QVariantList, args);
    QFETCH(QList<QByteArray>, frames);
    Fixture f;
    for (const QByteArray &frame : std::as_const(frames)) {
        // Expectations come from the frames themselves: each is decoded for its opcode, and the
        // opcode table tells whether a reply is due.
        const DecodedFrame d = codec.decodeRequest(frame);
        // Messages that get no reply (set message, the remote) are answered by nothing.
        f.wire->expect(frame, findOpcode(d.opcode())->replyLength == kNoReply ? QByteArray() : rep(d.opcode()));
    }
    // The call goes by name through spiritOpByName, and its QVariant result must convert to true.
    QVERIFY(f.spirit->call({*spiritOpByName(name), args}).toBool());
    QCOMPARE(f.spirit->error(), SpiritError::NoError);
    // No write differed from its expectation, and every expectation was used.
    QCOMPARE(f.wire->mismatches(), QStringList());
    QCOMPARE(f.wire->remaining(), 0);
}

void tst_HostSpirit::toggleOnRepeat()
{
    Fixture f;
    // Playing the same sound twice repeats opcode 0x51, so the second call goes as 0x59. The third
    // has different arguments but the same opcode, so it toggles back to 0x51.
    f.ok(0x51, hex("01"));
    f.ok(0x59, hex("01"));
    f.ok(0x51, hex("02"));
    QVERIFY(f.spirit->PlaySystemSound(1));
    QVERIFY(f.spirit->PlaySystemSound(1));
    QVERIFY(f.spirit->PlaySystemSound(2));
    QCOMPARE(f.wire->mismatches(), QStringList());
}

void tst_HostSpirit::retryResendsIdenticalBytes()
{
    Fixture f;
    // The resend repeats the untoggled 0x51, because a retry is the same message, not a new one.
    // The noise before the second reply is skipped.
    f.wire->expect(req(0x51, hex("03")), {});                        // reply lost
    f.wire->expect(req(0x51, hex("03")), hex("0102") + rep(0x51));   // noise, then the reply
    QVERIFY(f.spirit->PlaySystemSound(3));
    QCOMPARE(f.wire->mismatches(), QStringList());
    QCOMPARE(f.wire->writes().size(), 2);
}

void tst_HostSpirit::silentBrickFailsWithinBound()
{
    Fixture f;
    // Only attempts is changed, so the 500 ms per attempt below is HostTiming's own reply timeout.
    HostTiming t;
    t.attempts = 4;
    f.spirit->setTiming(t);
    for (int i = 0; i < 4; ++i)
        f.wire->expect(req(0x51, hex("03")), {});
    QSignalSpy failed(f.spirit.get(), &Spirit::failed);
    QVERIFY(!f.spirit->PlaySystemSound(3));
    QCOMPARE(f.spirit->error(), SpiritError::LinkFailed);
    QVERIFY(f.spirit->errorString().contains(QLatin1String("PlaySystemSound")));
    QCOMPARE(f.wire->writes().size(), 4);
    QCOMPARE(f.wire->waitedMs(), 4 * 500); // one reply timeout per attempt, no more
    // failed fires once for the failed call, not once per attempt.
    QCOMPARE(failed.count(), 1);
    // A damaged reply is no reply either.
    Fixture g;
    QByteArray damaged = rep(0x10);
    // Flipping the low bit of the last byte (the checksum's complement) makes the reply fail to
    // decode.
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x01);
    g.wire->expect(req(0x10), damaged);
    g.wire->expect(req(0x10), damaged);
    QVERIFY(!g.spirit->IsBrickAlive());
    // IsBrickAlive reports false without setting an error.
    QCOMPARE(g.spirit->error(), SpiritError::NoError); // "no" is an answer, not a failure
}

void tst_HostSpirit::badOutputListSendsNothing()
{
    Fixture f;
    // The output list is checked before anything is written, and the error text quotes the
    // rejected argument.
    QVERIFY(!f.spirit->On(QStringLiteral("0motor_a")));
    QCOMPARE(f.spirit->error(), SpiritError::BadArgument);
    QVERIFY(f.spirit->errorString().contains(QLatin1String("\"0motor_a\"")));
    QVERIFY(f.wire->writes().isEmpty());
}

void tst_HostSpirit::questions()
{
    Fixture f;
    // The reply bytes 39 ff read low byte first as 0xff39, which is -199 as a signed 16-bit value.
    f.ok(0x12, hex("0003"), hex("39ff")); // var 3 = -199
    // Only one 0x10 exchange is scripted for three questions, so IsTowerConnected and IsTowerAlive
    // must send nothing, or mismatches would not be empty.
    f.ok(0x10);
    // On RCX the unlock request carries fixed arguments whatever phrase the caller passes, and the
    // reply data comes back as the returned text.
    f.ok(0xA5, hex("4c45474fae"), QByteArray("Just a bit off the block!"));
    // The memory map reply is 188 data bytes; its first two bytes, 12 34, show up as "1234" at the
    // start of the text.
    f.ok(0x20, {}, QByteArray(188, '\0').replace(0, 2, hex("1234")));
    QCOMPARE(f.spirit->Poll(0, 3), qint16(-199));
    QVERIFY(f.spirit->IsBrickAlive());
    QVERIFY(f.spirit->IsTowerConnected());
    QVERIFY(f.spirit->IsTowerAlive());
    QCOMPARE(f.spirit->UnlockBrick(QStringLiteral("Are fish green at mid-day?")), QStringLiteral("Just a bit off the block!"));
    const QString map = f.spirit->MemMap();
    QVERIFY2(map.startsWith(QLatin1String("Program 1 subs: 1234 0000")), qPrintable(map));
    QCOMPARE(f.wire->mismatches(), QStringList());
    // After CloseLink, IsTowerConnected reports false.
    QVERIFY(f.spirit->CloseLink());
    QVERIFY(!f.spirit->IsTowerConnected());

    // The CyberMaster hears the caller's phrase, in its own framing.
    Fixture cm;
    // Brick type 0 switches HostSpirit to CyberMaster framing. The reply opcode 0x5A is ~0xA5, and
    // its 25 data bytes become the returned string.
    cm.spirit->setBrickType(0);
    const FrameCodec radio(Framing::CyberMaster);
    const QByteArray phrase("Are fish green at mid-day?");
    cm.wire->expect(radio.encode(0xA5, phrase), radio.encode(0x5A, QByteArray(25, 'x')));
    QCOMPARE(cm.spirit->UnlockBrick(QString::fromLatin1(phrase)), QString(25, u'x'));
    QCOMPARE(cm.wire->mismatches(), QStringList());
}

// Slot, begin, numbered blocks ending with index 0, then the events, posted, not raised inside.
void tst_HostSpirit::downloadTask()
{
    Fixture f;
    f.ok(0x91, hex("01"));
    QVERIFY(f.spirit->SelectProgramSlot(1));
    // BeginOfTask starts recording. The SetVar calls are stored as bytecode, 5 bytes each as built
    // in code below, and are not sent.
    QVERIFY(f.spirit->BeginOfTask(2));
    for (int i = 0; i < 5; ++i)
        QVERIFY(f.spirit->SetVar(qint16(i), 2, qint16(100 + i))); // 5 x 5 bytes
    QVERIFY(f.spirit->isRecording());
    QVERIFY(f.wire->remaining() == 0 && f.wire->writes().size() == 1); // nothing sent while recording

    QByteArray code;
    for (int i = 0; i < 5; ++i)
        code += hex("14") + char(i) + hex("02") + le16(100 + i);
    // EndOfTask sends, in order: the slot again, begin task (00, task 2, length 25), then blocks
    // of 20 and 5 bytes. Blocks count up from 1, and the last is index 0.
    f.ok(0x99, hex("01")); // the slot again (toggled: same opcode as the last message)
    f.ok(0x25, hex("00") + le16(2) + le16(25), hex("00"));
    f.ok(0x45, block(1, code.left(20)), hex("00"));
    f.ok(0x4D, block(0, code.mid(20)), hex("00"));
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QSignalSpy status(f.spirit.get(), &Spirit::downloadStatus);
    f.clock.advance(std::chrono::milliseconds(0));
    QVERIFY(f.spirit->EndOfTask());
    QCOMPARE(f.wire->mismatches(), QStringList());
    QCOMPARE(f.wire->remaining(), 0);
    QCOMPARE(f.spirit->lastCompiled(), code);
    QCOMPARE(done.count(), 0); // posted, not emitted inside the call
    QTRY_COMPARE(done.count(), 1);
    // DownloadDone carries status 0 and task number 2.
    QCOMPARE(done.at(0), (QVariantList{qint16(0), qint16(2)}));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(1).toInt(), 25);
    QCOMPARE(status.at(0).at(2).toInt(), 2);
    QVERIFY(!f.spirit->isRecording());
}

void tst_HostSpirit::downloadRefused_data()
{
    QTest::addColumn<QByteArray>("beginStatus");
    QTest::addColumn<QByteArray>("blockStatus");
    QTest::addColumn<int>("code");
    QTest::newRow("out of memory") << hex("01") << QByteArray() << 1;
    QTest::newRow("bad number") << hex("02") << QByteArray() << 2;
    QTest::newRow("no download in progress") << hex("00") << hex("06") << 6;
    QTest::newRow("block damaged every time") << hex("00") << hex("03") << 3;
}

void tst_HostSpirit::downloadRefused()
{
    QFETCH(QByteArray, beginStatus);
    QFETCH(QByteArray, blockStatus);
    QFETCH(int, code);
    Fixture f;
    // Sub 1 records one PlaySystemSound(3), which is 2 bytes of bytecode, as the begin-sub length
    // below shows.
    QVERIFY(f.spirit->BeginOfSub(1));
    QVERIFY(f.spirit->PlaySystemSound(3));
    // A nonzero begin status stops the download before any block. The brick's status byte becomes
    // the DownloadDone code.
    f.ok(0x35, hex("00") + le16(1) + le16(2), beginStatus);
    if (!blockStatus.isEmpty()) {
        // A damaged block is sent again, as a new message (so toggled), up to the attempt limit.
        const int tries = blockStatus == hex("03") ? 4 : 1;
        for (int i = 0; i < tries; ++i)
            f.ok(i % 2 ? 0x4D : 0x45, block(0, hex("5103")), blockStatus);
    }
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QSignalSpy status(f.spirit.get(), &Spirit::downloadStatus);
    QVERIFY(!f.spirit->EndOfSub());
    QCOMPARE(f.spirit->error(), SpiritError::LinkFailed);
    QCOMPARE(f.wire->mismatches(), QStringList());
    QCOMPARE(f.wire->remaining(), 0);
    QTRY_COMPARE(done.count(), 1);
    // The code is the brick's status, and the number is the sub, 1.
    QCOMPARE(done.at(0), (QVariantList{qint16(code), qint16(1)}));
    // No downloadStatus is emitted when a download fails.
    QCOMPARE(status.count(), 0);
}

void tst_HostSpirit::downloadErrorsBeforeSending_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("number");
    // Unbalanced If/EndIf gives code 12 with the task number. An end that matches no open task or
    // sub gives code 14 with number -1.
    QTest::newRow("EndIf without If") << QStringList{"BeginOfTask", "EndIf", "EndOfTask"} << 12 << 0;
    QTest::newRow("If left open") << QStringList{"BeginOfTask", "If", "EndOfTask"} << 12 << 0;
    QTest::newRow("EndOfTask without BeginOfTask") << QStringList{"EndOfTask"} << 14 << -1;
    QTest::newRow("EndOfSub closing a task") << QStringList{"BeginOfTask", "EndOfSub"} << 14 << -1;
}

void tst_HostSpirit::downloadErrorsBeforeSending()
{
    QFETCH(QStringList, calls);
    QFETCH(int, code);
    QFETCH(int, number);
    Fixture f;
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    for (const QString &name : std::as_const(calls)) {
        const SpiritOp op = *spiritOpByName(name);
        QVariantList args;
        // Only BeginOfTask and If need arguments here; the other calls take none.
        if (op == SpiritOp::BeginOfTask)
            args = {0};
        if (op == SpiritOp::If)
            args = {0, 1, 0, 2, 5};
        // Return values are ignored; the error and the single DownloadDone are checked after the
        // whole sequence.
        f.spirit->call({op, args});
    }
    QVERIFY(f.spirit->error() != SpiritError::NoError);
    QVERIFY(f.wire->writes().isEmpty());
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.at(0), (QVariantList{qint16(code), qint16(number)}));
}

void tst_HostSpirit::downloadCode()
{
    // Compiled code goes as it is, into the slot the brick has selected: unlike EndOfTask, each
    // chunk does not select the slot again.
    Fixture f;
    f.ok(0x91, hex("01"));
    QVERIFY(f.spirit->SelectProgramSlot(1));
    const QByteArray code = hex("13070207e187140002000027062400020100954200020000f5ff1401000000540102070017007101");
    // Kind 1 begins with opcode 0x35 and kind 0 with 0x25, the same begin opcodes EndOfSub and
    // EndOfTask use.
    f.ok(0x35, hex("00") + le16(0) + le16(2), hex("00"));
    f.ok(0x45, block(0, hex("5103")), hex("00"));
    // The code is 40 bytes, so it goes as two 20-byte blocks.
    f.ok(0x25, hex("00") + le16(0) + le16(40), hex("00"));
    // This 0x45 is not toggled, because the message before it was 0x25, not the earlier 0x45.
    f.ok(0x45, block(1, code.left(20)), hex("00"));
    f.ok(0x4D, block(0, code.mid(20)), hex("00")); // toggled: the same opcode as the last message
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QVERIFY(f.spirit->DownloadCode(1, 0, hex("5103")));
    QVERIFY(f.spirit->DownloadCode(0, 0, code));
    QCOMPARE(f.wire->mismatches(), QStringList());
    QCOMPARE(f.wire->remaining(), 0);
    QTRY_COMPARE(done.count(), 2);
    // The second download, task 0, reports status 0 and number 0.
    QCOMPARE(done.at(1), (QVariantList{qint16(0), qint16(0)}));
}

void tst_HostSpirit::downloadCodeRefusesBadArguments_data()
{
    QTest::addColumn<QVariantList>("args");
    // Kind must be 0 or 1, the number must fit a byte, and the code must be a non-empty,
    // even-length string of ASCII hex digits. The "other digits" row uses non-ASCII digit
    // characters.
    QTest::newRow("kind 2") << QVariantList{2, 0, QStringLiteral("5103")};
    QTest::newRow("number 256") << QVariantList{0, 256, QStringLiteral("5103")};
    QTest::newRow("odd digits") << QVariantList{0, 0, QStringLiteral("510")};
    QTest::newRow("not hexadecimal") << QVariantList{0, 0, QStringLiteral("51zz")};
    QTest::newRow("other digits") << QVariantList{0, 0, QString::fromUtf8("51\u0663\u0663")};
    QTest::newRow("no code") << QVariantList{0, 0, QString()};
}

void tst_HostSpirit::downloadCodeRefusesBadArguments()
{
    QFETCH(QVariantList, args);
    Fixture f;
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QVERIFY(!f.spirit->call({SpiritOp::DownloadCode, args}).toBool());
    QCOMPARE(f.spirit->error(), SpiritError::BadArgument);
    QVERIFY(f.wire->writes().isEmpty());
    QTRY_COMPARE(done.count(), 1);
    // Every refused argument set reports code 16.
    QCOMPARE(done.at(0).at(0).toInt(), 16);
}

void tst_HostSpirit::noDownloadEnd()
{
    Fixture f;
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QVERIFY(f.spirit->BeginOfTask(0));
    QVERIFY(f.spirit->On(QStringLiteral("0")));
    // Ending without download drops the recording and sends nothing.
    QVERIFY(f.spirit->EndOfTaskNoDownload());
    QVERIFY(!f.spirit->isRecording());
    // processEvents delivers anything posted, so a zero count shows no DownloadDone was queued.
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 0);
    QVERIFY(f.wire->writes().isEmpty());
}

void tst_HostSpirit::recordingKeepsBadCallsOut()
{
    Fixture f;
    QVERIFY(f.spirit->BeginOfTask(0));
    // Each refused call is kept out of the recording, and the open task survives the second
    // BeginOfTask.
    QVERIFY(!f.spirit->On(QStringLiteral("0x")));
    QVERIFY(!f.spirit->DeleteTask(1)); // no bytecode form
    QVERIFY(!f.spirit->BeginOfTask(1)); // one at a time; the open one stays
    QVERIFY(f.spirit->Off(QStringLiteral("2")));
    f.ok(0x25, hex("00") + le16(0) + le16(2), hex("00"));
    // The single block holds only the two bytes recorded for Off.
    f.ok(0x45, block(0, hex("2144")), hex("00"));
    QVERIFY(f.spirit->EndOfTask());
    QCOMPARE(f.wire->mismatches(), QStringList());
}

void tst_HostSpirit::firmware()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Firm0309.lgo"));
    QByteArray image;
    for (int i = 0; i < 250; ++i)
        image.append(char(i));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Each S1 record has a count byte of 2+25+1 (address, data, checksum) and the address 0x8000+i
    // high byte first. Then come 25 image bytes and 0xFF minus the 8-bit sum of every preceding
    // record byte. 250 bytes make ten records.
    for (int i = 0; i < image.size(); i += 25) {
        QByteArray rec = QByteArray(1, char(2 + 25 + 1)) + le16(0x8000 + i).right(1) + le16(0x8000 + i).left(1);
        rec += image.mid(i, 25);
        quint8 sum = 0;
        for (const char b : std::as_const(rec))
            sum = quint8(sum + quint8(b));
        file.write("S1" + (rec + char(0xFF - sum)).toHex().toUpper() + "\r\n");
    }
    // The S9 record ends the file with entry address 0.
    file.write("S9030000FC\r\n");
    file.close();

    // A 16-bit wrapping sum of the image bytes is sent as an argument of the firmware start
    // request.
    quint16 sum = 0;
    for (const char b : std::as_const(image))
        sum = quint16(sum + quint8(b));
    Fixture f;
    f.ok(0x10);
    f.ok(0x65, hex("010305070b"));
    f.ok(0x75, le16(0x0000) + le16(sum) + hex("00"), hex("00")); // entry address from S9 (0 here)
    // The 250 image bytes go as blocks of 200 and 50, and the second is toggled.
    f.ok(0x45, block(1, image.left(200)), hex("00"));
    f.ok(0x4D, block(0, image.mid(200)), hex("00"));
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    QSignalSpy status(f.spirit.get(), &Spirit::downloadStatus);
    QVERIFY2(f.spirit->DownloadFirmware(path), qPrintable(f.spirit->errorString()));
    QCOMPARE(f.wire->mismatches(), QStringList());
    QTRY_COMPARE(done.count(), 1);
    // Firmware downloads report number 100 in DownloadDone, and downloadStatus reports all 250
    // bytes.
    QCOMPARE(done.at(0), (QVariantList{qint16(0), qint16(100)}));
    QCOMPARE(status.at(0).at(1).toInt(), 250);
}

void tst_HostSpirit::firmwareFileMissing()
{
    Fixture f;
    QSignalSpy done(f.spirit.get(), &Spirit::DownloadDone);
    // A missing file fails before any write, with FileError, the file name in the message, and
    // DownloadDone code 17.
    QVERIFY(!f.spirit->DownloadFirmware(QStringLiteral("/nonexistent/Firm0309.lgo")));
    QCOMPARE(f.spirit->error(), SpiritError::FileError);
    QVERIFY(f.spirit->errorString().contains(QLatin1String("Firm0309.lgo")));
    QVERIFY(f.wire->writes().isEmpty());
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.at(0), (QVariantList{qint16(17), qint16(100)}));
}

void tst_HostSpirit::unsolicitedMessage()
{
    Fixture f;
    QSignalSpy input(f.spirit.get(), &Spirit::inputChange);
    f.ok(0x10);
    QVERIFY(f.spirit->IsBrickAlive()); // opens the link
    // The injected F7 frame arrives without a request, and checkUnsolicited parses it into
    // inputChange.
    f.wire->inject(req(0xF7, hex("2a")));
    f.spirit->checkUnsolicited();
    QCOMPARE(input.count(), 0); // posted
    QTRY_COMPARE(input.count(), 1);
    // The argument byte 0x2a arrives as 42, and 15 comes first.
    QCOMPARE(input.at(0), (QVariantList{qint16(15), qint16(42)}));
    // Behind a reply, too.
    f.wire->expect(req(0x18), rep(0x18) + req(0xF7, hex("07")));
    QVERIFY(f.spirit->IsBrickAlive());
    f.spirit->checkUnsolicited();
    QTRY_COMPARE(input.count(), 2);
    QCOMPARE(input.at(1), (QVariantList{qint16(15), qint16(7)}));
}

void tst_HostSpirit::aboutBoxNotSupported()
{
    Fixture f;
    // AboutBox fails with NotSupported and a non-empty message.
    QVERIFY(!f.spirit->AboutBox());
    QCOMPARE(f.spirit->error(), SpiritError::NotSupported);
    QVERIFY(!f.spirit->errorString().isEmpty());
}

QTEST_GUILESS_MAIN(tst_HostSpirit)
#include "tst_hostspirit.moc"
