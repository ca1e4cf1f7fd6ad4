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
/** Longest wait for the tower to take a frame. */
constexpr int kWriteWaitMs = 2000;
const QString kUdevHint = QStringLiteral(
    "install the udev rule packaging/udev/60-tarvex-tower.rules (sudo cp it to /etc/udev/rules.d/, then "
    "replug the tower), or add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again");
} // namespace

UsbTowerTransport::UsbTowerTransport(QString path, QString deviceDir)
    : m_path(std::move(path))
    , m_deviceDir(std::move(deviceDir))
{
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
    const QString lower = m_path.trimmed().toLower();
    if (lower == QLatin1String("usb") || lower.startsWith(QLatin1String("usb:"))) {
        m_device = findTower(m_deviceDir);
        if (m_device.isEmpty()) {
            m_error = QStringLiteral("No USB tower found (no %1/legousbtower* device): is the tower plugged in? "
                                     "Its kernel driver is legousbtower.")
                          .arg(m_deviceDir);
            return false;
        }
    } else {
        m_device = m_path;
    }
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
            m_error = QStringLiteral("The USB tower %1 is in use by another program; close it and try again").arg(m_device);
            break;
        default:
            m_error = QStringLiteral("The USB tower %1 could not be opened: %2")
                          .arg(m_device, QString::fromLocal8Bit(std::strerror(e)));
            break;
        }
        return false;
    }
    m_error.clear();
    return true;
}

void UsbTowerTransport::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QString UsbTowerTransport::silenceText() const
{
    return QStringLiteral("Nothing came back through the USB tower %1").arg(m_device);
}

bool UsbTowerTransport::write(const QByteArray &bytes)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("The link to the USB tower is not open");
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, kWriteWaitMs) > 0)
                continue;
            m_error = QStringLiteral("The USB tower %1 does not take what is sent").arg(m_device);
            return false;
        }
        m_error = QStringLiteral("Could not write to the USB tower %1: %2 (was it unplugged?)")
                      .arg(m_device, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

QByteArray UsbTowerTransport::read(std::chrono::milliseconds timeout)
{
    if (m_fd < 0)
        return {};
    pollfd p{m_fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, int(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & POLLIN))
        return {};
    char buffer[512];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    // The driver reports a read that found nothing as a timeout; that is silence, not a fault.
    if (n <= 0)
        return {};
    return QByteArray(buffer, qsizetype(n));
}

} // namespace tarvex
