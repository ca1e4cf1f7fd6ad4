// An independent compiler and downloader for the brick (nqc) talks to the virtual brick through a
// pseudo-terminal, as it would to a brick behind a serial infrared tower. Skipped where nqc is not
// installed.

#include "servedbrick.h"
#include "srecords.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;
using tarvex::test::ServedBrick;

namespace {

// Outcome of one nqc run. The defaults, an exit code of -1 and no output, are what a timed-out run
// returns, so every QCOMPARE of the exit code against 0 then fails.
struct NqcRun {
    int exitCode = -1;
    QString output;
};

// Runs nqc against the pseudo-terminal at `port` and waits up to 30 seconds for it to finish. It
// returns the exit code and the merged output. A run that overruns is killed and comes back as a
// default NqcRun.
NqcRun nqc(const QString &port, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
    // Stdout and stderr arrive as one stream, so the checks below can search one text for nqc's
    // messages whichever stream it writes them to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    // The port path is glued to the -S flag as a single argument, ahead of the caller's arguments.
    p.start(QStringLiteral("nqc"), QStringList{QStringLiteral("-S") + port} + args);
    // nqc bounds each exchange itself (4 tries of about a second); this only guards the test.
    if (!p.waitForFinished(30000)) {
        p.kill();
        // The second wait reaps the killed process before the QProcess is destroyed.
        p.waitForFinished();
        return {};
    }
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

} // namespace

class tst_NqcPeer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pingAndPoll();
    void programDownloadRuns();
    void firmwareDownloadAndUnlock();
    void cyberMasterDownload();

private:
    QTemporaryDir m_dir;
};

void tst_NqcPeer::initTestCase()
{
    // Every test here runs the nqc binary, so a missing binary skips the whole suite instead of
    // failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    QVERIFY(m_dir.isValid());
}

void tst_NqcPeer::pingAndPoll()
{
    ServedBrick served(BrickKind::Rcx);
    QVERIFY(served.isOpen());
    NqcRun run = nqc(served.path(), {QStringLiteral("-raw"), QStringLiteral("10")});
    QCOMPARE(run.exitCode, 0);
    run = nqc(served.path(), {QStringLiteral("-raw"), QStringLiteral("1405020700")}); // variable 5 = 7
    QCOMPARE(run.exitCode, 0);
    // This reads back what the previous exchange stored. The 7 from that exchange has to appear in
    // nqc's printed reply as the bytes "07 00".
    run = nqc(served.path(), {QStringLiteral("-raw"), QStringLiteral("120005")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QLatin1String("07 00")), qPrintable(run.output));
}

void tst_NqcPeer::programDownloadRuns()
{
    ServedBrick served(BrickKind::Rcx);
    QVERIFY(served.isOpen());
    QFile source(m_dir.filePath(QStringLiteral("tiny.nqc")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("int x;\n"
                 "task main() {\n"
                 "  x = 0;\n"
                 "  if (x > 5) PlaySound(SOUND_CLICK); else PlaySound(SOUND_DOUBLE_BEEP);\n"
                 "  while (x < 3) x += 1;\n"
                 "  repeat (4) Wait(10);\n"
                 "  On(OUT_A);\n"
                 "}\n");
    source.close();
    // -d compiles and downloads the file and -run starts it. nqc exits once the exchange is done,
    // but the program goes on in the brick, which is why the output mode is polled with QTRY
    // instead of checked once.
    const NqcRun run = nqc(served.path(), {QStringLiteral("-d"), source.fileName(), QStringLiteral("-run")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QLatin1String("complete")), qPrintable(run.output));
    QTRY_COMPARE(served.brick().snapshot().outputs[0].mode, OutputMode::On);
    const BrickSnapshot s = served.brick().snapshot();
    // x is the program's only global and is expected in variable 0. The while loop leaves it at 3.
    QCOMPARE(s.variables[0], qint16(3));
    QVERIFY(!s.sounds.empty());
    // x is 0 when it is tested, so the else branch plays SOUND_DOUBLE_BEEP. That sound has to be
    // the last one recorded, after nqc's own.
    QCOMPARE(s.sounds.back().systemSound, 1); // after nqc's own "download done" sound
}

void tst_NqcPeer::firmwareDownloadAndUnlock()
{
    ServedBrick served(BrickKind::Rcx);
    QVERIFY(served.isOpen());
    // 600 bytes at 0x8000 carrying the ROM's phrase, as S-records with CRLF line ends.
    QByteArray image(600, '\0');
    // Filler computed as i*7+3 and wrapped into a char, so the image is not all zeros. Then the
    // phrase overwrites the bytes starting at offset 100.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + 3);
    image.replace(100, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    const auto record = &test::sRecord;
    QByteArray srec = record(0, 0, "synthetic");
    // 600 bytes in 32-byte S1 data records make 19 records, the last one holding 24 bytes. The S0
    // header record comes first, and the S9 record closes the file with 0x8000 as its address.
    for (int off = 0; off < image.size(); off += 32)
        srec += record(1, 0x8000 + off, image.mid(off, 32));
    srec += record(9, 0x8000, {});
    QFile file(m_dir.filePath(QStringLiteral("fw.srec")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(srec);
    file.close();

    // Without firmware only the ROM answers, and nqc recognises that from the version words.
    served.brick().machine().setFirmwareInstalled(false);
    NqcRun run = nqc(served.path(), {QStringLiteral("-raw"), QStringLiteral("120000")});
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.output.contains(QLatin1String("No firmware")), qPrintable(run.output));

    // The firmware goes to the same brick that was just left without firmware. Afterwards both
    // nqc's printed version words and the snapshot must show the firmware as present.
    run = nqc(served.path(), {QStringLiteral("-firmware"), file.fileName()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QLatin1String("00030001/00030009")), qPrintable(run.output));
    QVERIFY(served.brick().snapshot().firmwareInstalled);
}

void tst_NqcPeer::cyberMasterDownload()
{
    ServedBrick served(BrickKind::CyberMaster);
    QVERIFY(served.isOpen());
    QFile source(m_dir.filePath(QStringLiteral("cm.nqc")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("task main() { ClearTachoCounter(OUT_L); On(OUT_L); }\n");
    source.close();
    // -TCM selects the CyberMaster target for both the compiler and the exchange. After the
    // download, the snapshot must show the brick unlocked.
    const NqcRun run = nqc(served.path(), {QStringLiteral("-TCM"), QStringLiteral("-d"), source.fileName(), QStringLiteral("-run")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(served.brick().snapshot().unlocked);
    // The motor on OUT_L keeps turning after nqc exits, so the first tacho counter is polled until
    // it passes 10.
    QTRY_VERIFY(served.brick().snapshot().tachoCounters[0] > 10);
}

QTEST_GUILESS_MAIN(tst_NqcPeer)
#include "tst_nqcpeer.moc"
