#pragma once

#include "brick/protocol/bytecodebuilder.h"
#include "brick/protocol/framecodec.h"
#include "link/spirit.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarvex {

class Clock;
class Transport;

/**
 * The ErrorCode that `DownloadDone` carries. Codes 1 to 6 are the brick's own status bytes,
 * passed on unchanged; the others are found by the host.
 */
enum class DownloadError : qint16 {
    None = 0,             ///< the download went through
    BrickOutOfMemory = 1, ///< the brick has no room for the task or sub (begin status 1)
    BrickBadNumber = 2,   ///< the brick refused the task or sub number (begin status 2)
    BlockChecksum = 3,    ///< a block kept arriving damaged (transfer status 3 on every try)
    ImageChecksum = 4,    ///< the brick found the firmware image's checksum wrong (transfer status 4)
    BrickRefused = 5,     ///< the brick answered with a status byte this program does not know
    NotInProgress = 6,    ///< the brick had no download in progress for a block (transfer status 6)
    NoReply = 10,         ///< the brick did not answer, even after the retries
    LinkFailed = 11,      ///< the port could not be opened or written
    UnbalancedBlock = 12, ///< Else/EndIf/EndWhile/EndLoop without its opening, or a block left open
    TooLarge = 13,        ///< the task or sub is larger than the brick's memory
    NothingOpen = 14,     ///< EndOfTask or EndOfSub without a matching BeginOfTask or BeginOfSub
    LoopTooDeep = 15,     ///< counted loops nested deeper than the brick allows
    BadCall = 16,         ///< a recorded call has an argument the brick cannot take
    FirmwareFile = 17,    ///< the firmware file could not be read or is not a valid image
    NotSupported = 18,    ///< this brick takes no such download (a CyberMaster has no firmware to load)
    Cancelled = 19,       ///< the firmware download was cancelled before it ended; the link stays usable
};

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
     * The one attempt a call gets while the brick is known to be silent (see HostSpirit). A brick
     * that is there answers well within it; a brick that is not costs the caller only this.
     */
    std::chrono::milliseconds silentTimeout{40};
    /** Sends of an alive question: the system check asks every second and must not stall. */
    int aliveAttempts = 2;
    /** How often a link left idle is checked for messages the brick sends on its own. */
    std::chrono::milliseconds idlePoll{100};
};

/**
 * The brick control over a byte transport: the one code path for a real brick and for the
 * virtual one. With no task or sub open, each operation is sent at once as a direct command
 * and waits for the brick's reply; between BeginOfTask/BeginOfSub and EndOfTask/EndOfSub the
 * operations are recorded, and the end compiles them and downloads them into the program slot
 * last selected. Every exchange is bounded by HostTiming; a failure sets the call's error and
 * never hangs. Download results arrive later as events, posted to the event loop.
 *
 * A silent brick (a tower that is there, a brick that is off or out of range) costs one exchange
 * its full timeouts and retries; after that each call makes a single short attempt until the
 * brick answers again, so that a program talking to nobody stays quick. A brick that is heard,
 * if only in damaged answers, is not silent: it is on a noisy line, and an exchange with it keeps
 * trying (HostTiming::noisyAttempts); so does one whose tower echo comes back damaged.
 *
 * Downloads on a noisy line: a block that keeps failing before anything of its chunk is
 * stored starts the chunk again with blocks half as long (the begin command resets the brick's
 * download); later blocks are made shorter while they need several tries, and longer again
 * while they pass at once. A block once sent keeps its length and index until it is answered,
 * so a brick that stored it and lost only its answer sees the same block again.
 *
 * Opening the link drops a task or sub still being recorded from an earlier run that stopped
 * halfway: it would swallow every later call.
 *
 * A message the brick sends on its own (an infrared message from another brick) raises
 * `inputChange`(15, message). The link is checked for one at each call and, while idle, every
 * HostTiming::idlePoll on the thread that owns this control.
 */
class HostSpirit : public Spirit {
    Q_OBJECT
public:
    explicit HostSpirit(std::unique_ptr<Transport> transport, QObject *parent = nullptr);
    ~HostSpirit() override;

    Transport *transport() const { return m_transport.get(); }
    void setTiming(const HostTiming &timing);
    const HostTiming &timing() const { return m_timing; }
    /** The clock that times downloads; it must outlive this control. Default: the system clock. */
    void setClock(Clock *clock);

    /** Whether a task or sub is being recorded. */
    bool isRecording() const { return m_recording.has_value(); }
    /**
     * Whether the brick is taken to be silent: an exchange went unanswered through all its
     * retries, and no call has been answered since. Calls then make one short attempt each.
     */
    bool isBrickSilent() const { return m_brickSilent; }
    /** Sends of messages so far, retries included (for diagnostics and tests). */
    qint64 sendCount() const { return m_sends; }

    /** The brick code of the last task or sub compiled, for diagnostics. */
    QByteArray lastCompiled() const { return m_lastCompiled; }

    /** Looks for messages the brick sent on its own and raises `inputChange` for each. */
    void checkUnsolicited();

    /** The versions the brick reports: ROM and firmware, major and minor; firmware 0.0 is none. */
    struct Versions {
        int romMajor = 0, romMinor = 0, firmwareMajor = 0, firmwareMinor = 0;
        bool hasFirmware() const { return firmwareMajor != 0 || firmwareMinor != 0; }
    };
    /** Asks the brick for its versions; nothing (see errorString()) when it does not answer. */
    std::optional<Versions> versions();
    /** Asks the brick for its battery voltage in millivolts; nothing when it does not answer. */
    std::optional<int> batteryMillivolts();

protected:
    QVariant perform(const SpiritCall &c) override;
    void propertySet(SpiritProperty property, int value) override;
    void propertiesAdopted() override;

private:
    struct Recording {
        bool isSub = false;
        int number = 0;
        QList<SpiritCall> calls;
    };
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

    Reply exchange(quint8 opcode, const QByteArray &arguments, int replyLength,
                   std::chrono::milliseconds timeout, Tries tries);
    Reply exchange(quint8 opcode, const QByteArray &arguments, int replyLength);
    bool ensureOpen(QString *why);
    bool sendDirect(const SpiritCall &c);
    QVariant failWith(SpiritError error, const QString &text);
    QVariant query(const SpiritCall &c);
    bool record(const SpiritCall &c);
    bool endRecording(bool isSub, bool download);
    /** `begin` sends the chunk's begin command; `again` is true when it starts the chunk anew. */
    Reply downloadChunk(const std::function<Reply(bool again)> &begin, const QByteArray &data, int blockSize,
                        bool reportProgress = false);
    bool downloadFirmware(const QString &fileName);
    void noteBlockSends(qsizetype dataLength, const Reply &reply);
    int blockLength(int blockSize) const;
    void postDone(DownloadError code, int number);
    void postStatus(qint64 ms, qint64 bytes, int number);
    void handleUnsolicited(const DecodedFrame &frame);
    BrickKind kind() const;
    static QString memoryMapText(const QByteArray &words);

    std::unique_ptr<Transport> m_transport;
    HostTiming m_timing;
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock;
    FrameCodec m_codec;
    ToggleState m_toggle;
    std::optional<Recording> m_recording;
    std::optional<int> m_slot; ///< the program slot last selected, once one was
    QByteArray m_lastCompiled;
    QByteArray m_idleBuffer;
    QTimer m_idleTimer;
    bool m_busy = false;
    bool m_brickSilent = false;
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
