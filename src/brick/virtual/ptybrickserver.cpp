#include "brick/virtual/ptybrickserver.h"

#include "brick/transport/serialline.h"
#include "brick/virtual/virtualbrick.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace tarvex {

namespace {
/** Bytes queued for the line at most: about what a serial port's output buffer holds. */
constexpr std::size_t kMaxWaitingBytes = 4096;
/** How often an empty terminal is looked at when the system cannot tell the server of opens. */
constexpr std::chrono::milliseconds kVacantLook{20};

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}
} // namespace

PtyBrickServer::PtyBrickServer(VirtualBrick &brick)
    : m_brick(brick)
{
    setClock({});
}

PtyBrickServer::~PtyBrickServer()
{
    if (m_opens >= 0)
        ::close(m_opens);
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
    // The terminal's settings are the other end's, set through this one as well: raw before
    // anyone can write (a line discipline in cooked mode would echo and edit the bytes).
    termios tio{};
    if (::tcgetattr(m_master, &tio) != 0) {
        m_error = systemError("tcgetattr");
        return false;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_master, TCSANOW, &tio) != 0 || ::tcgetattr(m_master, &tio) != 0) {
        m_error = systemError("tcsetattr");
        return false;
    }
    m_fresh = std::make_unique<termios>(tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    // Told of every open and close of the other end, an empty terminal waits for its next client
    // without looking again and again. Without it (the system's limit reached), it looks every
    // kVacantLook.
    m_opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_opens >= 0 && ::inotify_add_watch(m_opens, name, IN_OPEN | IN_CLOSE) < 0) {
        ::close(m_opens);
        m_opens = -1;
    }
    return true;
}

bool PtyBrickServer::nobodyThere() const
{
    pollfd p{m_master, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP);
}

void PtyBrickServer::makeFresh()
{
    // What the last client set goes, and what the brick sent that nobody read: the next client
    // starts as on a serial port it has just opened.
    ::tcsetattr(m_master, TCSANOW, m_fresh.get());
    ::tcflush(m_master, TCOFLUSH);
}

QByteArray PtyBrickServer::takeReceived(bool all)
{
    QByteArray received;
    char buffer[512];
    do {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break; // nothing more (EAGAIN), or the client's end is closed and empty (EIO)
        received.append(buffer, int(n));
    } while (all);
    return received;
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
    if (m_vacant)
        return true; // nobody there: the bytes go unheard, as on a line with nobody at the other end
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
                ::tcflush(m_master, TCOFLUSH);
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

void PtyBrickServer::setLinePacing(int baud)
{
    m_baud = std::max(0, baud);
}

std::chrono::nanoseconds PtyBrickServer::byteTime() const
{
    const BrickLineSetting line = m_brick.line();
    return serialline::wireTime(1, m_baud * line.baud / serialline::kTowerBaud, line.parity ? 11 : 10);
}

namespace {
int rateOf(speed_t speed)
{
    switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
    }
}
} // namespace

bool PtyBrickServer::clientAtBrickRate() const
{
    termios now{};
    if (m_master < 0 || !m_fresh || ::tcgetattr(m_master, &now) != 0)
        return true;
    const speed_t speed = ::cfgetospeed(&now);
    if (speed == ::cfgetospeed(m_fresh.get()))
        return true; // the client has set no rate: nothing to tell
    return rateOf(speed) == m_brick.line().baud;
}

void PtyBrickServer::setClock(Now now)
{
    m_now = now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); });
}

bool PtyBrickServer::handleUnpaced(const QByteArray &received)
{
    if (received.isEmpty())
        return true;
    if (!clientAtBrickRate()) {
        m_notUnderstood += received.size();
        return !m_brick.echo() || writeAll(damage(received));
    }
    return writeAll(damage(m_brick.receiveFromHost(damage(received))));
}

void PtyBrickServer::queue(const QByteArray &bytes, bool fromClient, TimePoint ready, bool understood)
{
    const std::chrono::nanoseconds time = byteTime();
    for (const char b : bytes)
        m_waiting.push_back({b, fromClient, ready, time, understood});
}

bool PtyBrickServer::deliver(const LineByte &b, TimePoint at)
{
    if (!b.fromClient)
        return writeAll(damage(QByteArray(1, b.byte)));
    // The brick hears the byte now, and so does the tower's own receiver: the echo is back at
    // once. What the brick answers goes out on the line after it, at the rate it had when it
    // answered (an answer that changes the line still goes out on the old one).
    const bool echo = m_brick.echo();
    const QByteArray heard = damage(QByteArray(1, b.byte));
    if (!b.understood) {
        ++m_notUnderstood;
        return !echo || writeAll(damage(heard));
    }
    const std::chrono::nanoseconds answerTime = byteTime();
    const QByteArray answer = m_brick.receiveFromHost(heard);
    const qsizetype echoed = echo ? std::min<qsizetype>(heard.size(), answer.size()) : 0;
    if (echoed > 0 && !writeAll(damage(answer.left(echoed))))
        return false;
    for (const char c : answer.mid(echoed))
        m_waiting.push_back({c, false, at, answerTime, true});
    return true;
}

bool PtyBrickServer::advanceLine(TimePoint now)
{
    for (;;) {
        if (!m_onLine) {
            if (m_waiting.empty())
                return true;
            // The line carries one byte at a time; the next one starts when the line is free and
            // the byte is there, whichever is later.
            m_onLine = m_waiting.front();
            m_waiting.pop_front();
            m_onLineEnd = std::max(m_lineFree, m_onLine->ready) + m_onLine->time;
        }
        if (m_onLineEnd > now)
            return true;
        const LineByte b = *m_onLine;
        m_onLine.reset();
        m_lineFree = m_onLineEnd;
        if (!deliver(b, m_lineFree))
            return false;
    }
}

std::optional<PtyBrickServer::TimePoint> PtyBrickServer::nextLineEvent() const
{
    if (m_onLine)
        return m_onLineEnd;
    if (!m_waiting.empty())
        return std::max(m_lineFree, m_waiting.front().ready) + m_waiting.front().time;
    return std::nullopt;
}

bool PtyBrickServer::serveFor(std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    if (m_master < 0)
        return false;
    const bool paced = m_baud > 0;
    if (paced && !advanceLine(m_now()))
        return false;

    // Wait for the client, or until the next byte on the line is due.
    nanoseconds wait = timeout;
    if (paced) {
        if (const auto next = nextLineEvent())
            wait = std::clamp(duration_cast<nanoseconds>(*next - m_now()), nanoseconds(0), wait);
    }
    if (m_vacant && m_opens < 0)
        wait = std::min<nanoseconds>(wait, kVacantLook);
    const timespec ts{time_t(duration_cast<seconds>(wait).count()), long((wait % seconds(1)).count())};
    // A client's bytes wait in the terminal until the line has room for them, so a client that
    // writes faster than the line carries is held up in its writes, as by a serial port.
    const bool roomOnLine = !paced || m_waiting.size() < kMaxWaitingBytes;
    // An empty terminal's end reports its hang-up at every look: the server then waits for the
    // next open instead.
    pollfd fds[2];
    nfds_t count = 0;
    if (!m_vacant)
        fds[count++] = {m_master, short(roomOnLine ? POLLIN : 0), 0};
    const nfds_t opensAt = count;
    if (m_opens >= 0)
        fds[count++] = {m_opens, POLLIN, 0};
    const int ready = ::ppoll(fds, count, &ts, nullptr);
    if (ready < 0 && errno != EINTR) {
        m_error = systemError("poll");
        return false;
    }
    bool opensSeen = m_opens < 0; // without word of them, any open may have happened
    if (ready > 0 && m_opens >= 0 && (fds[opensAt].revents & POLLIN)) {
        char events[1024];
        while (::read(m_opens, events, sizeof events) > 0) {
        }
        opensSeen = true;
    }
    QByteArray received;
    if (!m_vacant) {
        const short revents = ready > 0 ? fds[0].revents : 0;
        if (revents & POLLHUP) {
            // The last client has gone: the brick still hears what it wrote before it left.
            received = takeReceived(true);
            makeFresh();
            m_vacant = true;
            ++m_clientsGone;
        } else if (revents & POLLIN) {
            received = takeReceived(false);
        }
    } else if (opensSeen) {
        if (!nobodyThere()) {
            m_vacant = false; // a client has opened the terminal: it is served from now on
        } else {
            // One came and went before the server looked: what it wrote still reaches the
            // brick, and what it set goes.
            received = takeReceived(true);
            makeFresh();
        }
    }
    if (!paced) {
        if (!handleUnpaced(received))
            return false;
        const QByteArray own = m_brick.takeUnsolicited();
        return own.isEmpty() || writeAll(damage(own));
    }
    const TimePoint now = m_now();
    queue(received, true, now, received.isEmpty() || clientAtBrickRate());
    // Messages the brick sends faster than the line carries them stay with the brick, which
    // keeps only so many.
    if (m_waiting.size() < kMaxWaitingBytes)
        queue(m_brick.takeUnsolicited(), false, now);
    return advanceLine(now);
}

void PtyBrickServer::serve(const std::atomic_bool &stop)
{
    while (!stop.load()) {
        if (!serveFor(std::chrono::milliseconds(100)))
            return;
    }
}

} // namespace tarvex
