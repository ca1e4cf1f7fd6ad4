#pragma once

#include <QObject>
#include <QString>

namespace tarvex {

class Clock;

/**
 * The download log: the running text of what was sent to the brick and what the control
 * reported back. It starts as "Log" and a line break; every line appended begins with a line
 * break (carriage return, line feed). The line texts are built here, with the time stamp read
 * from the clock at the moment a line is built.
 */
class DownloadLog : public QObject {
    Q_OBJECT
public:
    explicit DownloadLog(const Clock *clock, QObject *parent = nullptr);

    /** The whole log text. */
    QString text() const { return m_text; }
    /** Adds `text` at the end of the log; emits appended() and changed(). */
    void append(const QString &text);
    /** Replaces the whole log by a time stamp and " Cleared"; emits cleared() and changed(). */
    void clear();

    /** The local time of day, with seconds, in the user's locale format ("19:55:12", "7:55:12 PM"). */
    QString timeStamp() const;

    /** Line 1: a library program is loaded into the slot shown to the user (1 to 5). */
    QString loadProgramLine(int program, int slotShown) const;
    /** Line 2: a script file is interpreted into the slot shown to the user. */
    QString interpretFileLine(const QString &fileName, int slotShown) const;
    /** A compiled program (an NQC source or image) is downloaded into the slot shown to the user. */
    QString programFileLine(const QString &fileName, int slotShown) const;
    /** The program in the slot shown to the user is started. */
    QString runProgramLine(int slotShown) const;
    /** Line 4: the control's report of a transfer (its duration in seconds, to tenths). */
    QString downloadStatusLine(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo) const;
    /** Line 5 (ErrorCode 0) or 6 (any other code): the control's report of a finished download. */
    QString downloadDoneLine(qint16 errorCode, qint16 downloadNo) const;
    /** Line 7, both halves with time stamps read now. */
    QString firmwareDoneLines() const;
    /** The first half of line 7, built when the firmware download is reported. */
    QString firmwareSucceededLine() const;
    /** The second half of line 7, built once the unlock's reply has been shown. */
    QString firmwareUnlockedLine() const;
    /** Line 8: "Command <word> not recognized in line <n>" after a line break; a long word is cut (shownWord). */
    static QString notRecognizedLine(const QString &word, int lineNumber);

    /** A transfer's duration: milliseconds to seconds truncated to tenths, locale decimal separator. */
    static QString durationText(qint32 timeInMS);

    /** The text a new log starts with. */
    static QString initialText();
    /** The line break of the log. */
    static QString lineBreak();

signals:
    /** The log text changed (append or clear). */
    void changed();
    /** `text` was appended. */
    void appended(const QString &text);
    /** The log was cleared; `text` is the whole new text. */
    void cleared(const QString &text);

private:
    const Clock *m_clock;
    QString m_text;
};

} // namespace tarvex
