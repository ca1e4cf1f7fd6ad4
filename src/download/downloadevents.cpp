#include "download/downloadevents.h"

#include "download/downloadfailure.h"
#include "download/firmwaredownload.h"
#include "link/brickcodes.h"
#include "link/jobcontext.h"
#include "link/downloaderror.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

namespace tarvex {

namespace {

/** `Sending`(true) now and `Sending`(false) on every way out. */
class SendingStatus {
public:
    explicit SendingStatus(const AppContext &ctx)
        : m_ctx(ctx)
    {
        m_ctx.Sending(true);
    }
    ~SendingStatus() { m_ctx.Sending(false); }
    SendingStatus(const SendingStatus &) = delete;
    SendingStatus &operator=(const SendingStatus &) = delete;

private:
    const AppContext &m_ctx;
};

} // namespace

bool StartFirmwareDownload(const AppContext &ctx, const QString &fileName, bool fast)
{
    if (ctx.firmware)
        return ctx.firmware->start(fileName, fast);
    // Without the program's own, a download of its own that goes once it has reported its end.
    auto *once = new FirmwareDownload(ctx, ctx.spirit);
    QObject::connect(once, &FirmwareDownload::finished, once, &QObject::deleteLater);
    return once->start(fileName, fast);
}

DownloadEvents::DownloadEvents(const AppContext &ctx, QObject *parent)
    : QObject(parent)
    , m_ctx(ctx)
{
    if (m_ctx.spirit) {
        connect(m_ctx.spirit, &Spirit::DownloadDone, this, &DownloadEvents::DownloadDone);
        connect(m_ctx.spirit, &Spirit::downloadStatus, this, &DownloadEvents::downloadStatus);
    }
}

void DownloadEvents::DownloadDone(qint16 ErrorCode, qint16 DownloadNo)
{
    if (ErrorCode != 0) {
        // The line, time stamp included, is built when the report arrives; it is appended
        // once the box has been closed. A download cancelled on request is no error to
        // announce; its line tells the code.
        const bool cancelled = ErrorCode == qint16(DownloadError::Cancelled) && DownloadNo == kFirmwareDownloadNo;
        const QString line = m_ctx.downloadLog ? m_ctx.downloadLog->downloadDoneLine(ErrorCode, DownloadNo) : QString();
        if (m_ctx.messages && !cancelled)
            m_ctx.messages->show(QStringLiteral("Download error"));
        if (DownloadLog *log = m_ctx.downloadLog; log && !line.isEmpty())
            log->append(line);
        emit handled(DownloadNo, false);
        return;
    }
    if (DownloadNo == kFirmwareDownloadNo) {
        // The program's firmware download unlocks the brick in its own job, right after the
        // download; its outcome is reported there.
        if (m_ctx.firmware && m_ctx.firmware->claimUnlock()) {
            emit handled(DownloadNo, true);
            return;
        }
        const QString succeeded = m_ctx.downloadLog ? m_ctx.downloadLog->firmwareSucceededLine() : QString();
        runWindowsJob(
            m_ctx,
            [succeeded](const AppContext &ctx, JobScope &) {
                CallResult r;
                if (!UnlockAfterFirmware(ctx, succeeded))
                    r.error = SpiritError::LinkFailed;
                return r;
            },
            this, [this, DownloadNo](const CallResult &r) { emit handled(DownloadNo, r.ok()); });
        return;
    }
    if (DownloadLog *log = m_ctx.downloadLog)
        log->append(log->downloadDoneLine(ErrorCode, DownloadNo));
    emit handled(DownloadNo, true);
}

void DownloadEvents::downloadStatus(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo)
{
    if (DownloadLog *log = m_ctx.downloadLog)
        log->append(log->downloadStatusLine(timeInMS, sizeInBytes, taskNo));
}

bool UnlockAfterFirmware(const AppContext &ctx, const QString &succeededLine)
{
    // The first time stamp is read before the unlock, the second once its reply has been seen.
    const QString succeeded = !succeededLine.isEmpty() ? succeededLine
        : ctx.downloadLog                              ? ctx.downloadLog->firmwareSucceededLine()
                                                       : QString();
    FailureWatch watch(ctx.spirit);
    {
        // The status reads "Sending" until the reply's box is closed.
        SendingStatus status(ctx);
        QString reply;
        if (ctx.spirit) {
            reply = ctx.spirit->UnlockBrick(codes::kUnlockPhrase);
            watch.checkLastCall();
        }
        if (watch.hasFailed()) {
            // The firmware is in but the brick did not take the unlock: that is reported, and
            // the log does not claim it unlocked.
            if (DownloadLog *log = ctx.downloadLog)
                log->append(succeeded.isEmpty() ? log->firmwareSucceededLine() : succeeded);
            reportDownloadFailure(ctx, watch.firstFailure());
            return false;
        }
        if (ctx.messages)
            ctx.messages->show(reply);
    }
    if (DownloadLog *log = ctx.downloadLog)
        log->append((succeeded.isEmpty() ? log->firmwareSucceededLine() : succeeded) + log->firmwareUnlockedLine());
    return true;
}

} // namespace tarvex
