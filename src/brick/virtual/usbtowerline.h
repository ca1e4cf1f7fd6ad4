#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QRandomGenerator>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace tarvex {

class BrickPeer;

/**
 * The USB infrared tower as its kernel driver (legousbtower) shows it to a program: the rules of
 * the device file, kept apart from the file system that serves them so that they run on a clock
 * a test moves by hand. The caller serialises every call (one lock around the object).
 *
 * What a program sees, with the driver's default module parameters:
 *   - one opener at a time: a second open() fails with EBUSY; every open resets the tower, so
 *     what was received or still waiting to go out is dropped;
 *   - write() takes up to 480 bytes at once and returns; the tower has no echo;
 *   - the tower passes what it receives on in packets of up to 8 bytes, and read() hands the
 *     bytes over only once 50 ms have gone by without another packet, so a reply costs about
 *     50 ms more than its time on the infrared line, and two replies close together come as one;
 *   - a read() that finds nothing handed over waits; after 200 ms without anything arriving or
 *     being written it fails with ETIMEDOUT; with O_NONBLOCK it fails at once with EAGAIN;
 *   - poll() tells POLLIN once bytes are handed over, POLLOUT always;
 *   - once unplugged, everything fails with ENODEV (poll() tells POLLERR | POLLHUP), open()
 *     included. A tower plugged back is a new device: files opened before stay dead.
 *
 *     A ping written at t = 0 ms, the brick answering at once (no line pacing):
 *       t   0  write 55 FF 00 10 EF 10 EF              read() waits
 *       t   0  the brick answers 55 FF 00 EF 10 EF 10  one packet of 7 bytes arrives
 *       t  50  packet silence over                     read() returns the 7 bytes
 *
 * With a line rate (`setLinePacing`), the infrared side is played byte by byte as in the
 * pseudo-terminal server: the request crosses the line in 11 bit times a byte, then the answer
 * comes back the same way and the tower bundles it in packets of 8 bytes as it arrives.
 *
 * Faults (`setFaults`): readers of such towers see the first byte of a reply lost now and then;
 * each reply of the brick loses its first byte with the probability set.
 */
class UsbTowerLine {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    /** Where the line reads the time; tests pass a clock they move by hand. */
    using Now = std::function<TimePoint()>;

    /** The driver's module parameters, at their defaults. */
    static constexpr std::chrono::milliseconds kPacketTimeout{50};
    static constexpr std::chrono::milliseconds kReadTimeout{200};
    /** The driver's read and write buffers. */
    static constexpr qsizetype kBufferSize = 480;
    /** The tower's interrupt endpoint carries at most this much a packet. */
    static constexpr qsizetype kPacketSize = 8;

    explicit UsbTowerLine(BrickPeer &brick, Now now = {});

    /** Plays the infrared line at `baud` bits per second, 11 bits a byte; 0 carries bytes at once. */
    void setLinePacing(int baud);
    int linePacing() const { return m_baud; }
    /** Each reply loses its first byte with probability `rate`, from `seed` so a run repeats. */
    void setFaults(double rate, quint32 seed);
    /** Replies that lost their first byte so far. */
    qint64 repliesCut() const { return m_cut; }

    /** Opens the tower: 0 and the new handle, or EBUSY (already open) or ENODEV (unplugged). */
    int open(quint64 &handle);
    /** The last close of a handle. */
    void release(quint64 handle);
    /** Takes bytes for the line: the count taken (at most kBufferSize), or -ENODEV. */
    qint64 write(quint64 handle, QByteArrayView bytes);

    /** What a read() gets now: bytes, an error (errno), or neither when it has to wait. */
    struct ReadResult {
        QByteArray bytes;
        int error = 0;
        bool mustWait() const { return bytes.isEmpty() && error == 0; }
    };
    /**
     * A read() of at most `max` bytes that began at `started`: the bytes handed over, ENODEV,
     * EAGAIN (nothing handed over and `nonBlocking`), ETIMEDOUT (nothing for the read timeout),
     * or wait until `nextChange()`/`readDeadline()` and ask again.
     */
    ReadResult read(quint64 handle, qsizetype max, TimePoint started, bool nonBlocking);
    /** The poll() events of a handle: POLLIN, POLLOUT, or POLLERR | POLLHUP once unplugged. */
    short poll(quint64 handle) const;
    /** Whether bytes are handed over and wait for a read(). */
    bool readable() const { return m_handedOver > 0; }

    /**
     * Moves everything on to the present: bytes that have crossed the infrared line reach the
     * brick or the tower, what the brick sends of its own accord goes out, and a packet whose
     * silence is over is handed over.
     */
    void advance();
    /** When the line changes next by itself (a byte crosses, a packet is handed over). */
    std::optional<TimePoint> nextChange() const;
    /** When a read() that began at `started` and still waits times out. */
    TimePoint readDeadline(TimePoint started) const;

    /** Pulls the tower out: every handle dies, and opening fails until it is plugged in again. */
    void unplug();
    void plugIn();
    bool isPlugged() const { return m_plugged; }
    bool isOpen() const { return m_openHandle != 0; }

private:
    struct LineByte {
        char byte = 0;
        bool fromHost = false;
        TimePoint ready;
    };

    std::chrono::nanoseconds byteTime() const;
    bool isLive(quint64 handle) const;
    void reset();
    void queue(const QByteArray &bytes, bool fromHost, TimePoint ready);
    void deliver(const LineByte &b, TimePoint at);
    void arriveAtTower(char byte, TimePoint at);
    void flushPacket(TimePoint at);
    void handOver(TimePoint now);

    BrickPeer &m_brick;
    Now m_now;
    int m_baud = 0;
    double m_faultRate = 0.0;
    QRandomGenerator m_random;
    qint64 m_cut = 0;

    bool m_plugged = true;
    quint64 m_nextHandle = 1;
    quint64 m_openHandle = 0; ///< 0: nobody has the tower open
    quint64 m_firstLive = 1;  ///< handles below this were opened before the last unplug

    // The infrared line, one byte at a time in both directions.
    std::deque<LineByte> m_waiting;
    std::optional<LineByte> m_onLine;
    TimePoint m_onLineEnd;
    TimePoint m_lineFree;

    // The tower and the driver's read buffer.
    QByteArray m_packet;     ///< bytes the tower has received and not passed on yet
    QByteArray m_buffer;     ///< the driver's read buffer
    qsizetype m_handedOver = 0; ///< of those, the bytes a read() may take
    TimePoint m_lastArrival; ///< when the last packet reached the buffer
    TimePoint m_lastWrite;   ///< when the last write went out
};

} // namespace tarvex
