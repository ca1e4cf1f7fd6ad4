#pragma once

#include <QObject>
#include <QString>

namespace tarvex {

struct AppContext;
class DownloadLog;
class Spirit;

/** The log line of a failure: line break, time stamp, " ERROR: " and the text. */
QString failureLine(const DownloadLog &log, const QString &text);

/**
 * Reports a failure met by the download window, its file chooser or the download events: once
 * in a message box and, while a download window is open, as a log line (line break, time stamp,
 * " ERROR: " and the text).
 */
void reportDownloadFailure(const AppContext &ctx, const QString &text);

/**
 * Listens to the control for as long as it lives and keeps the first failure that the control
 * reports, so that a whole download or interpretation that fails is reported once, after it has
 * run, with the pointer back to normal.
 */
class FailureWatch {
public:
    explicit FailureWatch(Spirit *spirit);
    ~FailureWatch();
    FailureWatch(const FailureWatch &) = delete;
    FailureWatch &operator=(const FailureWatch &) = delete;

    bool hasFailed() const { return !m_first.isNull(); }
    /** The control's text of the first failure, or a null text. */
    QString firstFailure() const { return m_first; }
    /** Takes a failure found by other means (a file that would not open), if none came before. */
    void add(const QString &text);
    /**
     * Takes the failure of the control's last call, if it failed. The control announces only the
     * first of a run of failures, so a run that began before the watch is caught here.
     */
    void checkLastCall();

private:
    Spirit *m_spirit = nullptr;
    QMetaObject::Connection m_connection;
    QString m_first;
};

} // namespace tarvex
