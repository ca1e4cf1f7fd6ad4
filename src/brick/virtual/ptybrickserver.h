#pragma once

#include <QRandomGenerator>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

struct termios;

namespace tarvex {

class VirtualBrick;

/**
 * Offers a virtual brick on a pseudo-terminal, so that any program that talks to a brick through
 * a serial tower (ours, or another tool) can talk to it. The brick answers like a brick behind an
 * infrared tower: every byte written comes back first (the tower's echo, unless the brick was
 * made without it), then the brick's answer.
 *
 * Without a line rate, everything read is answered at once. With one (`setLinePacing`), the
 * server plays the infrared line as a serial tower drives it: one byte at a time, each taking
 * 11 bit times (8O1: start, 8 data, parity, stop). A byte from the client reaches the brick,
 * and comes back as the tower's echo, when it has crossed the line; the brick's answer goes out
 * after the request's last byte, byte by byte as well. A client thus sees the echo stream in
 * while it is still writing, as it does on a real tower, and a long request is not met by
 * silence and then a burst.
 *
 *     At 2400 baud a byte takes 4.58 ms. A client writes a ping, 55 FF 00 10 EF 10 EF, at once;
 *     what comes back, and when (ms after the write):
 *       t     4.6  9.2 13.8 18.3 22.9 27.5 32.1 36.7 41.3 45.8 50.4 55.0 59.6 64.2
 *       byte  55   FF   00   10   EF   10   EF   55   FF   00   EF   10   EF   10
 *             '------------ echo -------------' '---------- the answer ----------'
 *
 * Clients come and go, one after another, each opening the terminal's other end and setting it
 * up as a serial port (2400 baud, 8 data bits, odd parity). The server puts that end in raw mode
 * before anyone can write, and puts it back so whenever the last client has closed it: a
 * pseudo-terminal keeps what its last client set, except the parity flag, which it cannot hold;
 * a second client asking for odd parity would then change nothing, and the C library reports
 * a request that changed nothing of what it asked as invalid (EINVAL). So the server holds only
 * its own end: with no process holding the other end open, the kernel reports a hang-up on it,
 * and the server makes the terminal fresh again (raw, the kernel's 38400 baud, no parity, nothing
 * unread left) before the next client can set it. While the terminal stands empty it waits for
 * the next open (inotify on the terminal's path), not on the hung-up end, which would wake it at
 * once, again and again. A client that is talking is never touched: its open end stops the
 * hang-up.
 *
 * The line runs at the rate the brick's serial unit has (VirtualBrick::line()): a fast-download
 * program that set 4800 baud without parity makes each byte take 10 bit times at twice the rate
 * paced (`setLinePacing` gives the rate of the ROM's 2400 baud). Where the terminal shows the
 * rate its client set (anything but the fresh terminal's), bytes the client sends at another
 * rate than the brick's are not understood: the tower echoes them, the brick hears nothing.
 */
class PtyBrickServer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    /** Where the server reads the time of the line; tests pass a clock they move by hand. */
    using Now = std::function<TimePoint()>;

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

    /** Plays the line at `baud` bits per second, 11 bits a byte; 0 (the default) answers at once. */
    void setLinePacing(int baud);
    int linePacing() const { return m_baud; }
    /** The time a byte takes on the line at the rate set and the brick's line now (zero without one). */
    std::chrono::nanoseconds byteTime() const;
    /** Bytes the client sent at a rate the brick's line did not have, so far. */
    qint64 bytesNotUnderstood() const { return m_notUnderstood; }
    /** Replaces the steady clock the line is timed by. */
    void setClock(Now now);

    /** Opens the pseudo-terminal; false with `errorString()` if the system refuses. */
    bool open();
    /** The path a client opens, such as /dev/pts/4. */
    QString devicePath() const { return m_path; }
    QString errorString() const { return m_error; }

    /**
     * Serves for up to `timeout`: waits until the client writes or the next byte on the line is
     * due, then answers what arrived, passes on what the brick sent by itself and moves the line
     * on to the present. False when the terminal failed.
     */
    bool serveFor(std::chrono::milliseconds timeout);
    /** Serves until `stop` becomes true (checked at least every 100 ms). */
    void serve(const std::atomic_bool &stop);

    /** How often the last client has closed the terminal so far, each time leaving it fresh. Any thread. */
    int clientsGone() const { return m_clientsGone.load(); }

private:
    /** A byte waiting for the line, and when it became ready to go. */
    struct LineByte {
        char byte = 0;
        bool fromClient = false;
        TimePoint ready;
        std::chrono::nanoseconds time{}; ///< its time on the line, at the rate it was sent with
        bool understood = true;          ///< sent at the brick's rate
    };

    bool writeAll(const QByteArray &bytes);
    /** Whether no process holds the terminal's other end open (the master end reports a hang-up). */
    bool nobodyThere() const;
    /** Puts the terminal back as a client that opens it next expects it: raw, nothing unread. */
    void makeFresh();
    /** Reads what waits on the master end: all of it when the client has gone. */
    QByteArray takeReceived(bool all);
    QByteArray damage(const QByteArray &bytes);
    bool handleUnpaced(const QByteArray &received);
    void queue(const QByteArray &bytes, bool fromClient, TimePoint ready, bool understood = true);
    /** Whether the client sends at the rate of the brick's line (or its terminal shows no rate of its own). */
    bool clientAtBrickRate() const;
    /** Moves the line on to `now`: every byte whose time on the line has ended arrives. */
    bool advanceLine(TimePoint now);
    bool deliver(const LineByte &b, TimePoint at);
    std::optional<TimePoint> nextLineEvent() const;

    VirtualBrick &m_brick;
    int m_master = -1;
    int m_opens = -1;                   ///< inotify: the terminal's path opened or closed
    std::unique_ptr<termios> m_fresh;   ///< the terminal's settings as a new client finds them
    bool m_vacant = false;              ///< no client holds the terminal open now
    std::atomic_int m_clientsGone{0};
    QString m_path;
    QString m_error;
    double m_faultRate = 0.0;
    QRandomGenerator m_random;
    qint64 m_damaged = 0;
    qint64 m_notUnderstood = 0;

    int m_baud = 0;
    Now m_now;
    std::deque<LineByte> m_waiting; ///< bytes queued for the line, in the order they came
    std::optional<LineByte> m_onLine; ///< the byte crossing the line now
    TimePoint m_onLineEnd;            ///< when that byte has crossed
    TimePoint m_lineFree;             ///< when the line last fell quiet
};

} // namespace tarvex
