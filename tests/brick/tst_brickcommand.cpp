// tarvex-brick as a program: its command line, the link it offers its terminal through, how it
// ends on a signal whatever its brick is doing, and nqc downloading into it at a real tower's
// speed with nqc's own timeouts. The cases that need nqc are skipped where it is not installed.

#include "brick/virtual/virtualbrick.h"
#include "brickprocess.h"
#include "srecords.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using tarvex::test::BrickProcess;
using tarvex::test::ClientRun;
using tarvex::test::runClient;

namespace {

const QString kBrick = QStringLiteral(TARVEX_BRICK_PATH);

bool hasNqc()
{
    return !QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

/** What stands at a path, the path itself not followed: kind and content or link target. */
QString describe(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(name.constData(), target, sizeof target);
        return QStringLiteral("link to ") + QString::fromLocal8Bit(target, n > 0 ? int(n) : 0);
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("folder");
    return QStringLiteral("file holding ") + QString::fromLocal8Bit(readFile(path));
}

/** Ends the brick with `signal` and waits, bounded, for it to be gone. */
bool endsOn(QProcess &brick, int signal)
{
    ::kill(pid_t(brick.processId()), signal);
    // It ends within a second; the bound here is far above that and only tells a hang apart.
    return brick.waitForFinished(15000);
}

} // namespace

class tst_BrickCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void linkRefusesWhatItDidNotMake_data();
    void linkRefusesWhatItDidNotMake();
    void linkReplacesItsStaleLinkAndRemovesItsOwn();
    void endsOnSignalWhateverTheBrickDoes_data();
    void endsOnSignalWhateverTheBrickDoes();
    void nqcDownloadsAtTowerSpeed();

private:
    QTemporaryDir m_dir;
};

void tst_BrickCommand::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_BrickCommand::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");

    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringLiteral("tarvex-brick " TARVEX_VERSION "\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringLiteral("--baud <rate>");
    QTest::newRow("-h") << QStringList{"-h"} << 0 << QStringLiteral("--no-firmware");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QStringLiteral("Unknown option 'bogus'");
    QTest::newRow("--baud=word") << QStringList{"--baud=fast"} << 2 << QStringLiteral("--baud needs a rate");
    QTest::newRow("--baud below 0") << QStringList{"--baud", "-1"} << 2 << QStringLiteral("--baud needs a rate");
    QTest::newRow("--faults above 1") << QStringList{"--faults=1.5"} << 2 << QStringLiteral("--faults needs");
    QTest::newRow("--seed negative") << QStringList{"--seed", "-3"} << 2 << QStringLiteral("--seed needs");
    QTest::newRow("--link=") << QStringList{"--link="} << 2 << QStringLiteral("--link needs a path");
    QTest::newRow("an argument") << QStringList{"extra"} << 2 << QStringLiteral("unexpected argument 'extra'");
}

void tst_BrickCommand::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    const ClientRun r = runClient(kBrick, arguments, 15000);
    QCOMPARE(r.status, status);
    QVERIFY2(r.output.contains(says), qPrintable(r.output));
}

void tst_BrickCommand::linkRefusesWhatItDidNotMake_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a file") << QStringLiteral("file");
    QTest::newRow("a folder") << QStringLiteral("folder");
    QTest::newRow("a link elsewhere") << QStringLiteral("link");
    QTest::newRow("a link to a terminal in use") << QStringLiteral("terminal");
}

void tst_BrickCommand::linkRefusesWhatItDidNotMake()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(QStringLiteral("refused-") + kind);
    int terminal = -1;
    if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(path, "a user's notes\n"));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("notes.txt")), path));
    } else {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        QVERIFY(QFile::link(QString::fromLocal8Bit(::ptsname(terminal)), path));
    }
    const QString before = describe(path);

    const ClientRun r = runClient(kBrick, {QStringLiteral("--link"), path}, 15000);
    if (terminal >= 0)
        ::close(terminal);
    QCOMPARE(r.status, 1);
    QVERIFY2(r.output.contains(QLatin1String("it is left as it is")), qPrintable(r.output));
    QVERIFY2(!r.output.contains(QLatin1String("a virtual RCX on")), qPrintable(r.output));
    QCOMPARE(describe(path), before);
}

void tst_BrickCommand::linkReplacesItsStaleLinkAndRemovesItsOwn()
{
    // A link an earlier run left behind when it was killed: its terminal is gone.
    const QString path = m_dir.filePath(QStringLiteral("rcx"));
    QVERIFY(QFile::link(QStringLiteral("/dev/pts/2147483000"), path));

    BrickProcess brick;
    QVERIFY2(brick.start(kBrick, {QStringLiteral("--link=") + path}), qPrintable(brick.printed()));
    QCOMPARE(describe(path), QStringLiteral("link to ") + brick.path());
    QVERIFY(endsOn(brick.process(), SIGTERM));
    QCOMPARE(brick.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(brick.process().exitCode(), 0);
    QCOMPARE(describe(path), QStringLiteral("nothing"));
}

void tst_BrickCommand::endsOnSignalWhateverTheBrickDoes_data()
{
    QTest::addColumn<bool>("cyberMaster");
    QTest::addColumn<int>("signal");
    // A program that keeps the machine busy for good, and a CyberMaster told to run a motor for
    // no time at all, a wait that once kept its machine spinning under its lock.
    QTest::newRow("SIGTERM, an RCX program in an endless loop") << false << int(SIGTERM);
    QTest::newRow("SIGINT, an RCX program in an endless loop") << false << int(SIGINT);
    QTest::newRow("SIGTERM, a CyberMaster motor on for no time") << true << int(SIGTERM);
}

void tst_BrickCommand::endsOnSignalWhateverTheBrickDoes()
{
    QFETCH(bool, cyberMaster);
    QFETCH(int, signal);
    if (!cyberMaster && !hasNqc())
        QSKIP("nqc is not installed");

    BrickProcess brick;
    QVERIFY2(brick.start(kBrick, cyberMaster ? QStringList{QStringLiteral("--cybermaster")} : QStringList{}),
             qPrintable(brick.printed()));
    ClientRun r;
    if (cyberMaster) {
        const QString script = m_dir.filePath(QStringLiteral("onwait.txt"));
        QVERIFY(writeFile(script, "OnWait 0 5 0\r\n"));
        r = runClient(QStringLiteral(TARVEXCTL_PATH), {"--cybermaster", "--port", brick.path(), "run", script});
    } else {
        const QString source = m_dir.filePath(QStringLiteral("busy.nqc"));
        QVERIFY(writeFile(source, "int x;\ntask main() { while (true) x += 1; }\n"));
        r = runClient(QStringLiteral("nqc"), {QStringLiteral("-S") + brick.path(), "-d", source, "-run"});
    }
    QVERIFY2(r.status == 0, qPrintable(r.output));

    QVERIFY2(endsOn(brick.process(), signal), "tarvex-brick went on after the signal");
    QCOMPARE(brick.process().exitStatus(), QProcess::NormalExit); // it ended itself
}

void tst_BrickCommand::nqcDownloadsAtTowerSpeed()
{
    if (!hasNqc())
        QSKIP("nqc is not installed");
    BrickProcess brick;
    QVERIFY2(brick.start(kBrick, {QStringLiteral("--baud"), QStringLiteral("2400")}), qPrintable(brick.printed()));
    const QString port = QStringLiteral("-S") + brick.path();

    // A program of several 20-byte blocks, whose result nqc reads back (poll variable 0).
    const QString source = m_dir.filePath(QStringLiteral("blocks.nqc"));
    QVERIFY(writeFile(source, "int x, y;\n"
                              "task main() {\n"
                              "  x = 0; y = 1;\n"
                              "  repeat (5) { x += y; y *= 2; }\n"          // x 31, y 32
                              "  if (x == 31) x += 100; else x = -1;\n"    // x 131
                              "  while (y > 4) y -= 3;\n"                  // y 2
                              "  PlayTone(440, 10); PlayTone(880, 10);\n"
                              "  On(OUT_A); Off(OUT_A); On(OUT_C); Off(OUT_C);\n"
                              "  x = x * 2 - y;\n"                          // x 260
                              "}\n"));
    const ClientRun listing = runClient(QStringLiteral("nqc"), {"-L", source});
    const qsizetype size = listing.output.section(QStringLiteral("Total size: "), 1).section(' ', 0, 0).toInt();
    QVERIFY2(size > 3 * 20, qPrintable(listing.output));
    ClientRun r = runClient(QStringLiteral("nqc"), {port, "-d", source, "-run"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.output.contains(QLatin1String("complete")), qPrintable(r.output));
    r = runClient(QStringLiteral("nqc"), {port, "-raw", "120000"});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.output.contains(QLatin1String("04 01")), qPrintable(r.output)); // 260

    // Firmware: 600 bytes at 0x8000 in three 200-byte blocks, carrying the ROM's key phrase.
    QByteArray image(600, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + 5);
    image.replace(64, tarvex::VirtualBrick::kKnockPhrase.size(), tarvex::VirtualBrick::kKnockPhrase);
    QByteArray srec = tarvex::test::sRecord(0, 0, "blocks");
    for (int off = 0; off < image.size(); off += 32)
        srec += tarvex::test::sRecord(1, 0x8000 + off, image.mid(off, 32));
    srec += tarvex::test::sRecord(9, 0x8000, {});
    const QString firmware = m_dir.filePath(QStringLiteral("firm.srec"));
    QVERIFY(writeFile(firmware, srec));
    r = runClient(QStringLiteral("nqc"), {port, "-firmware", firmware});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.output.contains(QLatin1String("00030001/00030009")), qPrintable(r.output));

    QVERIFY(endsOn(brick.process(), SIGTERM));
    QCOMPARE(brick.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_BrickCommand)
#include "tst_brickcommand.moc"
