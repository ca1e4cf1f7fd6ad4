#include "brick/virtual/usbtowerline.h"

#include "brick/transport/brickpeer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace tarvex {

namespace {
/** Bytes waiting for the infrared line at most; what the brick sends beyond it stays with the brick. */
constexpr std::size_t kMaxWaitingBytes = 4096;
} // namespace

UsbTowerLine::UsbTowerLine(BrickPeer &brick, Now now)
    : m_brick(brick)
    , m_now(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); }))
{
    m_lineFree = m_now();
}

void UsbTowerLine::setLinePacing(int baud)
{
    m_baud = std::max(0, baud);
}

void UsbTowerLine::setFaults(double rate, quint32 seed)
{
    m_faultRate = std::clamp(rate, 0.0, 1.0);
    m_random.seed(seed);
}

std::chrono::nanoseconds UsbTowerLine::byteTime() const
{
    // The infrared side is a 2400-baud serial line like the serial tower's: start, 8 data bits,
    // parity and stop.
    constexpr qint64 kBitsPerByte = 11;
    return m_baud > 0 ? std::chrono::nanoseconds(kBitsPerByte * 1'000'000'000 / m_baud) : std::chrono::nanoseconds(0);
}

bool UsbTowerLine::isLive(quint64 handle) const
{
    return m_plugged && handle >= m_firstLive;
}

void UsbTowerLine::reset()
{
    m_waiting.clear();
    m_onLine.reset();
    m_packet.clear();
    m_buffer.clear();
    m_handedOver = 0;
}

int UsbTowerLine::open(quint64 &handle)
{
    if (!m_plugged)
        return ENODEV;
    if (m_openHandle != 0)
        return EBUSY;
    handle = m_nextHandle++;
    m_openHandle = handle;
    // The driver resets the tower on every open and empties its buffers.
    reset();
    return 0;
}

void UsbTowerLine::release(quint64 handle)
{
    if (handle == m_openHandle)
        m_openHandle = 0;
}

qint64 UsbTowerLine::write(quint64 handle, QByteArrayView bytes)
{
    if (!isLive(handle))
        return -ENODEV;
    const qsizetype taken = std::min(bytes.size(), kBufferSize);
    const TimePoint now = m_now();
    queue(bytes.first(taken).toByteArray(), true, now);
    m_lastWrite = now;
    return taken;
}

UsbTowerLine::ReadResult UsbTowerLine::read(quint64 handle, qsizetype max, TimePoint started, bool nonBlocking)
{
    if (!isLive(handle))
        return {{}, ENODEV};
    const TimePoint now = m_now();
    handOver(now);
    if (m_handedOver > 0 && max > 0) {
        const qsizetype n = std::min(max, m_handedOver);
        ReadResult r{m_buffer.left(n), 0};
        m_buffer.remove(0, n);
        m_handedOver -= n;
        return r;
    }
    if (nonBlocking)
        return {{}, EAGAIN};
    if (now >= readDeadline(started))
        return {{}, ETIMEDOUT};
    return {};
}

short UsbTowerLine::poll(quint64 handle) const
{
    if (!isLive(handle))
        return POLLERR | POLLHUP;
    short events = POLLOUT | POLLWRNORM;
    const bool packetDue = m_buffer.size() > m_handedOver && m_now() >= m_lastArrival + kPacketTimeout;
    if (m_handedOver > 0 || packetDue)
        events |= POLLIN | POLLRDNORM;
    return events;
}

UsbTowerLine::TimePoint UsbTowerLine::readDeadline(TimePoint started) const
{
    // The driver starts the read timeout again while anything is received or the tower still
    // takes what was written; the tower takes a frame as fast as it sends it on the line.
    const bool hostBytesOnLine = (m_onLine && m_onLine->fromHost)
                                 || std::any_of(m_waiting.begin(), m_waiting.end(), [](const LineByte &b) { return b.fromHost; });
    if (hostBytesOnLine || !m_packet.isEmpty())
        return TimePoint::max();
    return std::max({started, m_lastWrite, m_lastArrival}) + kReadTimeout;
}

void UsbTowerLine::queue(const QByteArray &bytes, bool fromHost, TimePoint ready)
{
    for (const char b : bytes)
        m_waiting.push_back({b, fromHost, ready});
}

void UsbTowerLine::deliver(const LineByte &b, TimePoint at)
{
    if (!b.fromHost) {
        arriveAtTower(b.byte, at);
        return;
    }
    m_lastWrite = std::max(m_lastWrite, at);
    QByteArray answer = m_brick.receiveFromHost(QByteArray(1, b.byte));
    if (!answer.isEmpty() && m_faultRate > 0.0 && m_random.generateDouble() < m_faultRate) {
        answer.remove(0, 1);
        ++m_cut;
    }
    // The answer goes out on the line right after the request (the line is half duplex), before
    // whatever the host wrote since.
    for (qsizetype i = answer.size(); i-- > 0;)
        m_waiting.push_front({answer.at(i), false, at});
}

void UsbTowerLine::arriveAtTower(char byte, TimePoint at)
{
    m_packet.append(byte);
    if (m_packet.size() >= kPacketSize)
        flushPacket(at);
}

void UsbTowerLine::flushPacket(TimePoint at)
{
    if (m_packet.isEmpty())
        return;
    // As the driver does: a packet that does not fit in the read buffer is dropped.
    if (m_buffer.size() + m_packet.size() < kBufferSize) {
        m_buffer += m_packet;
        m_lastArrival = at;
    }
    m_packet.clear();
}

void UsbTowerLine::handOver(TimePoint now)
{
    if (m_buffer.size() > m_handedOver && now >= m_lastArrival + kPacketTimeout)
        m_handedOver = m_buffer.size();
}

void UsbTowerLine::advance()
{
    const TimePoint now = m_now();
    if (m_waiting.size() < kMaxWaitingBytes)
        queue(m_brick.takeUnsolicited(), false, now);
    for (;;) {
        if (!m_onLine) {
            if (m_waiting.empty())
                break;
            // One byte at a time: the next starts when the line is free and the byte is there.
            m_onLine = m_waiting.front();
            m_waiting.pop_front();
            m_onLineEnd = std::max(m_lineFree, m_onLine->ready) + byteTime();
        }
        if (m_onLineEnd > now)
            break;
        const LineByte b = *m_onLine;
        m_onLine.reset();
        m_lineFree = m_onLineEnd;
        deliver(b, m_lineFree);
    }
    // The tower passes on a part packet as soon as nothing more of the brick's is on its way.
    const bool brickBytesComing = (m_onLine && !m_onLine->fromHost) || (!m_onLine && !m_waiting.empty() && !m_waiting.front().fromHost);
    if (!brickBytesComing)
        flushPacket(m_lineFree);
    handOver(now);
}

std::optional<UsbTowerLine::TimePoint> UsbTowerLine::nextChange() const
{
    std::optional<TimePoint> next;
    if (m_onLine)
        next = m_onLineEnd;
    else if (!m_waiting.empty())
        next = std::max(m_lineFree, m_waiting.front().ready) + byteTime();
    if (m_buffer.size() > m_handedOver) {
        const TimePoint due = m_lastArrival + kPacketTimeout;
        next = next ? std::min(*next, due) : due;
    }
    return next;
}

void UsbTowerLine::unplug()
{
    m_plugged = false;
    m_firstLive = m_nextHandle;
    m_openHandle = 0;
    reset();
}

void UsbTowerLine::plugIn()
{
    m_plugged = true;
}

} // namespace tarvex
