#pragma once

#include "link/downloaderror.h"
#include "link/spirit.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace tarvex {

struct AppContext;

/**
 * The program's firmware download, shared by the download window, the main window's status bar
 * and tarvexctl. `start` hands `DownloadFirmware` to the control and returns at once; the
 * outcome comes later through `DownloadDone` (number 100), which DownloadEvents handles (the
 * unlock follows a download that went through). Meanwhile it reports the bytes sent and the time
 * left, and `cancel` stops the download between two blocks (`DownloadDone` then carries the
 * cancel code, 19). Only one runs at a time: a second `start` is refused with a message.
 */
class FirmwareDownload : public QObject {
    Q_OBJECT
public:
    /** Works on `ctx.spirit`; `ctx` must outlive this object. */
    explicit FirmwareDownload(const AppContext &ctx, QObject *parent = nullptr);

    /** The text shown when a download is asked for while one runs. */
    static QString alreadyRunningText();

    /**
     * `Sending`(true), then one job on the port: `DownloadFirmware`(fileName) (with `fast`,
     * `DownloadFirmwareFast`, whose notes go into the download log as they come) and, when it went
     * through, the unlock (see UnlockAfterFirmware); `Sending`(false) once the job has ended. A
     * failure is reported once: by DownloadDone's handler when the control raised it, here
     * otherwise. Returns false when the download was refused because one is running.
     */
    bool start(const QString &fileName, bool fast = false);
    /**
     * DownloadDone reported the running download done: its job unlocks the brick, unless it has
     * gone past that point (then this returns false, and the caller unlocks it).
     */
    bool claimUnlock();
    /** Asks the running download to stop; nothing happens when none runs. */
    void cancel();
    bool isRunning() const { return m_running; }

    qint64 bytesDone() const { return m_done; }
    qint64 bytesTotal() const { return m_total; }
    /** Milliseconds still to go at the pace so far; -1 until the first block has gone through. */
    qint64 msLeft() const;
    /** "2 min 5 s left", "12 s left", or an empty text while not yet known. */
    static QString timeLeftText(qint64 msLeft);

signals:
    void runningChanged(bool running);
    /** A download has ended and its outcome has been reported. */
    void finished();
    /** Bytes of the image the brick has taken so far, of `total`, and the time left (see msLeft). */
    void progress(qint64 done, qint64 total, qint64 msLeft);

private:
    void onTransferProgress(qint64 done, qint64 total);
    void onTransferNote(const QString &text);
    void setRunning(bool running);

    const AppContext &m_ctx;
    bool m_running = false;
    CancelFlag m_cancel;
    QDateTime m_started;
    qint64 m_done = 0;
    qint64 m_total = 0;
    /** Whether the last download's DownloadDone has come (it reported the outcome then). */
    bool m_reported = false;
    /** The running job has asked whether to unlock. */
    bool m_decided = false;
    /** DownloadDone asked the running job to unlock. */
    bool m_unlockClaimed = false;
};

} // namespace tarvex
