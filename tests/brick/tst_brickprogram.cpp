// tarvex-brick as its own program with outside clients on its pseudo-terminal: a program that nqc
// downloads and runs, whose result nqc and tarvexctl both read back. Skipped where nqc is not
// installed.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int status = -1;
    QString output;
};

/** Runs a client to its end (bounded), standard output and error together. */
Run runClient(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QStringLiteral("%1 did not finish within 30 s").arg(program)};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

} // namespace

class tst_BrickProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void nqcProgramSeenThroughTarvexctl();

private:
    QProcess m_brick;
    QString m_pty;
    QTemporaryDir m_dir;
};

void tst_BrickProgram::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nqc")).isEmpty())
        QSKIP("nqc is not installed");
    QVERIFY(m_dir.isValid());
    m_brick.start(QStringLiteral(TARVEX_BRICK_PATH), {});
    QVERIFY2(m_brick.waitForStarted(5000), qPrintable(m_brick.errorString()));
    // "tarvex-brick: a virtual RCX on /dev/pts/N" once the terminal is ready for clients.
    static const QRegularExpression ready(QStringLiteral(" on (\\S+)\\s*$"));
    QByteArray printed;
    const QDeadlineTimer deadline(10000);
    while (m_pty.isEmpty() && !deadline.hasExpired() && m_brick.waitForReadyRead(int(deadline.remainingTime()))) {
        printed += m_brick.readAllStandardOutput();
        const QRegularExpressionMatch m = ready.match(QString::fromLocal8Bit(printed).trimmed());
        if (m.hasMatch())
            m_pty = m.captured(1);
    }
    QVERIFY2(!m_pty.isEmpty(), printed.constData());
}

void tst_BrickProgram::cleanupTestCase()
{
    if (m_brick.state() == QProcess::NotRunning)
        return;
    m_brick.terminate();
    QVERIFY(m_brick.waitForFinished(5000)); // it stops on SIGTERM
    QCOMPARE(m_brick.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_brick.exitCode(), 0);
}

void tst_BrickProgram::nqcProgramSeenThroughTarvexctl()
{
    // nqc gives its first global variable the brick's variable 0; the brick computes the value.
    QFile source(m_dir.filePath(QStringLiteral("answer.nqc")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write("int x;\n"
                 "task main() { x = 6; x *= 7; }\n");
    source.close();
    const QString port = QStringLiteral("-S") + m_pty;
    Run run = runClient(QStringLiteral("nqc"), {port, QStringLiteral("-d"), source.fileName(), QStringLiteral("-run")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains(QLatin1String("complete")), qPrintable(run.output));

    // nqc reads it back raw (poll source 0, number 0: the value little-endian), then tarvexctl,
    // opening the same terminal after nqc has set it up its own way.
    run = runClient(QStringLiteral("nqc"), {port, QStringLiteral("-raw"), QStringLiteral("120000")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.output.contains(QLatin1String("2a 00")), qPrintable(run.output));
    run = runClient(QStringLiteral(TARVEXCTL_PATH), {QStringLiteral("--port"), m_pty, QStringLiteral("poll"),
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
