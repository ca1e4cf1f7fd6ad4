#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"
#include "brick/virtual/virtualbrick.h"

#include <QTest>

#include <random>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

VirtualBrick::Options manual(BrickKind kind = BrickKind::Rcx, RcxFirmware firmware = RcxFirmware::V328)
{
    VirtualBrick::Options o;
    o.kind = kind;
    o.timing = BrickMachine::Timing::Manual;
    o.firmware = firmware;
    return o;
}

/** Sends one request body to the brick and returns the body of its answer (empty optional: none). */
std::optional<QByteArray> ask(VirtualBrick &brick, const QByteArray &body, Framing framing = Framing::Rcx)
{
    const FrameCodec codec(framing);
    const QByteArray answer = brick.receiveFromHost(codec.encode(body));
    if (answer.isEmpty())
        return std::nullopt;
    const DecodedFrame f = codec.decodeReply(answer, quint8(body.at(0)), int((answer.size() - codec.header().size()) / 2 - 2));
    if (!f.isValid())
        return QByteArray("invalid");
    return f.body;
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

/** A synthetic firmware image: counting bytes with the ROM's phrase somewhere inside. */
QByteArray firmwareImage(int size, bool withPhrase = true)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char(i * 7 + 3);
    if (withPhrase)
        image.replace(100, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    return image;
}

QByteArray transfer(int index, const QByteArray &data, quint8 toggle = 0)
{
    QByteArray body = bytes({opcode::TransferData | toggle, index & 0xFF, index >> 8, int(data.size() & 0xFF), int(data.size() >> 8)});
    body.append(data);
    body.append(char(FrameCodec::checksum(data)));
    return body;
}

/** Downloads `code` as task `task` the way the host does: begin, blocks of 20, last block index 0. */
void download(VirtualBrick &brick, int task, const QByteArray &code)
{
    QCOMPARE(ask(brick, bytes({opcode::BeginTask, 0, task, 0, int(code.size() & 0xFF), int(code.size() >> 8)})), bytes({0xDA, 0}));
    const int blocks = int((code.size() + 19) / 20);
    for (int i = 0; i < blocks; ++i) {
        const int index = i + 1 == blocks ? 0 : i + 1;
        const quint8 toggle = (i % 2) ? kToggleBit : 0;
        const auto reply = ask(brick, transfer(index, code.mid(i * 20, 20), toggle));
        QVERIFY(reply);
        QCOMPARE(quint8(reply->at(1)), quint8(0));
    }
}

} // namespace

class tst_VirtualBrick : public QObject {
    Q_OBJECT
private slots:
    void capturedExchanges_data();
    void capturedExchanges();
    void capturedDownloadRunsAtBrickPace();
    void duplicatesAnsweredNotRepeated();
    void transferStatus_data();
    void transferStatus();
    void firmwareLifecycle_data();
    void firmwareLifecycle();
    void cyberMasterUnlockAndTacho();
    void zeroTimeWaitsMoveTimeOn();
    void anyBytecodeLeavesTheBrickAnswering();
    void firmwareGenerations_data();
    void firmwareGenerations();
    void machineLimits_data();
    void machineLimits();
    void messagesAndDatalog();
    void sensorModes_data();
    void sensorModes();
    void memoryMapFollowsDownloads();
    void realTimeTaskRunsOnItsOwnThread();
    void remoteButtons_data();
    void remoteButtons();
};

void tst_VirtualBrick::capturedExchanges_data()
{
    // Requests and answers as captured between an independent downloader and a brick running
    // firmware 3.09; the rows with the toggle bit follow the firmware's handling of it (see
    // ignoresToggleBit()), checked by polling the message (source 15) after. Each row runs on a
    // fresh brick; "-" means the brick stays silent.
    QTest::addColumn<bool>("cyberMaster");
    QTest::addColumn<QStringList>("exchange");
    QTest::newRow("ping, then ping toggled")
        << false << QStringList{"55 ff 00 10 ef 10 ef", "55 ff 00 ef 10 ef 10", "55 ff 00 18 e7 18 e7", "55 ff 00 e7 18 e7 18"};
    QTest::newRow("poll variable 3") << false << QStringList{"55 ff 00 12 ed 00 ff 03 fc 15 ea", "55 ff 00 ed 12 00 ff 00 ff ed 12"};
    QTest::newRow("select program 3") << false << QStringList{"55 ff 00 91 6e 02 fd 93 6c", "55 ff 00 6e 91 6e 91"};
    QTest::newRow("watch 12:34") << false << QStringList{"55 ff 00 22 dd 0c f3 22 dd 50 af", "55 ff 00 dd 22 dd 22"};
    QTest::newRow("start task 0") << false << QStringList{"55 ff 00 71 8e 00 ff 71 8e", "55 ff 00 8e 71 8e 71"};
    QTest::newRow("set message: no answer") << false << QStringList{"55 ff 00 f7 08 05 fa fc 03", "-"};
    QTest::newRow("remote: no answer") << false << QStringList{"55 ff 00 d2 2d 00 ff 01 fe d3 2c", "-"};
    const QString pollMessage = QStringLiteral("55 ff 00 12 ed 0f f0 00 ff 21 de");
    QTest::newRow("set message toggled (FF): carried out")
        << false << QStringList{"55 ff 00 ff 00 05 fa 04 fb", "-", pollMessage, "55 ff 00 ed 12 05 fa 00 ff f2 0d"};
    QTest::newRow("set message, same byte twice: carried out twice")
        << false
        << QStringList{"55 ff 00 f7 08 05 fa fc 03", "-", "55 ff 00 f7 08 06 f9 fd 02", "-", "55 ff 00 f7 08 06 f9 fd 02", "-",
                       pollMessage, "55 ff 00 ed 12 06 f9 00 ff f3 0c"};
    QTest::newRow("remote toggled (DA), message 1: carried out")
        << false << QStringList{"55 ff 00 da 25 00 ff 01 fe db 24", "-", pollMessage, "55 ff 00 ed 12 01 fe 00 ff ee 11"};
    QTest::newRow("clear message is bytecode only: no answer, message kept")
        << false << QStringList{"55 ff 00 f7 08 05 fa fc 03", "-", "55 ff 00 90 6f 90 6f", "-", pollMessage,
                                "55 ff 00 ed 12 05 fa 00 ff f2 0d"};
    QTest::newRow("versions")
        << false
        << QStringList{"55 ff 00 15 ea 01 fe 03 fc 05 fa 07 f8 0b f4 30 cf",
                       "55 ff 00 ea 15 00 ff 03 fc 00 ff 01 fe 00 ff 03 fc 00 ff 09 f6 fa 05"};
    QTest::newRow("begin task 0, 52 bytes") << false << QStringList{"55 ff 00 25 da 00 ff 00 ff 00 ff 34 cb 00 ff 59 a6", "55 ff 00 da 25 00 ff da 25"};
    QTest::newRow("complement wrong") << false << QStringList{"55 ff 00 10 ee 10 ef", "-"};
    QTest::newRow("checksum wrong") << false << QStringList{"55 ff 00 10 ef 11 ee", "-"};
    QTest::newRow("bytecode-only opcode") << false << QStringList{"55 ff 00 27 d8 03 fc 2a d5", "-"};
    QTest::newRow("header split over two writes")
        << false << QStringList{"55 ff", "-", "00 10 ef 10 ef", "55 ff 00 ef 10 ef 10"};
    QTest::newRow("noise before the header") << false << QStringList{"00 13 55 ff 00 10 ef 10 ef", "55 ff 00 ef 10 ef 10"};
    QTest::newRow("CyberMaster ping") << true << QStringList{"fe 00 00 ff 10 ef 10 ef", "fe 00 00 ff ef 10 ef 10"};
    QTest::newRow("CyberMaster locked: poll unanswered") << true << QStringList{"fe 00 00 ff 12 ed 00 ff 03 fc 15 ea", "-"};
    QTest::newRow("CyberMaster ignores RCX framing") << true << QStringList{"55 ff 00 10 ef 10 ef", "-"};
}

void tst_VirtualBrick::capturedExchanges()
{
    QFETCH(bool, cyberMaster);
    QFETCH(QStringList, exchange);
    VirtualBrick brick(manual(cyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx, RcxFirmware::V309));
    for (int i = 0; i + 1 < exchange.size(); i += 2) {
        const QByteArray answer = brick.receiveFromHost(fromHex(exchange[i]));
        const QString expected = exchange[i + 1] == QLatin1String("-") ? QString() : hexBytes(fromHex(exchange[i + 1]));
        QCOMPARE(hexBytes(answer), expected);
    }
}

void tst_VirtualBrick::capturedDownloadRunsAtBrickPace()
{
    // The 52-byte task an independent compiler made of: x = 0; if (x > 5) sound 0 else sound 1;
    // while (x < 3) x += 1; repeat (4) Wait(10); On(A). Blocks exactly as captured on the wire.
    VirtualBrick brick(manual());
    const QStringList frames = {
        "55 ff 00 25 da 00 ff 00 ff 00 ff 34 cb 00 ff 59 a6",
        "55 ff 00 45 ba 01 fe 00 ff 14 eb 00 ff 13 ec 07 f8 02 fd 07 f8 e1 1e 87 78 14 eb 00 ff 02 fd 00 ff 00 ff 85 7a 42 bd"
        " 00 ff 05 fa 00 ff 00 ff 05 fa 51 ae 00 ff c3 3c e0 1f",
        "55 ff 00 4d b2 02 fd 00 ff 14 eb 00 ff 27 d8 03 fc 51 ae 01 fe 27 d8 06 f9 24 db 00 ff 02 fd 01 fe 00 ff 95 6a 42 bd"
        " 00 ff 02 fd 00 ff 00 ff f5 0a ff 00 82 7d 1f e0 a1 5e",
        "55 ff 00 45 ba 00 ff 00 ff 0c f3 00 ff 02 fd 04 fb 37 c8 07 f8 43 bc 02 fd 0a f5 00 ff 27 d8 87 78 21 de 81 7e e3 1c"
        " 17 e8",
    };
    const QStringList answers = {"55 ff 00 da 25 00 ff da 25", "55 ff 00 ba 45 00 ff ba 45", "55 ff 00 b2 4d 00 ff b2 4d",
                                 "55 ff 00 ba 45 00 ff ba 45"};
    for (int i = 0; i < frames.size(); ++i)
        QCOMPARE(hexBytes(brick.receiveFromHost(fromHex(frames[i]))), hexBytes(fromHex(answers[i])));

    const QByteArray listing = fromHex(u"13 07 02 07 e1 87 14 00 02 00 00 85 42 00 05 00 00 05 51 00 27 03 51 01 27 06 24 00 02 01 00"
                                       u" 95 42 00 02 00 00 f5 ff 82 02 04 37 07 43 02 0a 00 27 87 21 81");
    BrickSnapshot s = brick.snapshot();
    QVERIFY(s.programs[0].tasks[0]);
    QCOMPARE(hexBytes(*s.programs[0].tasks[0]), hexBytes(listing));

    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0})), bytes({0x8E}));
    brick.machine().advance(300ms);
    s = brick.snapshot();
    QCOMPARE(s.runningTasks.size(), size_t(1)); // still inside its four waits of 0.1 s
    QCOMPARE(s.variables[0], qint16(3));
    QCOMPARE(s.outputs[0].mode, OutputMode::Float);

    brick.machine().advance(200ms);
    s = brick.snapshot();
    QVERIFY(s.runningTasks.empty());
    QCOMPARE(s.outputs[0].mode, OutputMode::On);
    QCOMPARE(s.outputs[1].mode, OutputMode::Float);
    QCOMPARE(s.outputs[0].power, 7);
    QVERIFY(s.outputs[0].forward);
    QCOMPARE(s.sounds.size(), size_t(1));
    QCOMPARE(s.sounds[0].systemSound, 1); // the else branch: x is not above 5
    QVERIFY(s.faults.isEmpty());
}

void tst_VirtualBrick::duplicatesAnsweredNotRepeated()
{
    VirtualBrick brick(manual());
    const QByteArray add = bytes({opcode::AddVariable, 4, 2, 5, 0}); // var 4 += 5
    QCOMPARE(ask(brick, add), bytes({0xDB}));
    QCOMPARE(ask(brick, add), bytes({0xDB})); // resent after a lost answer: answered only
    QCOMPARE(brick.snapshot().variables[4], qint16(5));
    QCOMPARE(brick.snapshot().duplicatesIgnored, 1);

    QByteArray toggled = add;
    toggled[0] = char(opcode::AddVariable | kToggleBit);
    QCOMPARE(ask(brick, toggled), bytes({0xD3})); // a new command: carried out
    QCOMPARE(brick.snapshot().variables[4], qint16(10));

    // A question is answered afresh, with the current value.
    const QByteArray poll = bytes({opcode::GetValue, 0, 4});
    QCOMPARE(ask(brick, poll), bytes({0xED, 10, 0}));
    QCOMPARE(ask(brick, bytes({opcode::SetVariable, 4, 2, 1, 0})), bytes({0xEB}));
    QCOMPARE(ask(brick, poll), bytes({0xED, 1, 0}));
    QCOMPARE(ask(brick, poll), bytes({0xED, 1, 0}));
}

void tst_VirtualBrick::transferStatus_data()
{
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QByteArray>("lastAnswer");
    QTest::addColumn<bool>("stored");
    const QByteArray twenty(20, char(0x51));
    const QByteArray begin40 = bytes({opcode::BeginTask, 0, 1, 0, 40, 0});
    QTest::newRow("no begin") << QList<QByteArray>{transfer(0, twenty)} << bytes({0xBA, 6}) << false;
    QTest::newRow("bad number") << QList<QByteArray>{bytes({opcode::BeginTask, 0, 10, 0, 20, 0})} << bytes({0xDA, 2}) << false;
    QTest::newRow("too large") << QList<QByteArray>{bytes({opcode::BeginTask, 0, 1, 0, 0x01, 0x18})} << bytes({0xDA, 1}) << false;
    QByteArray badSum = transfer(1, twenty);
    badSum[badSum.size() - 1] = char(badSum.back() + 1);
    QTest::newRow("block checksum") << QList<QByteArray>{begin40, badSum} << bytes({0xBA, 3}) << false;
    QTest::newRow("out of order") << QList<QByteArray>{begin40, transfer(2, twenty)} << bytes({0xBA, 6}) << false;
    QTest::newRow("short of the announced length")
        << QList<QByteArray>{begin40, transfer(0, twenty)} << bytes({0xBA, 4}) << false;
    QTest::newRow("resent block acknowledged once")
        << QList<QByteArray>{begin40, transfer(1, twenty), transfer(1, twenty), transfer(0, twenty, kToggleBit)}
        << bytes({0xB2, 0}) << true;
    QTest::newRow("resent final block after completion")
        << QList<QByteArray>{begin40, transfer(1, twenty), transfer(0, twenty, kToggleBit), transfer(0, twenty, kToggleBit)}
        << bytes({0xB2, 0}) << true;
}

void tst_VirtualBrick::transferStatus()
{
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QByteArray, lastAnswer);
    QFETCH(bool, stored);
    VirtualBrick brick(manual());
    std::optional<QByteArray> answer;
    for (const QByteArray &r : requests)
        answer = ask(brick, r);
    QCOMPARE(answer, std::optional<QByteArray>(lastAnswer));
    const BrickSnapshot s = brick.snapshot();
    const auto &task = s.programs[0].tasks[1];
    QCOMPARE(bool(task), stored);
    if (stored)
        QCOMPARE(*task, QByteArray(40, char(0x51)));
}

void tst_VirtualBrick::firmwareLifecycle_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("announcedDelta");
    QTest::addColumn<bool>("lastIndexZero");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("versionLow"); // the low firmware version word once it runs
    // An image within the ROM's checksum window starts as 3.09; one reaching past it as 3.28.
    QTest::newRow("600 bytes, last block 0") << firmwareImage(600) << 0 << true << true << 0x0009;
    QTest::newRow("last block numbered on") << firmwareImage(450) << 0 << false << true << 0x0009;
    QTest::newRow("largest 1.0 image") << firmwareImage(0x4C00) << 0 << true << true << 0x0009;
    // Only the bytes below 0xCC00 count: a 20000-byte image is checksummed over 0x4C00 bytes.
    QTest::newRow("20000 bytes, window") << firmwareImage(20000) << 0 << true << true << 0x0208;
    QTest::newRow("checksum announced wrong") << firmwareImage(600) << 1 << true << false << 0;
    QTest::newRow("no knock phrase") << firmwareImage(600, false) << 0 << true << false << 0;
}

void tst_VirtualBrick::firmwareLifecycle()
{
    QFETCH(QByteArray, image);
    QFETCH(int, announcedDelta);
    QFETCH(bool, lastIndexZero);
    QFETCH(bool, runs);
    QFETCH(int, versionLow);
    VirtualBrick brick(manual());
    const QByteArray key = QByteArray("\x01\x03\x05\x07\x0B", 5);
    QVERIFY(brick.snapshot().firmwareInstalled);
    QCOMPARE(ask(brick, bytes({opcode::SetVariable, 1, 2, 9, 0})), bytes({0xEB}));
    QCOMPARE(ask(brick, QByteArray(1, char(opcode::DeleteFirmware)) + key), bytes({0x9A}));
    BrickSnapshot s = brick.snapshot();
    QVERIFY(!s.firmwareInstalled);

    // The ROM: alive and versions (firmware words 0), nothing else.
    QCOMPARE(ask(brick, bytes({opcode::Alive})), bytes({0xEF}));
    QCOMPARE(ask(brick, bytes({opcode::GetValue, 0, 1})), std::nullopt);
    QCOMPARE(ask(brick, QByteArray(1, char(opcode::GetVersions)) + key), bytes({0xEA, 0, 3, 0, 1, 0, 0, 0, 0}));
    const QByteArray unlock = QByteArray(1, char(opcode::Unlock)) + QByteArray("\x4C\x45\x47\x4F\xAE", 5);
    QCOMPARE(ask(brick, unlock), std::nullopt); // nothing to unlock yet

    quint16 sum = 0;
    for (int i = 0; i < std::min<int>(image.size(), 0x4C00); ++i)
        sum = quint16(sum + quint8(image[i]));
    sum = quint16(sum + announcedDelta);
    QCOMPARE(ask(brick, bytes({opcode::BeginFirmware, 0x00, 0x80, sum & 0xFF, sum >> 8, 0})), bytes({0x8A, 0}));
    const int blocks = int((image.size() + 199) / 200);
    std::optional<QByteArray> last;
    for (int i = 0; i < blocks; ++i) {
        const int index = (i + 1 == blocks && lastIndexZero) ? 0 : i + 1;
        last = ask(brick, transfer(index, image.mid(i * 200, 200), (i % 2) ? kToggleBit : 0));
        QVERIFY(last);
        if (i + 1 < blocks)
            QCOMPARE(quint8(last->at(1)), quint8(0));
    }
    if (lastIndexZero)
        QCOMPARE(quint8(last->at(1)), quint8(announcedDelta ? BrickStatus::ImageChecksum : BrickStatus::Ok));
    const std::optional<QByteArray> answer = ask(brick, unlock);
    QCOMPARE(brick.snapshot().firmwareInstalled, runs);
    if (runs) {
        QCOMPARE(answer, std::optional<QByteArray>(QByteArray(1, char(0x5A)) + "Just a bit off the block!"));
        QCOMPARE(ask(brick, bytes({opcode::GetValue, 0, 1})), bytes({0xED, 0, 0})); // memory starts empty
        QCOMPARE(ask(brick, QByteArray(1, char(opcode::GetVersions)) + key),
                 bytes({0xEA, 0, 3, 0, 1, 0, 3, versionLow >> 8, versionLow & 0xFF}));
        // Variable 40 exists on 3.28 only: a 1.0 firmware refuses the command.
        QCOMPARE(ask(brick, bytes({opcode::SetVariable, 40, 2, 9, 0})),
                 versionLow == 0x0208 ? bytes({0xEB}) : std::optional<QByteArray>());
    } else {
        QCOMPARE(answer, std::nullopt);
    }
}

void tst_VirtualBrick::cyberMasterUnlockAndTacho()
{
    VirtualBrick brick(manual(BrickKind::CyberMaster));
    QVERIFY(!brick.snapshot().unlocked);
    // The unlock exactly as captured: A5 + "Do you byte, when I knock?".
    const QByteArray frame = fromHex(u"fe 00 00 ff a5 5a 44 bb 6f 90 20 df 79 86 6f 90 75 8a 20 df 62 9d 79 86 74 8b 65 9a 2c d3 20 df"
                                     u" 77 88 68 97 65 9a 6e 91 20 df 49 b6 20 df 6b 94 6e 91 6f 90 63 9c 6b 94 3f c0 85 7a");
    const QByteArray answer = brick.receiveFromHost(frame);
    const DecodedFrame reply = FrameCodec(Framing::CyberMaster).decodeReply(answer, 0xA5, kUnlockReplyLength);
    QVERIFY(reply.isValid());
    QCOMPARE(reply.data(), QByteArray("Just a bit off the block!"));
    QVERIFY(brick.snapshot().unlocked);

    QCOMPARE(ask(brick, bytes({opcode::ClearTachoCounter, 0x03}), Framing::CyberMaster), bytes({0xEE}));
    QCOMPARE(ask(brick, bytes({opcode::SetOutputMode, 0x83}), Framing::CyberMaster), bytes({0xDE}));
    brick.machine().advance(1000ms);
    BrickSnapshot s = brick.snapshot();
    // At full power the left motor turns a little faster than the right one.
    QVERIFY2(s.tachoCounters[0] > 100 && s.tachoCounters[1] > 100, qPrintable(QString::number(s.tachoCounters[0])));
    QVERIFY(s.tachoCounters[0] > s.tachoCounters[1]);
    QCOMPARE(ask(brick, bytes({opcode::GetValue, 5, 0}), Framing::CyberMaster)->mid(1),
             bytes({s.tachoCounters[0] & 0xFF, (s.tachoCounters[0] >> 8) & 0xFF}));

    // Four tasks on a CyberMaster; RCX-only firmware commands go unanswered.
    QCOMPARE(ask(brick, bytes({opcode::BeginTask, 0, 4, 0, 2, 0}), Framing::CyberMaster), bytes({0xDA, 2}));
    QCOMPARE(ask(brick, bytes({opcode::DeleteFirmware, 1, 3, 5, 7, 11}), Framing::CyberMaster), std::nullopt);

    // On-wait: A forward at speed 3 for 0.5 s, then off by itself.
    QCOMPARE(ask(brick, bytes({opcode::OnWait, 0x13, 50}), Framing::CyberMaster), bytes({0x3D}));
    QCOMPARE(brick.snapshot().outputs[0].mode, OutputMode::On);
    brick.machine().advance(600ms);
    QCOMPARE(brick.snapshot().outputs[0].mode, OutputMode::Off);

    // Turned off and on again, it wants its phrase again.
    QCOMPARE(ask(brick, bytes({opcode::PowerOff}), Framing::CyberMaster), bytes({0x9F}));
    QCOMPARE(ask(brick, bytes({opcode::Alive}), Framing::CyberMaster), std::nullopt);
    brick.machine().setPoweredOn(true);
    QVERIFY(!brick.snapshot().unlocked);
    QCOMPARE(ask(brick, bytes({opcode::Alive}), Framing::CyberMaster), bytes({0xEF}));
    QCOMPARE(ask(brick, bytes({opcode::GetValue, 5, 0}), Framing::CyberMaster), std::nullopt);
}

void tst_VirtualBrick::firmwareGenerations_data()
{
    // Direct commands whose answer depends on the firmware: the request, and the answer of 3.09
    // and of 3.28 ("-": none).
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("on309");
    QTest::addColumn<QString>("on328");
    QTest::newRow("versions") << bytes({opcode::GetVersions, 1, 3, 5, 7, 11}) << "ea 00 03 00 01 00 03 00 09"
                              << "ea 00 03 00 01 00 03 02 08";
    QTest::newRow("set variable 31") << bytes({opcode::SetVariable, 31, 2, 5, 0}) << "eb" << "eb";
    QTest::newRow("set variable 32") << bytes({opcode::SetVariable, 32, 2, 5, 0}) << "-" << "eb";
    QTest::newRow("add to variable 47") << bytes({opcode::AddVariable, 47, 2, 5, 0}) << "-" << "db";
    QTest::newRow("set variable 48") << bytes({opcode::SetVariable, 48, 2, 5, 0}) << "-" << "-";
    QTest::newRow("poll variable 40") << bytes({opcode::GetValue, 0, 40}) << "ed 00 00" << "ed 00 00";
    QTest::newRow("poll the battery source") << bytes({opcode::GetValue, 34, 0}) << "ed 00 00" << "ed 28 23";
    QTest::newRow("increment counter") << bytes({opcode::IncCounter, 0}) << "-" << "68";
    QTest::newRow("set event") << bytes({opcode::SetEvent, 1, 0, 0}) << "-" << "6c";
    QTest::newRow("0xC2 is the serial send") << bytes({opcode::SendSerial, 0, 1}) << "-" << "3d";
    QTest::newRow("acquire is bytecode only") << bytes({opcode::AcquireResources, 1, 2, 0}) << "-" << "-";
    QTest::newRow("CyberMaster drive") << bytes({opcode::Drive, 0x11}) << "-" << "-";
}

void tst_VirtualBrick::firmwareGenerations()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, on309);
    QFETCH(QString, on328);
    for (const RcxFirmware firmware : {RcxFirmware::V309, RcxFirmware::V328}) {
        VirtualBrick brick(manual(BrickKind::Rcx, firmware));
        const QString expected = firmware == RcxFirmware::V309 ? on309 : on328;
        const std::optional<QByteArray> answer = ask(brick, request);
        QCOMPARE(answer ? hexBytes(*answer).toLower() : QStringLiteral("-"), expected);
    }
}

void tst_VirtualBrick::zeroTimeWaitsMoveTimeOn()
{
    // An on-wait for time 0, as a direct command and inside a task: the motor stops within a
    // millisecond and the brick keeps answering; a wait of 0 in a loop keeps time moving too.
    VirtualBrick brick(manual(BrickKind::CyberMaster));
    brick.receiveFromHost(FrameCodec(Framing::CyberMaster).encode(QByteArray(1, char(opcode::Unlock)) + VirtualBrick::kKnockPhrase));
    QVERIFY(brick.snapshot().unlocked);
    QCOMPARE(ask(brick, bytes({opcode::OnWait, 0x15, 0}), Framing::CyberMaster), bytes({0x3D}));
    brick.machine().advance(1ms);
    QCOMPARE(brick.snapshot().outputs[0].mode, OutputMode::Off);
    QCOMPARE(brick.snapshot().timeMs, 1);

    // Task 0: on-wait A for 0; var0 += 1; wait 0; jump back to the start.
    const QByteArray code = bytes({opcode::OnWait, 0x15, 0, opcode::AddVariable, 0, 2, 1, 0, opcode::Wait, 2, 0, 0, opcode::BranchNear, 0x8D});
    const FrameCodec codec(Framing::CyberMaster);
    QCOMPARE(ask(brick, bytes({opcode::BeginTask, 0, 0, 0, int(code.size()), 0}), Framing::CyberMaster), bytes({0xDA, 0}));
    QCOMPARE(ask(brick, transfer(0, code), Framing::CyberMaster), bytes({0xBA, 0}));
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0}), Framing::CyberMaster), bytes({0x8E}));
    brick.machine().advance(100ms);
    const BrickSnapshot s = brick.snapshot();
    QCOMPARE(s.timeMs, 101);
    QVERIFY2(s.variables[0] >= 20, qPrintable(QString::number(s.variables[0])));
    QCOMPARE(ask(brick, bytes({opcode::Alive}), Framing::CyberMaster), bytes({0xEF}));
}

void tst_VirtualBrick::anyBytecodeLeavesTheBrickAnswering()
{
    // Random tasks and subs (a fixed seed), biased towards the instructions that jump, wait,
    // call and monitor, on each firmware and brick kind: the brick keeps time and answers.
    std::mt19937 random(11);
    const QByteArray interesting = bytes({0x27, 0x72, 0x85, 0x95, 0x37, 0x92, 0x82, 0x43, 0x17, 0xF6, 0x71, 0x81, 0xF2,
                                          0xF3, 0x73, 0xB4, 0xB5, 0xB0, 0xA0, 0x03, 0x05, 0x93, 0xC2, 0x53, 0x41, 0xE5});
    struct Setup {
        BrickKind kind;
        RcxFirmware firmware;
    };
    for (const Setup setup : {Setup{BrickKind::Rcx, RcxFirmware::V309}, Setup{BrickKind::Rcx, RcxFirmware::V328},
                              Setup{BrickKind::CyberMaster, RcxFirmware::V328}}) {
        VirtualBrick::Options o = manual(setup.kind, setup.firmware);
        for (int round = 0; round < 60; ++round) {
            BrickMachine machine({o.kind, o.timing, quint32(round), o.firmware});
            for (int chunk = 0; chunk < 4; ++chunk) {
                QByteArray code;
                const int length = 1 + int(random() % 40);
                for (int i = 0; i < length; ++i)
                    code.append(random() % 3 == 0 ? interesting.at(int(random() % interesting.size())) : char(random() % 256));
                machine.storeChunk(chunk >= 2, chunk % 2, code);
            }
            machine.directCommand(opcode::StartTask, bytes({0}));
            machine.directCommand(opcode::StartTask, bytes({1}));
            machine.advance(200ms);
            QCOMPARE(machine.snapshot().timeMs, 200);
            if (!machine.isPoweredOn())
                machine.setPoweredOn(true); // the program turned the brick off (0x60)
            QVERIFY(machine.directCommand(opcode::GetBattery, {}));
            machine.advance(10ms);
        }
    }
}

void tst_VirtualBrick::machineLimits_data()
{
    // Small programs run directly on the machine: the code, the run time, what must hold after.
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("runMs");
    QTest::addColumn<int>("variable");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("faulted");
    // var0 = 7; var0 /= 0 (refused, keeps 7)
    QTest::newRow("divide by zero keeps the value")
        << bytes({0x14, 0, 2, 7, 0, 0x44, 0, 2, 0, 0}) << 100 << 0 << 7 << true;
    // var1 = abs(-32768)
    QTest::newRow("abs of the smallest value") << bytes({0x74, 1, 2, 0x00, 0x80}) << 100 << 1 << 32767 << false;
    // counted loops nest four deep: five is a fault
    QTest::newRow("five nested loop counters")
        << bytes({0x82, 2, 1, 0x82, 2, 1, 0x82, 2, 1, 0x82, 2, 1, 0x82, 2, 1}) << 100 << 0 << 0 << true;
    // repeat (3) var2 += 1 with the loop counter
    QTest::newRow("loop counter three times")
        << bytes({0x82, 2, 3, 0x37, 8, 0x24, 2, 2, 1, 0, 0x27, 0x88}) << 100 << 2 << 3 << false;
    // clear timer 0; wait 1.5 s; var3 = timer 0 (in 1/10 s)
    QTest::newRow("timers count tenths") << bytes({0xA1, 0, 0x43, 2, 150, 0, 0x14, 3, 1, 0, 0}) << 2000 << 3 << 15 << false;
    // set watch 10:07; wait 2 minutes; var4 = watch
    QTest::newRow("watch counts minutes")
        << bytes({0x22, 10, 7, 0x43, 2, 0xE0, 0x2E, 0x14, 4, 14, 0, 0}) << 130000 << 4 << 609 << false;
    // a jump out of the code is a fault
    QTest::newRow("jump out of the code") << bytes({0x27, 0x40}) << 100 << 0 << 0 << true;
    QTest::newRow("unknown opcode") << bytes({0x14, 5, 2, 1, 0, 0x12, 0, 0}) << 100 << 5 << 1 << true;
    // var6 = 0x0F0F & 0x00FF, | 0x1000
    QTest::newRow("and, or") << bytes({0x14, 6, 2, 0x0F, 0x0F, 0x84, 6, 2, 0xFF, 0, 0x94, 6, 2, 0, 0x10}) << 100 << 6 << 0x100F << false;
}

void tst_VirtualBrick::machineLimits()
{
    QFETCH(QByteArray, code);
    QFETCH(int, runMs);
    QFETCH(int, variable);
    QFETCH(int, expected);
    QFETCH(bool, faulted);
    VirtualBrick brick(manual());
    download(brick, 0, code);
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0})), bytes({0x8E}));
    brick.machine().advance(std::chrono::milliseconds(runMs));
    const BrickSnapshot s = brick.snapshot();
    QCOMPARE(int(s.variables[variable]), expected);
    QCOMPARE(!s.faults.isEmpty(), faulted);
    QVERIFY(s.runningTasks.empty());
}

void tst_VirtualBrick::messagesAndDatalog()
{
    VirtualBrick brick(manual());
    // Task: log size 3; send message var0; log var0, timer 0, sensor 1, watch (full after three).
    download(brick, 0,
             bytes({0x52, 3, 0, 0x14, 0, 2, 42, 0, 0xB2, 0, 0, 0x62, 0, 0, 0x62, 1, 0, 0x62, 9, 1, 0x62, 14, 0}));
    brick.machine().setSensorValue(1, 77);
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0})), bytes({0x8E}));
    brick.machine().advance(50ms);
    const QByteArray unsolicited = brick.takeUnsolicited();
    QCOMPARE(hexBytes(unsolicited), hexBytes(FrameCodec().encode(bytes({0xF7, 42}))));
    QVERIFY(brick.takeUnsolicited().isEmpty());
    const auto upload = ask(brick, bytes({opcode::UploadDatalog, 0, 0, 10, 0}));
    QVERIFY(upload);
    QCOMPARE(hexBytes(*upload), hexBytes(bytes({0x5B, 0xFF, 4, 0, 0x00, 42, 0, 0x20, 0, 0, 0x41, 77, 0})));

    // A message heard from outside is what programs read as source 15.
    QCOMPARE(ask(brick, bytes({opcode::SetMessage, 9})), std::nullopt);
    QCOMPARE(ask(brick, bytes({opcode::GetValue, 15, 0})), bytes({0xED, 9, 0}));
}

void tst_VirtualBrick::sensorModes_data()
{
    // Raw readings set from outside, one after the other, and the value a program then reads.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("raws");
    QTest::addColumn<int>("value");
    QTest::newRow("raw") << 0 << QList<int>{300} << 300;
    QTest::newRow("boolean pressed") << 1 << QList<int>{300} << 1;
    QTest::newRow("boolean holds inside the gap") << 1 << QList<int>{300, 500} << 1;
    QTest::newRow("boolean released") << 1 << QList<int>{300, 600} << 0;
    QTest::newRow("edges") << 2 << QList<int>{300, 600, 300, 600} << 4;
    QTest::newRow("pulses") << 3 << QList<int>{300, 600, 300, 600} << 2;
    QTest::newRow("percent dark") << 4 << QList<int>{1023} << 0;
    QTest::newRow("percent bright") << 4 << QList<int>{0} << 100;
    QTest::newRow("percent half") << 4 << QList<int>{512} << 49;
    QTest::newRow("celsius, tenths") << 5 << QList<int>{705} << 100;
    QTest::newRow("fahrenheit, tenths") << 6 << QList<int>{705} << 500;
    QTest::newRow("out of range clamps") << 0 << QList<int>{5000} << 1023;
}

void tst_VirtualBrick::sensorModes()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, raws);
    QFETCH(int, value);
    VirtualBrick brick(manual());
    QCOMPARE(ask(brick, bytes({opcode::SetSensorMode, 2, mode << 5})), bytes({0xBD}));
    for (int raw : std::as_const(raws))
        brick.machine().setSensorRaw(2, raw);
    QCOMPARE(ask(brick, bytes({opcode::GetValue, 9, 2})), bytes({0xED, value & 0xFF, value >> 8}));
}

void tst_VirtualBrick::memoryMapFollowsDownloads()
{
    VirtualBrick brick(manual());
    download(brick, 1, QByteArray(52, char(0x50)));
    QCOMPARE(ask(brick, bytes({opcode::SetDatalogSize, 10, 0})), bytes({0xAD}));
    const auto map = ask(brick, bytes({opcode::GetMemoryMap}));
    QVERIFY(map);
    QCOMPARE(map->size(), 1 + kMemoryMapReplyRcx);
    auto word = [&](int i) { return (quint8(map->at(1 + 2 * i)) << 8) | quint8(map->at(2 + 2 * i)); };
    // 40 sub starts, then 50 task starts (program 1's task 1 is 52 bytes long), then the
    // datalog's start and fill, then the free memory's start and end.
    QCOMPARE(word(40 + 1), 0xCC00);
    QCOMPARE(word(40 + 2), 0xCC00 + 52);
    QCOMPARE(word(90), 0xCC00 + 52);
    QCOMPARE(word(91), 0xCC00 + 52);
    QCOMPARE(word(92), 0xCC00 + 52 + 30);
    QCOMPARE(word(93), 0xCC00 + kUserMemoryBytes);
    QCOMPARE(brick.snapshot().freeMemory, kUserMemoryBytes - 52 - 30);
    QCOMPARE(ask(brick, bytes({opcode::GetBattery})), bytes({0xCF, 0x28, 0x23})); // 9000 mV
}

void tst_VirtualBrick::realTimeTaskRunsOnItsOwnThread()
{
    VirtualBrick brick(VirtualBrick::Options{});
    // var0 += 1 for ever, waiting 1/100 s each time.
    download(brick, 0, bytes({0x24, 0, 2, 1, 0, 0x43, 2, 1, 0, 0x27, 0x8A}));
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0})), bytes({0x8E}));
    QTRY_VERIFY(brick.snapshot().variables[0] >= 5);
    QCOMPARE(ask(brick, bytes({opcode::StopAllTasks})), bytes({0xAF}));
    const qint16 stopped = brick.snapshot().variables[0];
    QVERIFY(brick.snapshot().runningTasks.empty());
    // The same loop on var1 as task 1: once it has counted to 5 the brick has had ample time
    // to move var0 on, had task 0 gone on running.
    download(brick, 1, bytes({0x24, 1, 2, 1, 0, 0x43, 2, 1, 0, 0x27, 0x8A}));
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 1})), bytes({0x8E}));
    QTRY_VERIFY(brick.snapshot().variables[1] >= 5);
    QCOMPARE(brick.snapshot().variables[0], stopped);
}

namespace {
/** What the outputs do, one letter each: F on forward, R on reverse, B braked, - floating. */
QString outputLetters(const BrickSnapshot &s)
{
    QString out;
    for (const OutputState &o : s.outputs)
        out += o.mode == OutputMode::Float ? u'-' : o.mode == OutputMode::Off ? u'B' : o.forward ? u'F' : u'R';
    return out;
}
} // namespace

void tst_VirtualBrick::remoteButtons_data()
{
    // The remote's messages, one every 100 ms (0 = all released), to a brick whose program 1
    // runs output B forward; program 3 sets variable 7 to 42. Then what the brick shows, and
    // what its outputs do once 500 ms have passed without a message.
    QTest::addColumn<QList<int>>("buttons");
    QTest::addColumn<int>("message");
    QTest::addColumn<QString>("held");     // the outputs after the last message
    QTest::addColumn<QString>("released"); // and once no message has come for the hold time
    QTest::addColumn<int>("slot");
    QTest::addColumn<int>("tasks"); // tasks running
    QTest::addColumn<int>("var7");
    QTest::addColumn<QList<int>>("sounds"); // system sounds played
    const QList<int> none;
    QTest::newRow("message 1") << QList<int>{0x0001} << 1 << "-F-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("two at once: the lowest") << QList<int>{0x0006} << 2 << "-F-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("another without release: ignored")
        << QList<int>{0x0002, 0x0004} << 2 << "-F-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("another after release") << QList<int>{0x0002, 0, 0x0004} << 3 << "-F-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("A forward held") << QList<int>{0x0008} << 0 << "FF-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("over the program: B backward, C forward")
        << QList<int>{0x00A0} << 0 << "-RF" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("held by repeats past the hold time")
        << QList<int>{0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100, 0x0100} << 0 << "-FR" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("all released ends the drive") << QList<int>{0x0008, 0} << 0 << "-F-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("both ways: forward") << QList<int>{0x0048} << 0 << "FF-" << "-F-" << 0 << 1 << 0 << none;
    QTest::newRow("program 3") << QList<int>{0x0800} << 0 << "-F-" << "-F-" << 2 << 1 << 42 << none;
    QTest::newRow("stop") << QList<int>{0x4000} << 0 << "-F-" << "-F-" << 0 << 0 << 0 << none;
    QTest::newRow("beep, held: once") << QList<int>{0x8000, 0x8000, 0x8000} << 0 << "-F-" << "-F-" << 0 << 1 << 0
                                      << QList<int>{1};
    QTest::newRow("motor held, then a message: ignored")
        << QList<int>{0x0010, 0x0011} << 0 << "-F-" << "-F-" << 0 << 1 << 0 << none;
}

void tst_VirtualBrick::remoteButtons()
{
    QFETCH(QList<int>, buttons);
    QFETCH(int, message);
    QFETCH(QString, held);
    QFETCH(QString, released);
    QFETCH(int, slot);
    QFETCH(int, tasks);
    QFETCH(int, var7);
    QFETCH(QList<int>, sounds);

    VirtualBrick brick(manual(BrickKind::Rcx, RcxFirmware::V309));
    // Program 1: B on forward, then wait for good. Program 3: variable 7 = 42, then the same.
    download(brick, 0, bytes({0x21, 0x82, 0x43, 0x02, 0xE8, 0x03, 0x27, 0x85}));
    QCOMPARE(ask(brick, bytes({opcode::SelectProgram, 2})), bytes({0x6E}));
    download(brick, 0, bytes({0x14, 7, 2, 42, 0, 0x43, 0x02, 0xE8, 0x03, 0x27, 0x85}));
    QCOMPARE(ask(brick, bytes({opcode::SelectProgram, 0})), bytes({0x6E}));
    QCOMPARE(ask(brick, bytes({opcode::StartTask, 0})), bytes({0x8E}));
    brick.machine().advance(100ms);
    QCOMPARE(outputLetters(brick.snapshot()), QStringLiteral("-F-"));

    for (const int b : buttons) {
        QCOMPARE(ask(brick, bytes({opcode::RemoteCommand, b >> 8, b & 0xFF})), std::nullopt); // never answered
        brick.machine().advance(100ms);
    }
    BrickSnapshot s = brick.snapshot();
    QCOMPARE(int(s.message), message);
    QCOMPARE(outputLetters(s), held);
    QCOMPARE(s.remoteKeys, quint16(buttons.back()));
    QCOMPARE(s.programSlot, slot);
    QCOMPARE(int(s.runningTasks.size()), tasks);
    QCOMPARE(int(s.variables[7]), var7);
    QList<int> played;
    for (const SoundRecord &r : s.sounds)
        played << r.systemSound;
    QCOMPARE(played, sounds);

    brick.machine().advance(500ms);
    s = brick.snapshot();
    QCOMPARE(outputLetters(s), released);
    QCOMPARE(s.remoteKeys, quint16(0));
}

QTEST_GUILESS_MAIN(tst_VirtualBrick)
#include "tst_virtualbrick.moc"
