// NQC programs through tarvexctl's "program": into a virtual brick on a pseudo-terminal beside a
// second one that nqc downloads the same program into, and on a trace. The sources and their
// compiled images are in tests/data/nqc. Skipped where nqc is not installed, except what needs
// no compiler.

#include "servedbrick.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;
using tarvex::test::ServedBrick;

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

/** Runs a program to its end in the C locale, with `env` added (NAME=VALUE). */
Run run(const QString &program, const QStringList &args, const QStringList &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"RCX_PORT", "TARVEX_COM1"})
        e.remove(QLatin1String(name));
    e.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (const QString &kv : env)
        e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    p.setProcessEnvironment(e);
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

Run tarvexctl(const QStringList &args, const QStringList &env = {})
{
    return run(QStringLiteral(TARVEXCTL_PATH), args, env);
}

QString dataPath(const QString &name)
{
    return qEnvironmentVariable("TARVEX_TEST_DATA") + QStringLiteral("/nqc/") + name;
}

/** The trace's lines among what tarvexctl printed (its log lines begin with a time of day). */
QStringList traceLines(const QString &out)
{
    static const QRegularExpression logLine(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d |___$)"));
    QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString &l) { return logLine.match(l).hasMatch(); });
    return lines;
}

bool haveNqc()
{
    return !QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty();
}

} // namespace

class tst_NqcProgram : public QObject {
    Q_OBJECT
private slots:
    void brickEndsAsAfterNqc_data();
    void brickEndsAsAfterNqc();
    void imageSentAsTraced();
    void compileErrorSendsNothing();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void withoutCompiler();
    void rcx2ImageAsksTheFirmware();
};

void tst_NqcProgram::brickEndsAsAfterNqc_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("firmware");
    QTest::addColumn<QString>("nqcTarget"); // what our compile picks for that brick
    QTest::addColumn<QString>("before");    // a program already in the slot, with more tasks and subs
    QTest::addColumn<QString>("program");
    QTest::addColumn<QList<int>>("variables"); // after the program has run

    QTest::newRow("RCX 3.09") << int(BrickKind::Rcx) << int(RcxFirmware::V309) << "-TRCX" << "program200.nqc"
                              << "tasks.nqc" << QList<int>{3, 21, 22};
    QTest::newRow("RCX 3.28, 200 bytes") << int(BrickKind::Rcx) << int(RcxFirmware::V328) << "-TRCX2" << "tasks.nqc"
                                         << "program200.nqc" << QList<int>{21, 7, 59, 53, 1358, 15};
    QTest::newRow("RCX 2.0 program") << int(BrickKind::Rcx) << int(RcxFirmware::V328) << "-TRCX2" << "program200.nqc"
                                     << "rcx2.nqc" << QList<int>{10, 5};
    QTest::newRow("CyberMaster") << int(BrickKind::CyberMaster) << int(RcxFirmware::V328) << "-TCM"
                                 << "cybermaster.nqc" << "cybermaster.nqc" << QList<int>{6};
}

void tst_NqcProgram::brickEndsAsAfterNqc()
{
    if (!haveNqc())
        QSKIP("nqc is not installed");
    QFETCH(int, kind);
    QFETCH(int, firmware);
    QFETCH(QString, nqcTarget);
    QFETCH(QString, before);
    QFETCH(QString, program);
    QFETCH(QList<int>, variables);
    const bool cyberMaster = BrickKind(kind) == BrickKind::CyberMaster;
    ServedBrick theirs{BrickKind(kind), RcxFirmware(firmware)};
    ServedBrick ours{BrickKind(kind), RcxFirmware(firmware)};
    QVERIFY(theirs.isOpen() && ours.isOpen());

    // Both bricks start with another program in slot 4, and that slot selected.
    for (ServedBrick *b : {&theirs, &ours}) {
        const QString port = QStringLiteral("-S") + b->path();
        if (!cyberMaster)
            QCOMPARE(run(QStringLiteral("nqc"), {port, QStringLiteral("-pgm"), QStringLiteral("4")}).status, 0);
        const Run r = run(QStringLiteral("nqc"), {port, nqcTarget, QStringLiteral("-d"), dataPath(before)});
        QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    }

    // nqc's download into one, ours (into the same slot) into the other.
    Run r = run(QStringLiteral("nqc"), {QStringLiteral("-S") + theirs.path(), nqcTarget, QStringLiteral("-d"), dataPath(program)});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QStringList args{QStringLiteral("--port"), ours.path()};
    if (cyberMaster)
        args << QStringLiteral("--cybermaster");
    else
        args << QStringLiteral("--slot") << QStringLiteral("4");
    r = tarvexctl(args + QStringList{QStringLiteral("program"), dataPath(program)});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    // A CyberMaster has one program; the log names the slot of the settings all the same.
    QVERIFY2(r.out.contains(QStringLiteral("Download program %1 into slot %2").arg(program).arg(cyberMaster ? 3 : 4)),
             qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("Task 0: Download done. No error")), qPrintable(r.out));

    // The same tasks and subs in every slot, the old program's extra ones gone, the same slot selected.
    const BrickSnapshot a = theirs.brick().snapshot();
    const BrickSnapshot b = ours.brick().snapshot();
    QCOMPARE(b.programSlot, a.programSlot);
    QCOMPARE(b.programs.size(), a.programs.size());
    for (size_t slot = 0; slot < a.programs.size(); ++slot) {
        QCOMPARE(b.programs[slot].tasks, a.programs[slot].tasks);
        QCOMPARE(b.programs[slot].subs, a.programs[slot].subs);
    }
    QVERIFY(a.programs[size_t(a.programSlot)].tasks.at(0).has_value());

    // Started, each runs to the same variables.
    QCOMPARE(run(QStringLiteral("nqc"), {QStringLiteral("-S") + theirs.path(), nqcTarget, QStringLiteral("-run")}).status, 0);
    r = tarvexctl(args + QStringList{QStringLiteral("program"), dataPath(program), QStringLiteral("--run")});
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    for (ServedBrick *brick : {&theirs, &ours}) {
        for (int n = 0; n < variables.size(); ++n)
            QTRY_COMPARE_WITH_TIMEOUT(int(brick->brick().snapshot().variables[size_t(n)]), variables.at(n), 10000);
    }
}

void tst_NqcProgram::imageSentAsTraced()
{
    // A compiled image needs no compiler, and an RCX image runs on either firmware: the brick is
    // not asked for its own.
    const Run r = tarvexctl({QStringLiteral("--port"), QStringLiteral("trace:-"), QStringLiteral("program"),
                             dataPath(QStringLiteral("tasks.rcx")), QStringLiteral("--run")},
                            {QStringLiteral("PATH=/nonexistent")});
    QCOMPARE(r.status, 0);
    QCOMPARE(traceLines(r.out),
             (QStringList{"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()", "StopAllTasks()", "SelectProgramSlot(2)", "DeleteAllTasks()", "DeleteAllSubs()",
                          "DownloadCode(1, 0, \"5103\")",
                          "DownloadCode(0, 0, \"13070207e187140002000027062400020100954200020000f5ff140100000054010207"
                          "0017007101\")",
                          "DownloadCode(0, 1, \"43020a0014020001002402020100\")", "StartTask(0)", "CloseLink()"}));
    QVERIFY2(r.out.contains(QLatin1String("Download program tasks.rcx into slot 3")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("Run the program in slot 3")), qPrintable(r.out));
}

void tst_NqcProgram::compileErrorSendsNothing()
{
    if (!haveNqc())
        QSKIP("nqc is not installed");
    const Run r = tarvexctl({QStringLiteral("--port"), QStringLiteral("trace:-"), QStringLiteral("program"),
                             dataPath(QStringLiteral("errors.nqc"))});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(QLatin1String("errors.nqc has errors, so nothing was sent:\n"
                                          "errors.nqc, line 5: syntax error\n"
                                          "errors.nqc, line 6: undefined variable 'y'\n")),
             qPrintable(r.err));
    QVERIFY2(r.out.contains(QLatin1String(" ERROR: errors.nqc, line 5: syntax error")), qPrintable(r.out));
    // The brick was asked for its firmware, and nothing else.
    QCOMPARE(traceLines(r.out),
             (QStringList{"BrickType = 1", "ComPort = 1", "LinkType = 0", "OpenLink()", "FirmwareVersion()", "CloseLink()"}));
}

void tst_NqcProgram::refusedBeforeSending_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says");

    QFile f(dataPath(QStringLiteral("tasks.rcx")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    QFile cm(dataPath(QStringLiteral("cybermaster.rcx")));
    QVERIFY(cm.open(QIODevice::ReadOnly));
    QTest::newRow("truncated") << good.left(50) << QStringList{} << "The program image is damaged: task 0 should hold 40 bytes";
    QTest::newRow("not an image") << QByteArray("task main() {}\n") << QStringList{} << "does not begin with \"RCXI\"";
    QTest::newRow("RCX program, CyberMaster") << good << QStringList{QStringLiteral("--cybermaster")}
                                              << "but the brick is a CyberMaster";
    QTest::newRow("CyberMaster program, RCX") << cm.readAll() << QStringList{} << "but the brick is an RCX";
}

void tst_NqcProgram::refusedBeforeSending()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("prog.rcx")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    const Run r = tarvexctl(QStringList{QStringLiteral("--port"), QStringLiteral("trace:-")} + options
                            + QStringList{QStringLiteral("program"), file.fileName()});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    for (const QString &line : traceLines(r.out)) {
        QVERIFY2(!line.startsWith(QLatin1String("StopAllTasks")) && !line.startsWith(QLatin1String("DownloadCode")),
                 qPrintable(r.out));
    }
}

void tst_NqcProgram::withoutCompiler()
{
    // A source gets one sentence naming the package; nothing is sent. An image still goes.
    QTemporaryDir empty;
    const QStringList noNqc{QStringLiteral("PATH=") + empty.path()};
    Run r = tarvexctl({QStringLiteral("--port"), QStringLiteral("virtual"), QStringLiteral("program"),
                       dataPath(QStringLiteral("tasks.nqc"))},
                      noNqc);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QLatin1String("install the package nqc")), qPrintable(r.err));
    QVERIFY2(!r.out.contains(QLatin1String("Download done")), qPrintable(r.out));
    r = tarvexctl({QStringLiteral("--port"), QStringLiteral("virtual"), QStringLiteral("program"),
                   dataPath(QStringLiteral("tasks.rcx")), QStringLiteral("--run")},
                  noNqc);
    QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(QLatin1String("Task 1: Download done. No error")), qPrintable(r.out));
    // A script by mistake is refused as a file failure.
    r = tarvexctl({QStringLiteral("--port"), QStringLiteral("trace:-"), QStringLiteral("program"), dataPath(QStringLiteral("../scripts/run-ok.txt"))});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QLatin1String("neither an NQC source (.nqc) nor a compiled program (.rcx)")), qPrintable(r.err));
}

void tst_NqcProgram::rcx2ImageAsksTheFirmware()
{
    // An RCX 2.0 image is for the 2.0 firmware: a brick with 3.09 is asked, and refuses nothing
    // because nothing reaches it.
    ServedBrick brick{BrickKind::Rcx, RcxFirmware::V309};
    QVERIFY(brick.isOpen());
    const BrickSnapshot before = brick.brick().snapshot();
    const Run r = tarvexctl({QStringLiteral("--port"), brick.path(), QStringLiteral("program"), dataPath(QStringLiteral("rcx2.rcx"))});
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(QLatin1String("rcx2.rcx was not sent. The program was compiled for the RCX 2.0")), qPrintable(r.err));
    const BrickSnapshot after = brick.brick().snapshot();
    QCOMPARE(after.programSlot, before.programSlot);
    for (size_t slot = 0; slot < after.programs.size(); ++slot)
        QCOMPARE(after.programs[slot].tasks, before.programs[slot].tasks);
}

QTEST_GUILESS_MAIN(tst_NqcProgram)
#include "tst_nqcprogram.moc"
