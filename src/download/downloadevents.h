#pragma once

#include <QObject>
#include <QString>

namespace tarvex {

struct AppContext;

/** The firmware file that "Download firmware" hands to the control, found in the working directory. */
inline const QString kFirmwareFile = QStringLiteral("Firm0309.lgo");

/**
 * Starts a firmware download from "Download firmware": `Sending`(true), `DownloadFirmware` of
 * the firmware file, `Sending`(false). It does not wait for the hold on transmission. Its outcome
 * comes later through `DownloadDone` with number 100. A control that refuses the call (the file
 * is missing, the link fails) is reported once. Returns whether the control took the call.
 */
bool StartFirmwareDownload(const AppContext &ctx);

/**
 * Handles the control's download events on the main window: each writes its line into the log of
 * the download window that is open (a line with no window open is dropped), a failed download
 * shows "Download error", and a firmware download that succeeded is followed by the unlock.
 */
class DownloadEvents : public QObject {
    Q_OBJECT
public:
    /** Listens to `ctx.spirit`; `ctx` must outlive this object. */
    explicit DownloadEvents(const AppContext &ctx, QObject *parent = nullptr);

public slots:
    void DownloadDone(qint16 ErrorCode, qint16 DownloadNo);
    void downloadStatus(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo);

private:
    /** Number of a firmware download in `DownloadDone`. */
    static constexpr qint16 kFirmwareDownloadNo = 100;

    void unlockAfterFirmware();

    const AppContext &m_ctx;
};

} // namespace tarvex
