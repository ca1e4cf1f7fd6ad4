#include "brick/transport/serialtransport.h"

#include "brick/transport/serialline.h"
#include "services/clock.h"

#include <algorithm>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvex {

Q_LOGGING_CATEGORY(lcSerial, "brick.serial", QtWarningMsg)

const QByteArray SerialTransport::kWakeUp = QByteArray::fromHex("10fe10fe");

namespace {
/** Longest wait for written bytes to leave: a firmware block at 2400 baud takes about 2 s. */
constexpr int kWriteWaitMs = 5000;

/** Whether `path` is the client end of a pseudo-terminal (character devices 136 to 143). */
bool isPseudoTerminal(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136
        && major(st.st_rdev) <= 143;
}
} // namespace

SerialTransport::SerialTransport(QString path, Clock *clock)
    : m_path(std::move(path))
    , m_ownClock(clock ? nullptr : std::make_unique<SystemClock>())
    , m_clock(clock ? clock : m_ownClock.get())
{
}

SerialTransport::~SerialTransport()
{
    close();
}

void SerialTransport::setTower(Tower tower)
{
    m_tower = tower;
    if (m_port.isOpen()) {
        m_port.setDataTerminalReady(tower == Tower::Radio);
        m_port.setRequestToSend(false);
    }
}

QString SerialTransport::openProblem(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == EACCES)
            return QStringLiteral("No permission to reach %1: add yourself to the dialout group: "
                                  "sudo usermod -aG dialout $USER, then log in again")
                .arg(path);
        return QStringLiteral("The tower device %1 does not exist: is the tower plugged in, and is that the "
                              "right port (TARVEX_COM1 to TARVEX_COM4)?")
            .arg(path);
    }
    if (!S_ISCHR(st.st_mode))
        return QStringLiteral("%1 is not a serial port, so no tower can be on it; set the port to the "
                              "tower's device, such as /dev/ttyUSB0")
            .arg(path);
    if (::access(native.constData(), R_OK | W_OK) != 0)
        return QStringLiteral("No permission to open %1: add yourself to the dialout group: "
                              "sudo usermod -aG dialout $USER, then log in again")
            .arg(path);
    return {};
}

bool SerialTransport::open()
{
    if (m_port.isOpen())
        return true;
    if (!m_lost)
        return openPort();
    // A line that died is tried again at most once a reopen interval: a link asked every few
    // milliseconds must not hammer a device that is not there.
    const QDateTime now = m_clock->now();
    if (m_lastReopen.isValid() && m_lastReopen.msecsTo(now) < qint64(kReopenInterval.count()) * 1000
        && m_lastReopen.msecsTo(now) >= 0) {
        m_error = m_lostText;
        return false;
    }
    m_lastReopen = now;
    ++m_reopenAttempts;
    if (openPort()) {
        qCInfo(lcSerial) << "the line on" << m_path << "is back";
        m_lost = false;
        return true;
    }
    qCDebug(lcSerial) << "the line on" << m_path << "is still gone:" << m_error;
    m_error = m_lostText;
    return false;
}

bool SerialTransport::openPort()
{
    m_error = openProblem(m_path);
    if (!m_error.isEmpty())
        return false;
    m_port.setPortName(m_path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        switch (m_port.error()) {
        case QSerialPort::PermissionError:
            // Readable and writable, so the refusal is a lock: someone else has it open.
            m_error = QStringLiteral("%1 is in use by another program (%2); close that program and try again")
                          .arg(m_path, m_port.errorString());
            break;
        case QSerialPort::DeviceNotFoundError:
            m_error = QStringLiteral("The tower device %1 went away: is the tower plugged in?").arg(m_path);
            break;
        default:
            m_error = QStringLiteral("%1 could not be opened as a serial port (%2): is it a tower?")
                          .arg(m_path, m_port.errorString());
            break;
        }
        return false;
    }
    // A pseudo-terminal (the virtual brick's) carries whole bytes and has no parity bit: once a
    // client has turned its parity flag off, the kernel may refuse to turn it on again.
    const bool settings = m_port.setBaudRate(serialline::kTowerBaud) && m_port.setDataBits(QSerialPort::Data8)
        && (m_port.setParity(QSerialPort::OddParity) || isPseudoTerminal(m_path))
        && m_port.setStopBits(QSerialPort::OneStop) && m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!settings) {
        m_error = QStringLiteral("%1 does not take the tower's settings, 2400 baud 8O1 (%2): is it a serial port?")
                      .arg(m_path, m_port.errorString());
        m_port.close();
        return false;
    }
    // The modem lines do not exist on every line (a pseudo-terminal has none); that is no fault.
    m_port.setDataTerminalReady(m_tower == Tower::Radio);
    m_port.setRequestToSend(false);
    m_bitsPerByte = serialline::kBitsPerByte;
    m_port.clear();
    m_port.clearError();
    m_lastActivity = {};
    m_echo.clear();
    m_heard = true;
    m_error.clear();
    return true;
}

void SerialTransport::close()
{
    if (m_port.isOpen())
        m_port.close();
    m_echo.clear();
    // Closed on purpose, the link is no longer waiting for the device to come back.
    m_lost = false;
}

bool SerialTransport::checkLost()
{
    if (!m_port.isOpen())
        return m_lost;
    QString reason;
    const QSerialPort::SerialPortError e = m_port.error();
    if (e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError) {
        reason = m_port.errorString();
    } else {
        // A hung-up line says so only to poll(): read and write on it may keep failing quietly.
        pollfd p{int(m_port.handle()), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            reason = (p.revents & POLLHUP) ? QStringLiteral("hung up") : QStringLiteral("device error");
    }
    if (reason.isEmpty())
        return false;
    dropLine(reason);
    return true;
}

void SerialTransport::dropLine(const QString &reason)
{
    m_port.close();
    m_echo.clear();
    m_lost = true;
    ++m_losses;
    m_lastReopen = m_clock->now();
    m_lostText = QStringLiteral("The line to the tower on %1 was lost (%2): was the tower unplugged, or the "
                                "virtual brick ended? It is opened again once it is back")
                     .arg(m_path, reason);
    m_error = m_lostText;
    qCWarning(lcSerial).noquote() << m_lostText;
}

bool SerialTransport::isOpen() const
{
    return m_port.isOpen();
}

bool SerialTransport::isTowerAlive()
{
    // An infrared tower shows it is there by its echo; a radio tower has no such sign.
    if (!isOpen() || checkLost())
        return false;
    return m_tower == Tower::Radio || m_heard;
}

std::chrono::milliseconds SerialTransport::lineTime(qsizetype bytes) const
{
    const qint32 baud = m_port.isOpen() ? std::max<qint32>(m_port.baudRate(), 1) : serialline::kTowerBaud;
    return std::chrono::milliseconds((qint64(bytes) * m_bitsPerByte * 1000 + baud - 1) / baud);
}

bool SerialTransport::setLineRate(int baud, bool parity)
{
    if (!m_port.isOpen()) {
        m_error = QStringLiteral("The link to %1 is not open").arg(m_path);
        return false;
    }
    // Whatever is left of the old rate's bytes would be read wrongly at the new one.
    m_port.clear();
    m_echo.clear();
    const bool ok = m_port.setBaudRate(baud)
        && (m_port.setParity(parity ? QSerialPort::OddParity : QSerialPort::NoParity) || isPseudoTerminal(m_path));
    if (!ok) {
        m_error = QStringLiteral("%1 does not take %2 baud (%3)").arg(m_path).arg(baud).arg(m_port.errorString());
        return false;
    }
    m_bitsPerByte = parity ? serialline::kBitsPerByte : serialline::kBitsPerByte - 1;
    return true;
}

QString SerialTransport::silenceText() const
{
    return QStringLiteral("Nothing came back from the tower on %1, not even its echo: is the tower plugged "
                          "in, switched on, with a good battery, and is that the right port?")
        .arg(m_path);
}

bool SerialTransport::writeRaw(const QByteArray &bytes)
{
    if (m_port.write(bytes) != bytes.size()) {
        m_error = QStringLiteral("Could not write to %1: %2").arg(m_path, m_port.errorString());
        checkLost();
        return false;
    }
    // Wait for the bytes to leave: the echo and the reply timeouts count from there.
    while (m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(kWriteWaitMs)) {
            m_error = QStringLiteral("Could not write to %1: %2").arg(m_path, m_port.errorString());
            checkLost();
            return false;
        }
    }
    m_lastActivity = m_clock->now();
    return true;
}

void SerialTransport::wake()
{
    ++m_wakeUps;
    qCDebug(lcSerial) << "waking the tower on" << m_path;
    m_port.clear(QSerialPort::Input);
    if (!writeRaw(kWakeUp) || !m_port.isOpen())
        return;
    // The echo of the wake-up tells the tower is awake; whatever else comes is dropped with it.
    QByteArray back;
    while (back.size() < kWakeUp.size() && m_port.waitForReadyRead(int(kWakeWait.count())))
        back += m_port.readAll();
    if (back.isEmpty() && checkLost())
        return;
    m_heard = !back.isEmpty();
    m_towerMute = back.isEmpty();
}

bool SerialTransport::write(const QByteArray &bytes)
{
    if (!m_port.isOpen()) {
        m_error = m_lost ? m_lostText : QStringLiteral("The link to %1 is not open").arg(m_path);
        return false;
    }
    if (checkLost())
        return false;
    if (m_tower == Tower::Infrared) {
        const QDateTime now = m_clock->now();
        if (!m_lastActivity.isValid() || m_lastActivity.msecsTo(now) >= qint64(kTowerIdle.count()) * 1000)
            wake();
        if (!m_port.isOpen())
            return false; // the wake-up found the line dead
    }
    if (!writeRaw(bytes))
        return false;
    m_echo.expect(bytes);
    m_heard = false;
    return true;
}

namespace {
/** What a tower may add to the line time before its echo is back (USB-serial adapters buffer). */
constexpr qint64 kEchoSlackMs = 30;
/** How long a tower that has been mute gets to start echoing: a tower that is there echoes the first byte at once. */
constexpr std::chrono::milliseconds kMuteWait{40};
} // namespace

QByteArray SerialTransport::read(std::chrono::milliseconds timeout)
{
    if (!m_port.isOpen())
        return {};
    for (;;) {
        // While our own bytes are still coming back, the wait is for the echo, which takes the
        // line's time for each byte (11 bits at the baud rate) and some slack for the tower; the
        // caller's timeout is the silence allowed after it, while the brick's reply is due.
        // A tower that stayed mute last time (unplugged, asleep) gets no such allowance, so a
        // port with nothing on it costs each call only the caller's timeout.
        //
        // The echo may also come late and all at once, after the whole message has crossed the
        // line (an adapter that buffers, or a virtual brick paced at the line's rate that answers
        // a message once it has all arrived): so the wait for it is its line time on top of the
        // caller's timeout, not the larger of the two. A 200-byte firmware block is a frame of
        // 417 bytes, about 1.9 s at 2400 baud; with only the larger of the two, its echo and the
        // reply right after it missed the wait by a few milliseconds, the block was sent again
        // and the echoes of the copies drove the exchange out of step.
        std::chrono::milliseconds wait = timeout;
        if (m_towerMute) {
            wait = std::min(timeout, kMuteWait);
        } else if (m_echo.due() > 0) {
            wait = timeout + lineTime(m_echo.due()) + std::chrono::milliseconds(kEchoSlackMs);
        }
        if (m_port.bytesAvailable() == 0 && !m_port.waitForReadyRead(int(wait.count()))) {
            // A dead line ends the wait at once, and every wait after it: it is closed here.
            if (checkLost())
                return {};
            if (!m_heard)
                m_towerMute = true;
            return {};
        }
        m_towerMute = false;
        const QByteArray got = m_port.readAll();
        if (got.isEmpty()) {
            checkLost();
            return {};
        }
        m_heard = true;
        m_lastActivity = m_clock->now();
        const QByteArray rest = m_echo.take(got);
        if (!rest.isEmpty())
            return rest;
    }
}

} // namespace tarvex
