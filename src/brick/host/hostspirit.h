#pragma once

#include "brick/host/blockdownload.h"
#include "brick/host/hostexchange.h"
#include "brick/protocol/bytecodebuilder.h"
#include "brick/protocol/taskrecording.h"
#include "link/downloaderror.h"
#include "link/spirit.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarvex {

class Clock;
class Transport;

/**
 * The brick control over a byte transport: the one code path for a real brick and for the
 * virtual one. With no task or sub open, each operation is sent at once as a direct command
 * and waits for the brick's reply; between BeginOfTask/BeginOfSub and EndOfTask/EndOfSub the
 * operations are recorded, and the end compiles them and downloads them into the program slot
 * last selected. Download results arrive later as events, posted to the event loop.
 *
 * It is the thin control on top of two parts: the exchange engine (HostExchange: the transport,
 * framing, bounded retries, the silent brick and the line's noise) and the block download
 * (BlockDownload: tasks, subs and firmware in verified blocks). Every exchange is bounded by
 * HostTiming; a failure sets the call's error and never hangs.
 *
 * Opening the link drops a task or sub still being recorded from an earlier run that stopped
 * halfway: it would swallow every later call.
 *
 * A fast firmware download (`DownloadFirmwareFast`) first makes the brick's ROM run our
 * fast-download program (fastload.s), then sends the firmware as the normal one does, at
 * 4800 baud with no parity bit and no complement bytes, in blocks that keep long runs of zeros
 * apart. The unlock that follows is sent the same way, and both sides go back to the normal line
 * after its answer. Where that cannot be done, it says why (`transferNote`) and downloads at the
 * normal rate.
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

    Transport *transport() const { return m_exchange.transport(); }
    void setTiming(const HostTiming &timing);
    const HostTiming &timing() const { return m_exchange.timing(); }
    /** The clock that times downloads; it must outlive this control. Default: the system clock. */
    void setClock(Clock *clock);

    /** Whether a task or sub is being recorded. */
    bool isRecording() const { return m_recording.isOpen(); }
    /**
     * Whether the brick is taken to be silent: an exchange went unanswered through all its
     * retries, and no call has been answered since. Calls then make one short attempt each.
     */
    bool isBrickSilent() const { return m_exchange.isBrickSilent(); }
    /** Sends of messages so far, retries included (for diagnostics and tests). */
    qint64 sendCount() const { return m_exchange.sendCount(); }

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
    using Reply = HostExchange::Reply;

    bool sendDirect(const SpiritCall &c);
    QVariant failWith(SpiritError error, const QString &text);
    QVariant query(const SpiritCall &c);
    bool record(const SpiritCall &c);
    bool endRecording(bool isSub, bool download);
    bool downloadFirmware(const QString &fileName, bool fast);
    /**
     * Puts the brick on the fast line for a firmware download: our fast-download program sent
     * as firmware and unlocked, then this side at its rate and framing, and the brick asked
     * whether it is there. Returns the failure that ends the download; `note` tells why the
     * download goes at the normal rate instead (the tower cannot change its speed, the brick did
     * not answer on the fast line).
     */
    Reply startFastLine(const BlockDownload::Watch &watch, QString *note);
    /** This side's line: fast (our program's rate, no parity, the fast framing) or the ROM's own. */
    bool setFastLine(bool fast);
    bool downloadCode(const SpiritCall &c);
    /**
     * Sends compiled code into the brick's selected slot (after selecting the slot last selected
     * here once more, when asked) and reports it; `what` names the call in failures.
     */
    bool sendCode(bool isSub, int number, const QByteArray &code, const QString &what, const QDateTime &started,
                  bool selectSlotAgain);
    void postDone(DownloadError code, int number);
    void postStatus(qint64 ms, qint64 bytes, int number);
    BrickKind kind() const;
    void followBrickType();

    HostExchange m_exchange;
    BlockDownload m_download{m_exchange};
    std::unique_ptr<Clock> m_ownClock;
    Clock *m_clock;
    TaskRecording m_recording;
    std::optional<int> m_slot; ///< the program slot last selected, once one was
    QByteArray m_lastCompiled;
    QTimer m_idleTimer;
    /**
     * The brick runs our fast-download program's line: everything goes in the fast framing until
     * a firmware is unlocked or the link is closed (a brick left so keeps it until it is
     * switched off).
     */
    bool m_fastLine = false;
};

} // namespace tarvex
