#pragma once

#include "brick/transport/serialline.h"
#include "services/messageservice.h"
#include "srecords.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QTextStream>

namespace tarvex::bench {

/** The line's rate, and the bits a byte takes on it: start, 8 data, parity, stop. */
constexpr int kBaud = serialline::kTowerBaud;
constexpr int kBitsPerByte = serialline::kBitsPerByte;

/** Standard output, where every benchmark prints its figures. */
inline QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

/** Messages of the control printed among the figures instead of shown in boxes. */
class PrintedMessages : public MessageService {
public:
    void show(const QString &text, Icon) override { out() << "  message: " << text << Qt::endl; }
};

/** Milliseconds that `bytes` take on the line. */
inline double wireMs(qint64 bytes)
{
    return double(bytes) * kBitsPerByte * 1000.0 / kBaud;
}

/** A firmware file of `size` bytes that the brick's ROM accepts (it carries the phrase), in `dir`. */
inline QString writeFirmware(const QTemporaryDir &dir, int size)
{
    const QString path = dir.filePath(QStringLiteral("bench.lgo"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(test::firmwareFile(size));
    return path;
}

/** The virtual brick as a child program, with the path of its pseudo-terminal. */
class BrickProgram {
public:
    ~BrickProgram() { stop(); }

    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000)) {
            m_error = QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString());
            return false;
        }
        // It prints "tarvex-brick: a virtual RCX on /dev/pts/N" once the terminal is ready.
        static const QRegularExpression ready(QStringLiteral(" on (\\S+)\\s*$"), QRegularExpression::MultilineOption);
        QByteArray printed;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (!m_process.waitForReadyRead(int(deadline.remainingTime())))
                break;
            printed += m_process.readAllStandardOutput();
            const QRegularExpressionMatch m = ready.match(QString::fromLocal8Bit(printed));
            if (m.hasMatch()) {
                m_path = m.captured(1);
                return true;
            }
        }
        m_error = QStringLiteral("%1 did not report its terminal: %2%3")
                      .arg(program, QString::fromLocal8Bit(printed), QString::fromLocal8Bit(m_process.readAllStandardError()));
        stop();
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate(); // it stops cleanly on SIGTERM
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString path() const { return m_path; }
    qint64 pid() const { return m_process.processId(); }
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_path;
    QString m_error;
};

} // namespace tarvex::bench
