#include "download/firmwaredownload.h"

#include "download/downloadfailure.h"
#include "services/appcontext.h"
#include "services/clock.h"

namespace tarvex {

FirmwareDownload::FirmwareDownload(const AppContext &ctx, QObject *parent)
    : QObject(parent)
    , m_ctx(ctx)
{
    if (m_ctx.spirit)
        connect(m_ctx.spirit, &Spirit::transferProgress, this, &FirmwareDownload::onTransferProgress);
}

QString FirmwareDownload::alreadyRunningText()
{
    return QStringLiteral("A firmware download is already running. Wait for it to end, or cancel it, before you "
                          "start another.");
}

bool FirmwareDownload::start(const QString &fileName)
{
    if (!m_ctx.spirit)
        return false;
    if (m_running) {
        reportDownloadFailure(m_ctx, alreadyRunningText());
        return false;
    }
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_started = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    m_done = 0;
    m_total = 0;
    setRunning(true);
    m_ctx.Sending(true);
    m_ctx.spirit->request({SpiritOp::DownloadFirmware, {fileName}}, this, [this](const CallResult &r) {
        setRunning(false);
        m_ctx.Sending(false);
        // A cancel is what the user asked for; DownloadDone tells it in the log.
        if (!r.ok() && r.error != SpiritError::Cancelled)
            reportDownloadFailure(m_ctx, r.errorString.isNull() ? QStringLiteral("") : r.errorString);
    }, m_cancel);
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

void FirmwareDownload::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit runningChanged(running);
}

} // namespace tarvex
