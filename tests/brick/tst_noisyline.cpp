// The host control behind an infrared tower on a noisy line that repeats itself: the in-process
// link with the tower's echo, bytes lost or damaged in both directions from a fixed seed, and the
// brick on brick time moved by hand. Nothing waits on the wall clock (the link answers within
// each write), so every run sends the same bytes and ends the same way. Counts are checked,
// never times.

#include "brick/host/hostspirit.h"
#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/transport/scriptedtransport.h"
#include "brick/transport/towerecho.h"
#include "brick/virtual/virtualbrick.h"
#include "download/programlibrary.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "srecords.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace tarvex;

namespace {

/** Library programs 1 to 8 are the RCX's. */
constexpr int kRcxPrograms = 8;

/** A host control joined through a tower to its own virtual brick; `rate` of the bytes are hit. */
struct NoisyLink {
    NoisyLink(double rate, quint32 seed)
        : brick(VirtualBrick::Options{BrickKind::Rcx, BrickMachine::Timing::Manual, 7, false})
    {
        auto transport = std::make_unique<LoopbackTransport>(&brick);
        transport->setTowerEcho(true);
        transport->setFaults(FaultInjection{rate / 2, rate / 2, seed});
        wire = transport.get();
        host = std::make_unique<HostSpirit>(std::move(transport));
        host->setClock(&clock);
        host->setBrickType(codes::bricktype::Rcx);
        host->OpenLink();
        ctx.settings = &settings;
        ctx.spirit = host.get();
        ctx.messages = &messages;
        ctx.clock = &clock;
    }
    /** Forgets every program stored, as the firmware deleted and at once back would. */
    void wipe()
    {
        brick.machine().setFirmwareInstalled(false);
        brick.machine().setFirmwareInstalled(true);
    }
    std::vector<StoredProgram> memory() { return brick.snapshot().programs; }

    VirtualBrick brick;
    LoopbackTransport *wire = nullptr;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(10, 0))};
    std::unique_ptr<HostSpirit> host;
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
};

/** Whether every DownloadDone delivered so far says the download went through. */
bool allDone(QSignalSpy &done)
{
    QCoreApplication::processEvents();
    return std::all_of(done.cbegin(), done.cend(), [](const QVariantList &args) { return args.at(0).value<qint16>() == 0; });
}

QByteArray hex(const char *text) { return QByteArray::fromHex(QByteArray(text)); }

/**
 * A tower whose answers a test writes: `answer` gets each frame written and gives what comes
 * back, echo first; the echo is taken off as SerialTransport takes it off.
 */
class WrittenTower final : public Transport {
public:
    std::function<QByteArray(const QByteArray &)> answer;

    bool open() override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override
    {
        ++writes;
        m_echo.expect(bytes);
        m_pending += answer(bytes);
        return true;
    }
    QByteArray read(std::chrono::milliseconds) override { return m_echo.take(std::exchange(m_pending, {})); }
    QString errorString() const override { return {}; }
    bool echoes() const override { return true; }
    bool heardSinceWrite() const override { return m_echo.received() > 0; }
    bool echoDamaged() const override { return m_echo.damaged(); }
    qsizetype receivedSinceWrite() const override { return m_echo.received(); }

    int writes = 0;

private:
    bool m_open = false;
    TowerEcho m_echo;
    QByteArray m_pending;
};

} // namespace

class tst_NoisyLine : public QObject {
    Q_OBJECT
private slots:
    void libraryDownloadsArrive();
    void firmwareArrivesInShorterBlocks();
    void damagedAnswersAreNoSilence();
    void silentBrickBehindANoisyTowerStaysQuick();
    void noReplyIsFoundInsideADamagedEcho();
};

void tst_NoisyLine::libraryDownloadsArrive()
{
    // 2 % of the bytes lost or damaged, each way: a begin command crosses whole only three times
    // in five, a 20-byte block one time in four. (With four tries for each command and fifteen
    // for each block, about one download in five failed here.) Nearly every download must now
    // arrive, and none may be stored wrong while reported as sent.
    std::map<int, std::vector<StoredProgram>> clean;
    {
        NoisyLink quiet(0.0, 1);
        for (int n = 1; n <= kRcxPrograms; ++n) {
            quiet.wipe();
            QVERIFY(SendProgram(quiet.ctx, n));
            clean[n] = quiet.memory();
        }
    }
    NoisyLink link(0.02, 1);
    QSignalSpy done(link.host.get(), &Spirit::DownloadDone);
    int intact = 0;
    int reported = 0;
    constexpr int kDownloads = 100;
    for (int i = 0; i < kDownloads; ++i) {
        const int n = i % kRcxPrograms + 1;
        link.wipe();
        done.clear();
        const bool sent = SendProgram(link.ctx, n) && allDone(done);
        const bool same = link.memory() == clean.at(n);
        QVERIFY2(!sent || same, qPrintable(QStringLiteral("download %1 (program %2) reported sent, stored wrong").arg(i + 1).arg(n)));
        if (sent)
            ++intact;
        else
            ++reported;
    }
    QVERIFY2(link.wire->bytesDamaged() > 100, "the line must be noisy for this test to mean anything");
    QVERIFY2(intact >= kDownloads - 2, qPrintable(QStringLiteral("%1 of %2 intact, %3 reported failed").arg(intact).arg(kDownloads).arg(reported)));
}

void tst_NoisyLine::firmwareArrivesInShorterBlocks()
{
    // A 200-byte block is a frame of 417 bytes; at 2 % almost none crosses whole. The download
    // starts again with shorter blocks and gets through; the ROM's unlock then checks the image.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("firm.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(test::firmwareFile(1200));
    file.close();

    NoisyLink link(0.02, 3);
    link.brick.machine().setFirmwareInstalled(false);
    QSignalSpy done(link.host.get(), &Spirit::DownloadDone);
    QSignalSpy progress(link.host.get(), &HostSpirit::transferProgress);
    QVERIFY2(link.host->DownloadFirmware(file.fileName()), qPrintable(link.host->errorString()));
    QVERIFY(allDone(done));
    QCOMPARE(done.size(), 1);
    QVERIFY2(progress.size() > 1200 / kFirmwareBlockSize, "the blocks got shorter");
    QCOMPARE(progress.constLast(), (QVariantList{qint64(1200), qint64(1200)}));
    QCOMPARE(link.host->UnlockBrick(QString()), QString::fromLatin1(VirtualBrick::kUnlockReply));
    QVERIFY(link.brick.machine().firmwareInstalled());
}

void tst_NoisyLine::damagedAnswersAreNoSilence()
{
    // A brick whose answers all come back damaged is there: the call keeps trying (up to the
    // noisy line's tries, not the four of a silent brick), and the brick is not taken for silent,
    // so the next call is tried in full, not once.
    const FrameCodec codec;
    const QByteArray request = codec.encode(0x51, hex("03"));
    QByteArray damaged = codec.encode(quint8(~0x51), {});
    damaged[damaged.size() - 1] = char(damaged.at(damaged.size() - 1) ^ 0x01);
    auto transport = std::make_unique<ScriptedTransport>();
    ScriptedTransport *wire = transport.get();
    HostSpirit host(std::move(transport));
    const HostTiming timing;
    for (int i = 0; i < timing.noisyAttempts; ++i)
        wire->expect(request, damaged);
    QVERIFY(!host.PlaySystemSound(3));
    QCOMPARE(wire->mismatches(), QStringList());
    QCOMPARE(wire->writes().size(), timing.noisyAttempts);
    QVERIFY2(host.errorString().contains(QLatin1String("damaged")), qPrintable(host.errorString()));
    QVERIFY(!host.isBrickSilent());

    // The next call: one damaged answer, then a whole one.
    const QByteArray next = codec.encode(0x51 ^ kToggleBit, hex("03"));
    wire->expect(next, damaged);
    wire->expect(next, codec.encode(quint8(~(0x51 ^ kToggleBit)), {}));
    QVERIFY2(host.PlaySystemSound(3), qPrintable(host.errorString()));
    QCOMPARE(wire->mismatches(), QStringList());
    QCOMPARE(wire->remaining(), 0);
}

void tst_NoisyLine::silentBrickBehindANoisyTowerStaysQuick()
{
    // A brick that is off, behind a tower whose echo comes back damaged now and then: the first
    // call tries longer (the line is noisy, the brick might be there), but never past the noisy
    // line's tries; nothing was heard of the brick, so later calls make one short try each.
    NoisyLink link(0.05, 5);
    link.brick.machine().setPoweredOn(false);
    QVERIFY(!link.host->PlaySystemSound(1));
    const qint64 first = link.host->sendCount();
    QVERIFY(first >= HostTiming{}.attempts);
    QVERIFY(first <= HostTiming{}.noisyAttempts);
    QVERIFY(link.host->isBrickSilent());
    for (int i = 0; i < 5; ++i)
        QVERIFY(!link.host->PlaySystemSound(1));
    QCOMPARE(link.host->sendCount(), first + 5);
    link.brick.machine().setPoweredOn(true);
    QVERIFY(link.host->IsBrickAlive() || link.host->IsBrickAlive() || link.host->IsBrickAlive());
    QVERIFY(!link.host->isBrickSilent());
}

void tst_NoisyLine::noReplyIsFoundInsideADamagedEcho()
{
    // A block whose data holds AA FF BA 00 BA echoes as ... AA 55 FF 00 BA 45 00 FF BA 45 ...:
    // inside it, a whole and valid answer "block stored". When the echo is damaged before it and
    // the brick does not answer, that is no answer: the download must fail, not pass.
    QByteArray image(120, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    image.replace(20, 5, hex("aaffba00ba"));
    image.replace(40, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("firm.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(test::sRecord(1, 0x8000, image.left(60)) + test::sRecord(1, 0x8000 + 60, image.mid(60))
               + test::sRecord(9, 0x8000, {}));
    file.close();

    const FrameCodec codec;
    auto transport = std::make_unique<WrittenTower>();
    WrittenTower *tower = transport.get();
    int blocks = 0;
    tower->answer = [&](const QByteArray &written) {
        const DecodedFrame request = codec.decodeRequest(written);
        const quint8 op = request.opcode();
        if ((op & quint8(~kToggleBit)) == opcode::TransferData) {
            ++blocks;
            QByteArray echo = written;
            echo[7] = char(echo.at(7) ^ 0x10); // damaged early; the brick heard nothing whole
            return echo;
        }
        const QByteArray data = (op & quint8(~kToggleBit)) == opcode::BeginFirmware ? hex("00") : QByteArray();
        return written + codec.encode(quint8(~op), data);
    };
    HostSpirit host(std::move(transport));
    host.setBrickType(codes::bricktype::Rcx);
    QSignalSpy done(&host, &Spirit::DownloadDone);
    QVERIFY(!host.DownloadFirmware(file.fileName()));
    QVERIFY(blocks > 1);
    QVERIFY(!allDone(done));
}

QTEST_GUILESS_MAIN(tst_NoisyLine)
#include "tst_noisyline.moc"
