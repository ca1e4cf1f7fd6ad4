#include "download/downloadsession.h"

#include "download/downloadevents.h"
#include "download/downloadfailure.h"
#include "download/programlibrary.h"
#include "interpreter/interpreter.h"
#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

#include <QStringList>

namespace tarvex {

namespace {

/** Passes messages on to the program's and keeps their texts, so that they can be logged too. */
class KeptMessages final : public MessageService {
public:
    explicit KeptMessages(MessageService *next)
        : m_next(next)
    {
    }
    void show(const QString &text, Icon icon) override
    {
        texts << text;
        if (m_next)
            m_next->show(text, icon);
    }
    QStringList texts;

private:
    MessageService *m_next;
};

} // namespace

DownloadSession::DownloadSession(AppContext &ctx, QObject *parent)
    : QObject(parent)
    , m_ctx(ctx)
    , m_log(new DownloadLog(ctx.clock, this))
{
    m_ctx.downloadLog = m_log;
}

DownloadSession::~DownloadSession()
{
    close();
}

void DownloadSession::close()
{
    // Lines that arrive once the window is gone have nowhere to go.
    if (m_ctx.downloadLog == m_log)
        m_ctx.downloadLog = nullptr;
}

void DownloadSession::selectSlot(int index)
{
    m_ctx.settings->programSlot = qint16(index);
    if (!m_ctx.spirit)
        return;
    FailureWatch watch(m_ctx.spirit);
    m_ctx.spirit->SelectProgramSlot(qint16(index));
    watch.checkLastCall();
    if (watch.hasFailed())
        reportDownloadFailure(m_ctx, watch.firstFailure());
}

void DownloadSession::downloadProgram()
{
    BusyGuard busy(m_ctx.busy);
    m_log->append(m_log->loadProgramLine(m_selectedProgram, m_ctx.settings->programSlot + 1));
    // The library shows its failures in a box; each is written into the log as well.
    KeptMessages kept(m_ctx.messages);
    AppContext library = m_ctx;
    library.messages = &kept;
    SendProgram(library, m_selectedProgram);
    for (const QString &text : std::as_const(kept.texts))
        m_log->append(failureLine(*m_log, text));
}

void DownloadSession::interpretScript()
{
    BusyGuard busy(m_ctx.busy);
    m_log->append(m_log->interpretFileLine(m_ctx.settings->scriptFileName, m_ctx.settings->programSlot + 1));
    // The interpreter reports a file it cannot read and a failed call itself, in a box and in the log.
    InterpretFile(m_ctx, scriptPath(*m_ctx.settings));
}

void DownloadSession::clearLog()
{
    m_log->clear();
}

void DownloadSession::downloadFirmware()
{
    StartFirmwareDownload(m_ctx);
}

QString DownloadSession::scriptPath(const LinkSettings &settings)
{
    return settings.scriptPath();
}

} // namespace tarvex
