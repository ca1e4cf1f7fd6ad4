#pragma once

#include <QByteArray>

namespace tarvex {

/**
 * The echo of an infrared tower, taken off what comes back: the tower hears its own transmitter,
 * so every byte written returns first, byte for byte. At the first difference the echo was
 * damaged (a byte lost or changed on the line); what follows is passed on whole, for the reply
 * search, which steps over what is left of an echo.
 *
 * Besides stripping the echo it tells how the last write came back, which is how the host tells
 * a noisy line from a brick that is silent: a clean echo and nothing more is silence; a damaged
 * echo is noise on the line; bytes beyond the echo's length are the brick talking, if damaged.
 */
class TowerEcho {
public:
    /** A write went out: its echo is due; what came back for earlier writes is forgotten. */
    void expect(const QByteArray &written);
    /** Forgets the echo that is due (a port closed or flushed). */
    void clear();
    /** Takes the echo off the front of `bytes`; returns what follows it. */
    QByteArray take(QByteArray bytes);

    /** Echo bytes still due (0 once it is all back, or once it was found damaged). */
    qsizetype due() const { return m_expected.size(); }
    /** Bytes that came back since the last write, echo included. */
    qsizetype received() const { return m_received; }
    /** The length of the last write, and so of its echo. */
    qsizetype written() const { return m_written; }
    /**
     * Whether the echo of the last write came back different from what was sent: a byte
     * changed, or lost (the echo stopped short of its length). Asked once the wait is over: while
     * the echo is still arriving it is short too.
     */
    bool damaged() const { return m_damaged || (m_received > 0 && !m_expected.isEmpty()); }
    /** Echoes that differed from what was sent, since this was made. */
    int mismatches() const { return m_mismatches; }

private:
    QByteArray m_expected;
    qsizetype m_received = 0;
    qsizetype m_written = 0;
    bool m_damaged = false;
    int m_mismatches = 0;
};

} // namespace tarvex
