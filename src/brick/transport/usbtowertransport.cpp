#include "brick/transport/usbtowertransport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvex {

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/** Longest wait for the tower to take a frame. */
constexpr auto kWriteWait = 2000ms;
/** The driver's packet timeout: bytes are handed over after this much silence. */
constexpr auto kHandOver = 50ms;
/**
 * The longest stretch a wait for bytes sleeps in poll() before it tries read() again: the driver
 * does not wake a poller when a packet's silence is over, only when bytes arrive.
 */
constexpr auto kPollSlice = 20ms;
/** The tower's infrared side: 2400 baud, 11 bits a byte (start, 8 data, odd parity, stop). */
constexpr auto kInfraredByte = std::chrono::microseconds(11 * 1'000'000 / 2400);

const QString kUdevHint = QStringLiteral(
    "install the udev rule packaging/udev/60-tarvex-tower.rules (sudo cp it to /etc/udev/rules.d/, then "
    "replug the tower), or add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again");

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

UsbTowerTransport::UsbTowerTransport(QString path, QString deviceDir)
    : m_path(std::move(path))
    , m_deviceDir(std::move(deviceDir))
{
    m_device = namedDevice(m_path);
}

UsbTowerTransport::~UsbTowerTransport()
{
    close();
}

bool UsbTowerTransport::isUsbName(const QString &name)
{
    const QString n = name.trimmed().toLower();
    return n == QLatin1String("usb") || n.startsWith(QLatin1String("usb:")) || n.contains(QLatin1String("legousbtower"));
}

QString UsbTowerTransport::namedDevice(const QString &name)
{
    const QString n = name.trimmed();
    if (n.compare(QLatin1String("usb"), Qt::CaseInsensitive) == 0)
        return {};
    if (n.startsWith(QLatin1String("usb:"), Qt::CaseInsensitive))
        return n.mid(4);
    return n;
}

QString UsbTowerTransport::findTower(const QString &deviceDir)
{
    static const QRegularExpression name(QStringLiteral("^legousbtower(\\d+)$"));
    QList<std::pair<int, QString>> found;
    for (const QString &entry : QDir(deviceDir).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = name.match(entry);
        if (m.hasMatch())
            found.append({m.captured(1).toInt(), entry});
    }
    if (found.isEmpty())
        return {};
    std::sort(found.begin(), found.end());
    return QDir(deviceDir).filePath(found.first().second);
}

bool UsbTowerTransport::open()
{
    if (m_fd >= 0)
        return true;
    m_busy = false;
    m_device = namedDevice(m_path);
    if (m_device.isEmpty()) {
        m_device = findTower(m_deviceDir);
        if (m_device.isEmpty()) {
            m_error = QStringLiteral("No USB tower found (no %1/legousbtower* device): is the tower plugged in? "
                                     "Its kernel driver is legousbtower.")
                          .arg(m_deviceDir);
            return false;
        }
    }
    // Opening resets the tower: nothing of an earlier exchange is left to read.
    m_fd = ::open(QFile::encodeName(m_device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        const int e = errno;
        switch (e) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            m_error = QStringLiteral("The USB tower %1 is not there: is it plugged in?").arg(m_device);
            break;
        case EACCES:
        case EPERM:
            m_error = QStringLiteral("No permission to open the USB tower %1: %2").arg(m_device, kUdevHint);
            break;
        case EBUSY:
            m_busy = true;
            m_error = QStringLiteral("The USB tower is in use by another program.");
            break;
        default:
            m_error = QStringLiteral("The USB tower %1 could not be opened: %2").arg(m_device, systemText(e));
            break;
        }
        return false;
    }
    m_error.clear();
    m_unplugged = false;
    m_answerStarts = false;
    m_sentAt = Clock::now();
    return true;
}

void UsbTowerTransport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void UsbTowerTransport::lost()
{
    close();
    m_unplugged = true;
    m_error = QStringLiteral("The USB tower %1 is gone: was it unplugged? It is opened again at the next call once "
                             "it is back")
                  .arg(m_device);
}

bool UsbTowerTransport::isTowerAlive()
{
    if (m_fd < 0)
        return false;
    // The driver tells a tower that was unplugged under an open file by POLLERR | POLLHUP.
    pollfd p{m_fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        lost();
        return false;
    }
    return true;
}

QString UsbTowerTransport::silenceText() const
{
    return QStringLiteral("Nothing came back through the USB tower %1").arg(m_device);
}

std::chrono::milliseconds UsbTowerTransport::lineTime(qsizetype bytes) const
{
    // The bytes' time on the infrared line, then the driver's silence before it hands them over.
    return std::chrono::ceil<std::chrono::milliseconds>(kInfraredByte * bytes) + kHandOver;
}

bool UsbTowerTransport::write(const QByteArray &bytes)
{
    if (m_fd < 0) {
        if (!m_unplugged)
            m_error = QStringLiteral("The link to the USB tower is not open");
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The driver takes up to 480 bytes a call; the loop sends the rest.
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            m_bytesSent += n;
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if (e == EINTR)
            continue;
        if (e == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, int(kWriteWait.count())) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            if (p.revents & (POLLERR | POLLHUP)) {
                lost();
                return false;
            }
            m_error = QStringLiteral("The USB tower %1 does not take what is sent").arg(m_device);
            return false;
        }
        if (e == ENODEV || e == ESHUTDOWN) {
            lost();
            return false;
        }
        m_error = QStringLiteral("Could not write to the USB tower %1: %2").arg(m_device, systemText(e));
        return false;
    }
    // The tower sends the frame on the line after the call returned; an answer can only start
    // once it has gone out.
    m_sentAt = std::max(m_sentAt, Clock::now()) + kInfraredByte * bytes.size();
    m_answerStarts = true;
    return true;
}

QByteArray UsbTowerTransport::read(std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return {};
    // A wait counts from when the request has left the tower; a zero timeout never waits.
    const auto deadline = timeout > 0ms ? std::max(Clock::now(), m_sentAt) + timeout : Clock::now();
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_bytesReceived += n;
            QByteArray got(buffer, qsizetype(n));
            if (m_answerStarts) {
                // An answer whose first byte the tower lost: its header starts FF 00 (RCX) or
                // 00 00 FF (CyberMaster) instead of 55 FF 00 or FE 00 00 FF.
                if (got.startsWith(QByteArrayLiteral("\xFF\x00")))
                    got.prepend('\x55');
                else if (got.startsWith(QByteArrayLiteral("\x00\x00\xFF")))
                    got.prepend('\xFE');
            }
            m_answerStarts = false;
            return got;
        }
        const int e = n < 0 ? errno : EAGAIN;
        if (e == ENODEV || e == ESHUTDOWN) {
            lost();
            return {};
        }
        if (e != EINTR && e != EAGAIN && e != ETIMEDOUT) {
            m_error = QStringLiteral("Could not read from the USB tower %1: %2").arg(m_device, systemText(e));
            return {};
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return {};
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min(left, std::chrono::milliseconds(kPollSlice)).count()));
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            lost();
            return {};
        }
    }
}

} // namespace tarvex
