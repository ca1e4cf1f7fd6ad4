#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace tarvex::test {

/** How a client program's run ended: its exit status (-1 when it crashed or hung) and its output. */
struct ClientRun {
    int status = -1;
    QString output;
};

/**
 * Runs a client of the brick (nqc, tarvexctl, tarvex-brick itself) to its end in the C locale,
 * standard output and error together. The bound only guards a test against a hang: the clients
 * bound each exchange themselves.
 */
inline ClientRun runClient(const QString &program, const QStringList &arguments, int boundMs = 120000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(boundMs)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QStringLiteral("%1 did not finish within %2 s").arg(program).arg(boundMs / 1000)};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

/**
 * tarvex-brick run as its own program: started with some options, and the path of its
 * pseudo-terminal taken from the line it prints once the terminal is ready for clients
 * ("tarvex-brick: a virtual RCX on /dev/pts/N"). Ended with SIGTERM, and killed if that fails.
 */
class BrickProcess {
public:
    ~BrickProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // Asked first, so that it cleans up after itself (a USB tower's file is unmounted).
        m_process.terminate();
        if (m_process.waitForFinished(5000))
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    /** Starts the program; false with `printed()` when it ended or said nothing usable within 10 s. */
    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(5000))
            return false;
        static const QRegularExpression ready(QStringLiteral(" on (\\S+)\\s*$"));
        const QDeadlineTimer deadline(10000);
        while (m_path.isEmpty() && !deadline.hasExpired() && m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_printed += m_process.readAllStandardOutput();
            const QRegularExpressionMatch m = ready.match(QString::fromLocal8Bit(m_printed).trimmed());
            if (m.hasMatch())
                m_path = m.captured(1);
        }
        return !m_path.isEmpty();
    }

    /** The terminal's path, such as /dev/pts/4. */
    QString path() const { return m_path; }
    /** What it printed on standard output before it was ready, and on standard error. */
    QString printed() { return QString::fromLocal8Bit(m_printed + m_process.readAllStandardError()); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_path;
    QByteArray m_printed;
};

} // namespace tarvex::test
