#pragma once

#include <QObject>
#include <QString>

#include "download/nqcprogram.h"
#include "link/spirit.h"

#include <functional>

namespace tarvex {

struct AppContext;
struct LinkSettings;
class DownloadLog;

/**
 * What the download window does, without its widgets: it owns the window's log and makes it the
 * program's open download log for as long as the window is open, and it carries out the slot
 * choice, the library download, the interpretation of the script file, the clearing of the log
 * and the firmware download. None of these waits for the hold on transmission.
 *
 * The library download and the script each run as one job on the port's link thread (see
 * runWindowsJob): they return at once, the busy pointer shows until the job has ended, and
 * `jobRunning` tells the window when to take no new one. A second one asked for meanwhile is
 * refused.
 */
class DownloadSession : public QObject {
    Q_OBJECT
public:
    /** Starts a new log and makes it `ctx.downloadLog`. */
    explicit DownloadSession(AppContext &ctx, QObject *parent = nullptr);
    /** Detaches the log, as `close()` does. */
    ~DownloadSession() override;

    DownloadLog *log() const { return m_log; }
    const AppContext &context() const { return m_ctx; }

    /** The library program that "Download" sends, 1 to 9. */
    qint16 selectedProgram() const { return m_selectedProgram; }
    void setSelectedProgram(qint16 number) { m_selectedProgram = number; }

    /** Makes slot `index` (0 to 4) the program slot and selects it on the brick at once. */
    void selectSlot(int index);
    /** Logs line 1 and sends the selected library program, with the busy pointer throughout. */
    void downloadProgram();
    /** Logs line 2 and interprets the script file, with the busy pointer throughout. */
    void interpretScript();
    /** Whether the chosen file is an NQC program (a source or a compiled image) rather than a script. */
    bool isNqcProgramChosen() const;
    /**
     * Compiles (a source) and downloads the chosen NQC program into the program slot, as a job
     * like the library's; `programSent` tells what was sent once it went through.
     */
    void downloadNqcProgram();
    /** Starts the program in the program slot (its task 0), without waiting. */
    void runProgram();
    /** Replaces the log by a time stamp and " Cleared". */
    void clearLog();
    /** Starts the firmware download of `firmwareFileName`, by the fast download if `fast`. */
    void downloadFirmware(bool fast = false);
    /** The firmware file with its folder. */
    QString firmwarePath() const;
    /** Makes `path` the firmware file for the rest of the run. */
    void setFirmwarePath(const QString &path);

    /** The window is closing: from now on its log takes no more lines. */
    void close();

    /** Whether a library download or a script started here is still running. */
    bool isJobRunning() const { return m_jobRunning; }
    /**
     * Stops the running library download or script before its next call (or wait); the log
     * says so. Nothing happens when none runs.
     */
    void stopJob();
    /** The text shown when a program or script is asked for during a firmware download. */
    static QString firmwareRunningText();
    /** The log line's text of a job stopped on request. */
    static QString stoppedText();

signals:
    /** A library download or a script started (true) or ended (false). */
    void jobRunning(bool running);
    /** A job started here has ended, with its result. */
    void jobEnded(const tarvex::CallResult &result);
    /** An NQC program went into the brick: its image, and its source when there is one. */
    void programSent(const tarvex::NqcProgram &program);

public:

    /**
     * The path of the script file: `startDirectory`, a separator and `scriptFileName`. The
     * separator is not doubled when the folder is the root "/".
     */
    static QString scriptPath(const LinkSettings &settings);

private:
    /**
     * True, and said where the user needs telling, when a program or script must not start now:
     * a job runs, a firmware download runs, or transmission is held.
     */
    bool refusedUpFront();
    /** Starts `job` unless one runs; the busy pointer shows until it has ended. */
    bool startJob(std::function<CallResult(const AppContext &)> job, std::function<void()> ended = {});
    void setJobRunning(bool running);

    AppContext &m_ctx;
    bool m_jobRunning = false;
    bool m_slotUnsent = false; ///< a slot chosen while transmission was held, not yet sent
    CancelFlag m_jobCancel;
    DownloadLog *m_log = nullptr;
    qint16 m_selectedProgram = 1;
};

} // namespace tarvex
