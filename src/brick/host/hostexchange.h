#pragma once

#include "brick/protocol/framecodec.h"
#include "link/downloaderror.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tarvex {

Q_DECLARE_LOGGING_CATEGORY(lcLink)  ///< what the host control does: "brick.link"
Q_DECLARE_LOGGING_CATEGORY(lcBytes) ///< the bytes on the line, in hex: "brick.link.bytes"

class Transport;

/** How long the host waits for the brick and how often it tries. */
struct HostTiming {
    /** Longest silence while a reply is due: ordinary commands (a 2400-baud reply is < 50 ms). */
    std::chrono::milliseconds replyTimeout{500};
    /** The same for transfer blocks, which the brick answers at once. */
    std::chrono::milliseconds transferTimeout{300};
    /** The unlock: the brick checks the whole firmware image before it answers. */
    std::chrono::milliseconds unlockTimeout{2000};
    /** Sends of one message before giving up (the first and three retries). */
    int attempts = 4;
    /**
     * Sends of one message while the line shows noise: a try's echo came back damaged, or the
     * brick's answer came damaged. Only the tries that show nothing of the kind count against
     * `attempts`, and a damaged answer starts that count again; every try counts against this.
     * A brick that is off behind a clean line gets `attempts` as before; one that is there
     * behind a noisy line gets the chances it needs.
     */
    int noisyAttempts = 16;
    /**
     * Sends of one transfer block. A block is long, so line noise hits it far more often than a
     * short command; a retry costs only the transfer timeout, and the brick recognises a resent
     * block by its index, so it never stores one twice. As with `attempts`, these are the
     * tries that show nothing of the line; with noise a block gets up to `noisyTransferAttempts`.
     */
    int transferAttempts = 15;
    /** Sends of one transfer block while the line shows noise (see `noisyAttempts`). */
    int noisyTransferAttempts = 40;
    /** Sends while the tower does not even echo: it is not listening, and more tries will not wake it. */
    int towerAttempts = 2;
    /**
     * The one attempt a call gets while the brick is known to be silent (see HostExchange). A
     * brick that is there answers well within it; a brick that is not costs the caller only this.
     */
    std::chrono::milliseconds silentTimeout{40};
    /** Sends of an alive question: the system check asks every second and must not stall. */
    int aliveAttempts = 2;
    /** How often a link left idle is checked for messages the brick sends on its own. */
    std::chrono::milliseconds idlePoll{100};
};

/**
 * The exchange engine: one request and its reply over a byte transport, framed for the brick,
 * with the toggle bit, bounded retries and the reading of a noisy line. It owns the transport.
 *
 * A silent brick (a tower that is there, a brick that is off or out of range) costs one exchange
 * its full timeouts and retries; after that each exchange makes a single short attempt until the
 * brick answers again, so that a program talking to nobody stays quick. A brick that is heard,
 * if only in damaged answers, is not silent: it is on a noisy line, and an exchange with it keeps
 * trying (HostTiming::noisyAttempts); so does one whose tower echo comes back damaged.
 *
 * It also keeps the line's noise estimate for transfer blocks (noteBlockSends(), blockLength()),
 * and hands over the messages the brick sends on its own (setMessageHandler()), looked for at
 * each exchange and by checkUnsolicited() while no call is in progress.
 */
class HostExchange {
public:
    /** The outcome of one request/reply exchange. */
    struct Reply {
        bool ok = false;
        QByteArray data; ///< reply data after the reply opcode
        bool heard = false; ///< the brick was heard beyond the echo, if only in a damaged reply
        DownloadError error = DownloadError::None;
        QString errorString;
        int sends = 0; ///< how often the message went out
        int quiet = 0; ///< of those, the tries since the brick was last heard that showed nothing
        bool towerSilent = false; ///< not even the tower's echo came back
    };
    /** How often an exchange sends its message: tries that show nothing, and all tries under noise. */
    struct Tries {
        int quiet;
        int noisy;
    };
    /** What a call that the brick's ROM cannot answer is told when the brick has no firmware. */
    static const QString kNoFirmwareText;
    /** The shortest transfer block sent on a noisy line. */
    static constexpr int kSmallestBlock = 4;

    explicit HostExchange(std::unique_ptr<Transport> transport);
    ~HostExchange();
    HostExchange(const HostExchange &) = delete;
    HostExchange &operator=(const HostExchange &) = delete;

    Transport *transport() const { return m_transport.get(); }
    void setTiming(const HostTiming &timing) { m_timing = timing; }
    const HostTiming &timing() const { return m_timing; }
    /** Frames the messages for `framing` from now on. */
    void setFraming(Framing framing);
    const FrameCodec &codec() const { return m_codec; }

    /** Opens the transport unless it is open; `why` tells a failure. */
    bool ensureOpen(QString *why);
    /** Called each time ensureOpen() has opened the transport. */
    void setOpenedHandler(std::function<void()> handler) { m_opened = std::move(handler); }
    void close();

    /** One exchange with the timeout and tries of its kind: transfer blocks or other commands. */
    Reply exchange(quint8 opcode, const QByteArray &arguments, int replyLength);
    Reply exchange(quint8 opcode, const QByteArray &arguments, int replyLength, std::chrono::milliseconds timeout,
                   Tries tries);

    /**
     * Whether the brick is taken to be silent: an exchange went unanswered through all its
     * retries, and none has been answered since. Exchanges then make one short attempt each.
     */
    bool isBrickSilent() const { return m_brickSilent; }
    /** The brick is known to be there (it answered moments ago): the next exchange gets all its tries. */
    void markBrickHeard() { m_brickSilent = false; }
    /**
     * Whether the brick is taken to have no firmware: it answered the alive question right
     * after a command that needs the firmware went unanswered. Cleared by such a command's answer.
     */
    bool lacksFirmware() const { return m_noFirmware; }
    /** Sends of messages so far, retries included. */
    qint64 sendCount() const { return m_sends; }

    /** Called with each message the brick sent on its own (an infrared message from another brick). */
    void setMessageHandler(std::function<void(quint8 message)> handler) { m_message = std::move(handler); }
    /** While busy (a call in progress), checkUnsolicited() leaves what arrives in the buffer. */
    void setBusy(bool busy) { m_busy = busy; }
    /** Looks for messages the brick sent on its own and hands each to the message handler. */
    void checkUnsolicited();

    /** Counts how the line treated the sends of a transfer block of `dataLength` bytes. */
    void noteBlockSends(qsizetype dataLength, const Reply &reply);
    /** The length of the next transfer block, at most `blockSize`: as long as the line lately allows. */
    int blockLength(int blockSize) const;

private:
    void handleUnsolicited(const DecodedFrame &frame);
    Reply exchangeOnce(quint8 opcode, const QByteArray &arguments, int replyLength, std::chrono::milliseconds timeout,
                       Tries tries);
    /** After `opcode` went unanswered by a brick that may be there: whether it answers the alive question. */
    bool answersWithoutFirmware(quint8 opcode);

    std::unique_ptr<Transport> m_transport;
    HostTiming m_timing;
    FrameCodec m_codec;
    ToggleState m_toggle;
    QByteArray m_idleBuffer;
    std::function<void()> m_opened;
    std::function<void(quint8)> m_message;
    bool m_busy = false;
    bool m_brickSilent = false;
    bool m_noFirmware = false;
    bool m_romOnly = false; ///< the brick's last answers were to ROM questions only (alive, versions)
    qint64 m_sends = 0;
    /**
     * How the line has treated transfer blocks lately, for the length of the next block: the
     * bytes that crossed whole and the tries that failed, both fading with each send. A line
     * that never failed a block keeps every block at its full length.
     */
    struct LineNoise {
        double wholeBytes = 0;
        double failures = 0;
    } m_noise;
};

} // namespace tarvex
