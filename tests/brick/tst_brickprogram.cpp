// tarvex-brick as its own program with outside clients on its pseudo-terminal: a program that nqc
// downloads and runs, whose result nqc and tarvexctl both read back. Skipped where nqc is not
// installed.

#include "brickprocess.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using tarvex::test::ClientRun;
using tarvex::test::runClient;

class tst_BrickProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nqcProgramSeenThroughTarvexctl();

private:
    tarvex::test::BrickProcess m_brick;
    QTemporaryDir m_dir;
};

void tst_BrickProgram::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_brick.start(QStringLiteral(TARVEX_BRICK_PATH), {}), qPrintable(m_brick.printed()));
}

void tst_BrickProgram::cleanupTestCase()
{
    QProcess &brick = m_brick.process();
    if (brick.state() == QProcess::NotRunning)
        return;
    brick.terminate();
    QVERIFY(brick.waitForFinished(5000)); // it stops on SIGTERM
    QCOMPARE(brick.exitStatus(), QProcess::NormalExit);
    QCOMPARE(brick.exitCode(), 0);
}

void tst_BrickProgram::nqcProgramSeenThroughTarvexctl()
{
    // nqc gives its first global variable the brick's variable 0; the brick computes the value.
    QFile source(m_dir.filePath(QStringLiteral("answer.nqc")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("int x;\n"
                 "task main() { x = 6; x *= 7; }\n");
    source.close();
    const QString port = QStringLiteral("-S") + m_brick.path();
    ClientRun run = runClient(QStringLiteral("nqc"), {port, QStringLiteral("-d"), source.fileName(), QStringLiteral("-run")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains(QLatin1String("complete")), qPrintable(run.output));

    // The program runs on the brick's own clock after nqc has started it, and a busy machine may
    // hold it back: nqc reads the variable back raw (poll source 0, number 0: the value
    // little-endian) until the program has got there, within a bound. Then tarvexctl reads it,
    // opening the same terminal after nqc has set it up its own way.
    for (int tries = 0; tries < 100; ++tries) {
        run = runClient(QStringLiteral("nqc"), {port, QStringLiteral("-raw"), QStringLiteral("120000")});
        QCOMPARE(run.status, 0);
        if (run.output.contains(QLatin1String("2a 00")))
            break;
        QTest::qWait(100);
    }
    QVERIFY2(run.output.contains(QLatin1String("2a 00")), qPrintable(run.output));
    run = runClient(QStringLiteral(TARVEXCTL_PATH), {QStringLiteral("--port"), m_brick.path(), QStringLiteral("poll"),
                                                     QStringLiteral("var"), QStringLiteral("0")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.output, QStringLiteral("42\n"));

    // nqc still talks on the terminal after tarvexctl has used it.
    run = runClient(QStringLiteral("nqc"), {port, QStringLiteral("-raw"), QStringLiteral("120000")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains(QLatin1String("2a 00")), qPrintable(run.output));
}

QTEST_GUILESS_MAIN(tst_BrickProgram)
#include "tst_brickprogram.moc"
