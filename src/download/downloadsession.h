#pragma once

#include <QObject>
#include <QString>

namespace tarvex {

struct AppContext;
struct LinkSettings;
class DownloadLog;

/**
 * What the download window does, without its widgets: it owns the window's log and makes it the
 * program's open download log for as long as the window is open, and it carries out the slot
 * choice, the library download, the interpretation of the script file, the clearing of the log
 * and the firmware download. None of these waits for the hold on transmission.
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
    /** Replaces the log by a time stamp and " Cleared". */
    void clearLog();
    /** Starts the firmware download. */
    void downloadFirmware();

    /** The window is closing: from now on its log takes no more lines. */
    void close();

    /**
     * The path of the script file: `startDirectory`, a separator and `scriptFileName`. The
     * separator is not doubled when the folder is the root "/".
     */
    static QString scriptPath(const LinkSettings &settings);

private:
    AppContext &m_ctx;
    DownloadLog *m_log = nullptr;
    qint16 m_selectedProgram = 1;
};

} // namespace tarvex
