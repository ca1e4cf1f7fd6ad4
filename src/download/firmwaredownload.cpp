#include "download/firmwaredownload.h"

#include "download/downloadevents.h"
#include "download/downloadfailure.h"
#include "link/brickcall.h"
#include "link/jobcontext.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "services/downloadlog.h"

#include <QPointer>

namespace tarvex {

FirmwareDownload::FirmwareDownload(const AppContext &ctx, QObject *parent)
    : QObject(parent)
    , m_ctx(ctx)
{
    if (m_ctx.spirit) {
        connect(m_ctx.spirit, &Spirit::transferProgress, this, &FirmwareDownload::onTransferProgress);
        connect(m_ctx.spirit, &Spirit::transferNote, this, &FirmwareDownload::onTransferNote);
        connect(m_ctx.spirit, &Spirit::DownloadDone, this, [this](qint16, qint16 number) {
            if (number == kFirmwareDownloadNo)
                m_reported = true;
        });
    }
}

QString FirmwareDownload::alreadyRunningText()
{
    return QStringLiteral("A firmware download is already running. Wait for it to end, or cancel it, before you "
                          "start another.");
}

bool FirmwareDownload::start(const QString &fileName, bool fast)
{
    if (!m_ctx.spirit)
        return false;
    if (m_running) {
        reportDownloadFailure(m_ctx, alreadyRunningText());
        return false;
    }
    if (!mayTransmit(m_ctx)) {
        reportDownloadFailure(m_ctx, transmissionHeldText());
        return false;
    }
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_started = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    m_done = 0;
    m_total = 0;
    m_reported = false;
    m_decided = false;
    m_unlockClaimed = false;
    setRunning(true);
    m_ctx.Sending(true);
    // One job: the download and, when it went through, the unlock, on the port's link thread.
    // The unlock follows only where the control reported the download done (DownloadDone 0 for
    // 100, which reaches the windows before the job asks): a control without events (a trace)
    // sends nothing more. A failed unlock reports itself; the job's result then only says so.
    auto unlockFailed = std::make_shared<bool>(false);
    QPointer<FirmwareDownload> self(this);
    runWindowsJob(
        m_ctx,
        [fileName, fast, unlockFailed, self](const AppContext &ctx, JobScope &scope) {
            CallResult r;
            if (fast)
                ctx.spirit->DownloadFirmwareFast(fileName);
            else
                ctx.spirit->DownloadFirmware(fileName);
            if (ctx.spirit->error() != SpiritError::NoError) {
                r.error = ctx.spirit->error();
                r.errorString = ctx.spirit->errorString();
                return r;
            }
            bool unlock = false;
            scope.runOnWindows([self, &unlock] {
                if (self) {
                    self->m_decided = true;
                    unlock = self->m_unlockClaimed;
                }
            });
            if (unlock && !UnlockAfterFirmware(ctx)) {
                *unlockFailed = true;
                r.error = SpiritError::LinkFailed;
            }
            return r;
        },
        this,
        [this, unlockFailed](const CallResult &r) {
            setRunning(false);
            m_ctx.Sending(false);
            // A failed download is reported once: by DownloadDone when the control raised it
            // ("Download error" and its log line), here otherwise; that is decided once the
            // events raised before this answer have been handled. A cancel is what the user
            // asked for; DownloadDone tells it in the log.
            if (r.ok() || r.error == SpiritError::Cancelled || *unlockFailed) {
                emit finished();
                return;
            }
            QMetaObject::invokeMethod(
                this,
                [this, r] {
                    if (!m_reported)
                        reportDownloadFailure(m_ctx, r.errorString.isNull() ? QStringLiteral("") : r.errorString);
                    emit finished();
                },
                Qt::QueuedConnection);
        },
        m_cancel);
    return true;
}

bool FirmwareDownload::claimUnlock()
{
    if (!m_running || m_decided)
        return false;
    m_unlockClaimed = true;
    return true;
}

void FirmwareDownload::cancel()
{
    if (m_running && m_cancel)
        m_cancel->store(true);
}

qint64 FirmwareDownload::msLeft() const
{
    if (m_done <= 0 || m_total <= 0 || !m_started.isValid())
        return -1;
    const QDateTime now = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    const qint64 elapsed = std::max<qint64>(0, m_started.msecsTo(now));
    return elapsed * (m_total - m_done) / m_done;
}

QString FirmwareDownload::timeLeftText(qint64 msLeft)
{
    if (msLeft < 0)
        return {};
    const qint64 seconds = (msLeft + 999) / 1000;
    if (seconds >= 60)
        return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 s left").arg(seconds);
}

void FirmwareDownload::onTransferProgress(qint64 done, qint64 total)
{
    m_done = done;
    m_total = total;
    emit progress(done, total, msLeft());
}

void FirmwareDownload::onTransferNote(const QString &text)
{
    if (!m_running)
        return;
    if (DownloadLog *log = m_ctx.downloadLog)
        log->append(DownloadLog::lineBreak() + log->timeStamp() + u' ' + text);
}

void FirmwareDownload::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(running);
}

} // namespace tarvex
