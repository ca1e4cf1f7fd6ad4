#pragma once

#include "brick/transport/towerecho.h"
#include "brick/transport/transport.h"

#include <QRandomGenerator>

namespace tarvex {

class BrickPeer;
class Clock;

/** Damage a loopback link does to bytes on purpose: each byte in either direction is dropped
 *  or has one bit flipped with the given probability, from a fixed seed so a run repeats. */
struct FaultInjection {
    double dropRate = 0.0;
    double corruptRate = 0.0;
    quint32 seed = 1;

    bool isActive() const { return dropRate > 0.0 || corruptRate > 0.0; }
};

/**
 * The host end of an in-process link to a BrickPeer (the virtual brick): bytes written go to the
 * peer, its answer becomes readable, as on a wire with no tower echo. Optionally damages bytes
 * (FaultInjection) and paces them at a serial line's speed (8O1: 11 bits per byte) so timings
 * come out as on a real link.
 */
class LoopbackTransport final : public Transport {
public:
    explicit LoopbackTransport(BrickPeer *peer);

    void setFaults(const FaultInjection &faults);
    /** Paces bytes at `baud` (0: no pacing), sleeping on `clock`, which must outlive this. */
    void setPacing(int baud, Clock *clock);
    /**
     * Puts an infrared tower in front of the brick: what the brick hears comes back first, as
     * the serial tower's own receiver hears it (damaged once more by the faults), and is taken
     * off here as SerialTransport takes it off. Off by default: the link has no echo.
     */
    void setTowerEcho(bool echo) { m_towerEcho = echo; }

    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    QString errorString() const override { return m_error; }
    bool echoes() const override { return m_towerEcho; }
    bool heardSinceWrite() const override { return !m_towerEcho || m_echo.received() > 0; }
    bool echoDamaged() const override { return m_towerEcho && m_echo.damaged(); }
    qsizetype receivedSinceWrite() const override { return m_echo.received(); }
    /** No line of its own: the brick in process follows whatever its serial unit is set to. */
    bool setLineRate(int, bool) override { return true; }

    /** Bytes that crossed the wire so far, both directions (before damage). */
    qint64 bytesSent() const { return m_bytesSent; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    /** Bytes the fault injector dropped or corrupted so far. */
    qint64 bytesDamaged() const { return m_bytesDamaged; }

    /** Time `bytes` take on a line of `baud` with 8 data bits, parity and one stop bit. */
    static std::chrono::microseconds wireTime(qint64 bytes, int baud);

private:
    QByteArray damage(const QByteArray &bytes);
    void pace(qint64 bytes);

    BrickPeer *m_peer;
    bool m_open = false;
    QString m_error;
    QByteArray m_pending;
    bool m_towerEcho = false;
    TowerEcho m_echo;
    FaultInjection m_faults;
    QRandomGenerator m_random;
    int m_baud = 0;
    Clock *m_clock = nullptr;
    qint64 m_bytesSent = 0;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesDamaged = 0;
};

} // namespace tarvex
