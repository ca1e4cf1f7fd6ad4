#pragma once

#include <QRandomGenerator>
#include <QString>

#include <atomic>
#include <chrono>

namespace tarvex {

class VirtualBrick;

/**
 * Offers a virtual brick on a pseudo-terminal, so that any program that talks to a brick through
 * a serial tower (ours, or another tool) can talk to it. The brick answers like a brick behind an
 * infrared tower: every byte written comes back first (the tower's echo, unless the brick was
 * made without it), then the brick's answer.
 *
 * The server keeps the terminal's other end open itself, so that clients may come and go; it
 * puts that end in raw mode before anyone can write, as a client that opens it later expects.
 */
class PtyBrickServer {
public:
    explicit PtyBrickServer(VirtualBrick &brick);
    ~PtyBrickServer();
    PtyBrickServer(const PtyBrickServer &) = delete;
    PtyBrickServer &operator=(const PtyBrickServer &) = delete;

    /**
     * Damages bytes in both directions on purpose: each is lost or has one bit flipped, half and
     * half, with probability `rate`, from `seed` so a run repeats.
     */
    void setFaults(double rate, quint32 seed);
    /** Bytes damaged so far. */
    qint64 bytesDamaged() const { return m_damaged; }

    /** Opens the pseudo-terminal; false with `errorString()` if the system refuses. */
    bool open();
    /** The path a client opens, such as /dev/pts/4. */
    QString devicePath() const { return m_path; }
    QString errorString() const { return m_error; }

    /** Serves for up to `timeout`: answers what arrives, passes on what the brick sends by itself. */
    bool serveFor(std::chrono::milliseconds timeout);
    /** Serves until `stop` becomes true (checked every 100 ms). */
    void serve(const std::atomic_bool &stop);

private:
    bool writeAll(const QByteArray &bytes);
    QByteArray damage(const QByteArray &bytes);

    VirtualBrick &m_brick;
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    QString m_error;
    double m_faultRate = 0.0;
    QRandomGenerator m_random;
    qint64 m_damaged = 0;
};

} // namespace tarvex
