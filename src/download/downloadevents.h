#pragma once

#include "link/linksettings.h"

#include <QObject>
#include <QString>

namespace tarvex {

struct AppContext;

/** The firmware file that "Download firmware" hands to the control, found in the working directory. */
inline const QString kFirmwareFile = LinkSettings().firmwareFileName;

/**
 * Starts a firmware download from "Download firmware", through `ctx.firmware` (see
 * FirmwareDownload): `Sending`(true), `DownloadFirmware` of the firmware file, `Sending`(false)
 * once the control has taken the call. It does not wait for the hold on transmission, nor for
 * the download. Its outcome comes later through `DownloadDone` with number 100. A control that
 * refuses the call (the file is missing, the link fails) is reported once. With `fast`, the fast
 * download (`DownloadFirmwareFast`). Returns false when
 * refused because a firmware download is running.
 */
bool StartFirmwareDownload(const AppContext &ctx, const QString &fileName = kFirmwareFile, bool fast = false);

/**
 * The unlock that follows a firmware download that went through, with `ctx` (the windows' own,
 * or a job's): `Sending`(true), `UnlockBrick`, its reply shown (the status reads "Sending" until
 * that box is closed), `Sending`(false), then the log's " Firmware download succeeded" (stamped
 * `succeeded`, or now when that is empty) and " Firmware unlocked" lines. A failed unlock is
 * reported once and the log does not claim it unlocked. Returns whether the brick took it.
 */
bool UnlockAfterFirmware(const AppContext &ctx, const QString &succeeded = {});

/**
 * Handles the control's download events for the windows and tarvexctl alike: each writes its
 * line into the open download log (a line with no log open is dropped), a failed download shows
 * "Download error" (a cancelled one only its line), and a firmware download that succeeded is
 * followed by the unlock: as part of the program's firmware download job when that one is
 * running (`ctx.firmware`), otherwise as a job of its own.
 */
class DownloadEvents : public QObject {
    Q_OBJECT
public:
    /** Listens to `ctx.spirit`; `ctx` must outlive this object. */
    explicit DownloadEvents(const AppContext &ctx, QObject *parent = nullptr);

public slots:
    void DownloadDone(qint16 ErrorCode, qint16 DownloadNo);
    void downloadStatus(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo);

signals:
    /** A `DownloadDone` has been handled; `ok` is false when it reported a failure. */
    void handled(qint16 DownloadNo, bool ok);

private:

    const AppContext &m_ctx;
};

} // namespace tarvex
