#include "brick/transport/loopbacktransport.h"

#include "brick/transport/brickpeer.h"
#include "brick/transport/serialline.h"
#include "services/clock.h"

namespace tarvex {

LoopbackTransport::LoopbackTransport(BrickPeer *peer)
    : m_peer(peer)
    , m_random(1)
{
}

void LoopbackTransport::setFaults(const FaultInjection &faults)
{
    m_faults = faults;
    m_random.seed(faults.seed);
}

void LoopbackTransport::setPacing(int baud, Clock *clock)
{
    m_baud = clock ? baud : 0;
    m_clock = clock;
}

std::chrono::microseconds LoopbackTransport::wireTime(qint64 bytes, int baud)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(serialline::wireTime(bytes, baud));
}

bool LoopbackTransport::open()
{
    if (!m_peer) {
        m_error = QStringLiteral("No brick at the other end of the link");
        return false;
    }
    m_open = true;
    m_error.clear();
    return true;
}

void LoopbackTransport::close()
{
    m_open = false;
    m_pending.clear();
    m_echo.clear();
}

QByteArray LoopbackTransport::damage(const QByteArray &bytes)
{
    if (!m_faults.isActive())
        return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        const double roll = m_random.generateDouble();
        if (roll < m_faults.dropRate) {
            ++m_bytesDamaged;
            continue;
        }
        if (roll < m_faults.dropRate + m_faults.corruptRate) {
            ++m_bytesDamaged;
            out.append(char(quint8(b) ^ quint8(1u << m_random.bounded(8))));
            continue;
        }
        out.append(b);
    }
    return out;
}

void LoopbackTransport::pace(qint64 bytes)
{
    if (m_baud > 0 && bytes > 0)
        m_clock->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(wireTime(bytes, m_baud)));
}

bool LoopbackTransport::write(const QByteArray &bytes)
{
    if (!m_open) {
        m_error = QStringLiteral("The link is not open");
        return false;
    }
    m_bytesSent += bytes.size();
    pace(bytes.size());
    const QByteArray heard = damage(bytes);
    if (m_towerEcho) {
        // The tower hears what went out as it goes: its echo is there before any answer.
        m_echo.expect(bytes);
        m_pending += damage(heard);
    }
    const QByteArray answer = m_peer->receiveFromHost(heard);
    m_bytesReceived += answer.size();
    pace(answer.size());
    m_pending += damage(answer);
    return true;
}

QByteArray LoopbackTransport::read(std::chrono::milliseconds)
{
    // The peer answers within write(), so everything that will come is here already; only a
    // message the brick sends on its own can be new. Waiting would gain nothing.
    if (!m_open)
        return {};
    const QByteArray own = m_peer->takeUnsolicited();
    if (!own.isEmpty()) {
        m_bytesReceived += own.size();
        pace(own.size());
        m_pending += damage(own);
    }
    const QByteArray got = std::exchange(m_pending, {});
    return m_towerEcho ? m_echo.take(got) : got;
}

} // namespace tarvex
