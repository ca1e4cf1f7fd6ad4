#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace tarvex {

/**
 * A byte link to a brick: a serial tower, the USB tower, or an in-process virtual brick. Only
 * bytes cross it; framing, retries and timing above the byte level belong to the host control.
 * One thread uses a transport at a time.
 */
class Transport {
public:
    virtual ~Transport() = default;

    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /** Whether the tower is there and working: it echoes, answers, or the virtual link is up. */
    virtual bool isTowerAlive() { return isOpen(); }
    /** Puts bytes on the wire; false (see errorString()) when they could not be sent. */
    virtual bool write(const QByteArray &bytes) = 0;
    /**
     * The bytes that have arrived, waiting at most `timeout` for the first of them; empty when
     * nothing came in that time. A zero timeout only collects what is already there.
     */
    virtual QByteArray read(std::chrono::milliseconds timeout) = 0;
    virtual QString errorString() const = 0;
    /**
     * Whether the device went away under the open link (a tower unplugged, the far end of a
     * pseudo-terminal closed): the link is closed, and `open` tries the device again, no more
     * often than the transport allows, until it is back.
     */
    virtual bool isLost() const { return false; }

    /**
     * Whether the tower sends back every byte written (a serial infrared tower does). Such a
     * transport consumes the echo itself: `read` returns only what follows it.
     */
    virtual bool echoes() const { return false; }
    /** Whether anything at all, echo included, came back since the last write. */
    virtual bool heardSinceWrite() const { return true; }
    /**
     * For a transport that echoes: whether the echo of the last write came back different from
     * what was sent, a sign of noise on the line. Asked once the wait for an answer is over.
     */
    virtual bool echoDamaged() const { return false; }
    /**
     * For a transport that echoes: the bytes that came back since the last write, its echo
     * included, so that the host can tell whether anything came beyond the echo.
     */
    virtual qsizetype receivedSinceWrite() const { return 0; }
    /**
     * How long `bytes` take to cross the line one way and reach the host: zero for a link with
     * no line of its own to cross (the in-process brick); the USB tower adds the silence its
     * driver waits for before it hands bytes over.
     */
    virtual std::chrono::milliseconds lineTime(qsizetype bytes) const
    {
        Q_UNUSED(bytes);
        return std::chrono::milliseconds(0);
    }
    /**
     * Sets the line to `baud` with or without the parity bit (the fast firmware download), or
     * back to the tower's 2400 baud with odd parity; false where that cannot be done (the USB
     * tower, whose driver has no way to set its speed). A link with no line of its own (the
     * in-process brick) takes any rate.
     */
    virtual bool setLineRate(int baud, bool parity)
    {
        Q_UNUSED(baud);
        Q_UNUSED(parity);
        return false;
    }
    /** What it means when nothing at all comes back, naming the device and what to check. */
    virtual QString silenceText() const { return QStringLiteral("Nothing came back from the link"); }
};

} // namespace tarvex
