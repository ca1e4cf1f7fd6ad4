#include "brick/virtual/ptybrickserver.h"

#include "brick/virtual/virtualbrick.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tarvex {

namespace {
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

PtyBrickServer::PtyBrickServer(VirtualBrick &brick)
    : m_brick(brick)
{
}

PtyBrickServer::~PtyBrickServer()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
}

bool PtyBrickServer::open()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        m_error = systemError("posix_openpt");
        return false;
    }
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_error = systemError("grantpt/unlockpt");
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        m_error = systemError("ptsname");
        return false;
    }
    m_path = QString::fromLocal8Bit(name);
    // Holding the client's end open keeps the terminal alive between clients (a master whose
    // last slave closed reads EIO), and lets us make it raw before anyone writes: a line
    // discipline left in cooked mode would echo and edit the bytes.
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0) {
        m_error = systemError("open slave");
        return false;
    }
    termios tio{};
    if (::tcgetattr(m_slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slave, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyBrickServer::setFaults(double rate, quint32 seed)
{
    m_faultRate = std::clamp(rate, 0.0, 1.0);
    m_random.seed(seed);
}

QByteArray PtyBrickServer::damage(const QByteArray &bytes)
{
    if (m_faultRate <= 0.0)
        return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        const double roll = m_random.generateDouble();
        if (roll < m_faultRate / 2) {
            ++m_damaged;
            continue;
        }
        if (roll < m_faultRate) {
            ++m_damaged;
            out.append(char(quint8(b) ^ quint8(1u << m_random.bounded(8))));
            continue;
        }
        out.append(b);
    }
    return out;
}

bool PtyBrickServer::writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    bool flushed = false;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The terminal is full: no client reads what the brick sends. Drop what waits
                // there unread once; if that does not make room, these bytes go unheard too, as
                // an infrared message does with nobody in front of the brick.
                if (flushed)
                    return true;
                ::tcflush(m_slave, TCIFLUSH);
                flushed = true;
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            m_error = systemError("write");
            return false;
        }
        done += n;
    }
    return true;
}

bool PtyBrickServer::serveFor(std::chrono::milliseconds timeout)
{
    if (m_master < 0)
        return false;
    pollfd p{m_master, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(timeout.count()));
    if (ready < 0 && errno != EINTR) {
        m_error = systemError("poll");
        return false;
    }
    if (ready > 0 && (p.revents & POLLIN)) {
        char buffer[512];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0 && !writeAll(damage(m_brick.receiveFromHost(damage(QByteArray(buffer, int(n)))))))
            return false;
    }
    const QByteArray own = m_brick.takeUnsolicited();
    return own.isEmpty() || writeAll(damage(own));
}

void PtyBrickServer::serve(const std::atomic_bool &stop)
{
    while (!stop.load()) {
        if (!serveFor(std::chrono::milliseconds(100)))
            return;
    }
}

} // namespace tarvex
