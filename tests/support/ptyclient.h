#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tarvex::test {

/** A client on a pseudo-terminal's other end, as an outside program opens a tower's port. */
class PtyClient {
public:
    explicit PtyClient(const QString &path)
        : m_fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~PtyClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /** Sets the terminal raw at `speed`, as a serial port's rate is set. */
    bool setRate(speed_t speed)
    {
        termios tio{};
        ::tcgetattr(m_fd, &tio);
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        return ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    bool write(const QByteArray &bytes) { return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    /**
     * Everything that has come back: waits until `count` bytes are there (a terminal passes bytes
     * on a moment after they were written), then a little for any that should not be.
     */
    QByteArray read(int count)
    {
        const QDeadlineTimer deadline(5000);
        while (m_received.size() < count && !deadline.hasExpired())
            take(int(deadline.remainingTime()));
        take(30);
        return m_received;
    }

private:
    void take(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return;
        char buffer[512];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0)
            m_received.append(buffer, int(n));
    }

    int m_fd = -1;
    QByteArray m_received;
};

} // namespace tarvex::test
