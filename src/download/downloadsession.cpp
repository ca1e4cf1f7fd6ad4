#include "download/downloadsession.h"

#include "download/downloadevents.h"
#include "download/downloadfailure.h"
#include "download/firmwaredownload.h"
#include "download/nqccompiler.h"
#include "download/programlibrary.h"
#include "interpreter/interpreter.h"
#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/jobcontext.h"
#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

#include <QFileInfo>
#include <QStringList>

#include <utility>

namespace tarvex {

namespace {

/**
 * Passes messages on to the program's and keeps their texts, and their log lines stamped as
 * they were shown, so that they can be logged too.
 */
class KeptMessages final : public MessageService {
public:
    KeptMessages(MessageService *next, const DownloadLog *log)
        : m_next(next)
        , m_log(log)
    {
    }
    void show(const QString &text, Icon icon) override
    {
        texts << text;
        if (m_log)
            lines << failureLine(*m_log, text);
        if (m_next)
            m_next->show(text, icon);
    }
    QStringList texts;
    QStringList lines;

private:
    MessageService *m_next;
    const DownloadLog *m_log;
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
    // Held, the choice is kept and sent before the next program or script, so that nothing is
    // ever loaded into a slot other than the one shown.
    m_slotUnsent = !mayTransmit(m_ctx);
    if (m_slotUnsent)
        return;
    // Asked without waiting; a failure is reported once it is known.
    const AppContext *ctx = &m_ctx;
    m_ctx.spirit->request({SpiritOp::SelectProgramSlot, {qint16(index)}}, this, [ctx](const CallResult &r) {
        if (!r.ok())
            reportDownloadFailure(*ctx, r.errorString.isNull() ? QStringLiteral("") : r.errorString);
    });
}

void DownloadSession::setJobRunning(bool running)
{
    if (m_jobRunning == running)
        return;
    m_jobRunning = running;
    emit jobRunning(running);
}

QString DownloadSession::firmwareRunningText()
{
    return QStringLiteral("A firmware download is running. Wait for it to end, or cancel it, before you send a "
                          "program or a script.");
}

QString DownloadSession::stoppedText()
{
    return QStringLiteral("Stopped on request.");
}

void DownloadSession::stopJob()
{
    if (m_jobRunning && m_jobCancel)
        m_jobCancel->store(true);
}

bool DownloadSession::refusedUpFront()
{
    if (m_jobRunning)
        return true;
    // Refused up front: the firmware download holds the port, and the brick runs only its ROM.
    if (m_ctx.firmware && m_ctx.firmware->isRunning()) {
        reportDownloadFailure(m_ctx, firmwareRunningText());
        return true;
    }
    if (!mayTransmit(m_ctx)) {
        reportDownloadFailure(m_ctx, transmissionHeldText());
        return true;
    }
    return false;
}

bool DownloadSession::startJob(std::function<CallResult(const AppContext &)> job, std::function<void()> ended)
{
    if (m_jobRunning)
        return false;
    // A slot chosen while transmission was held goes first.
    if (std::exchange(m_slotUnsent, false)) {
        job = [slot = m_ctx.settings->programSlot, job = std::move(job)](const AppContext &ctx) {
            ctx.spirit->SelectProgramSlot(slot);
            return job(ctx);
        };
    }
    m_jobCancel = std::make_shared<std::atomic_bool>(false);
    setJobRunning(true);
    // The busy pointer shows from here until the job's result has come back.
    if (m_ctx.busy)
        m_ctx.busy->begin();
    BusyIndicator *busy = m_ctx.busy;
    runWindowsJob(
        m_ctx,
        [job = std::move(job)](const AppContext &ctx, JobScope &scope) {
            CallResult result = job(ctx);
            return scope.cancelled() ? cancelledResult() : result;
        },
        this,
        [this, busy, ended = std::move(ended)](const CallResult &result) {
            if (busy)
                busy->end();
            if (ended)
                ended();
            // A stop is what the user asked for: said in the log, without a box.
            if (result.error == SpiritError::Cancelled)
                m_log->append(DownloadLog::lineBreak() + m_log->timeStamp() + u' ' + stoppedText());
            setJobRunning(false);
            emit jobEnded(result);
        },
        m_jobCancel);
    return true;
}

void DownloadSession::downloadProgram()
{
    if (refusedUpFront())
        return;
    m_log->append(m_log->loadProgramLine(m_selectedProgram, m_ctx.settings->programSlot + 1));
    const qint16 number = m_selectedProgram;
    startJob([number](const AppContext &ctx) {
        // The library shows its failures in a box; each is written into the log as well.
        KeptMessages kept(ctx.messages, ctx.downloadLog);
        AppContext library = ctx;
        library.messages = &kept;
        const bool sent = SendProgram(library, number);
        if (ctx.downloadLog) {
            for (const QString &line : std::as_const(kept.lines))
                ctx.downloadLog->append(line);
        }
        CallResult r;
        if (!sent)
            r.error = SpiritError::LinkFailed;
        if (!sent && !kept.texts.isEmpty())
            r.errorString = kept.texts.constFirst();
        return r;
    });
}

void DownloadSession::interpretScript()
{
    if (refusedUpFront())
        return;
    m_log->append(m_log->interpretFileLine(m_ctx.settings->scriptFileName, m_ctx.settings->programSlot + 1));
    const QString path = scriptPath(*m_ctx.settings);
    startJob([path](const AppContext &ctx) {
        // The interpreter reports a file it cannot read and a failed call itself, in a box and in the log.
        InterpretSummary summary;
        const bool read = InterpretFile(ctx, path, &summary);
        if (ctx.lineSent)
            ctx.lineSent(0, 0);
        CallResult r;
        if (!read || summary.callFailed)
            r.error = SpiritError::LinkFailed;
        return r;
    });
}

bool DownloadSession::isNqcProgramChosen() const
{
    const QString &name = m_ctx.settings->scriptFileName;
    return NqcCompiler::isSourceFile(name) || NqcCompiler::isImageFile(name);
}

void DownloadSession::downloadNqcProgram()
{
    if (refusedUpFront())
        return;
    m_log->append(m_log->programFileLine(m_ctx.settings->scriptFileName, m_ctx.settings->programSlot + 1));
    const QString path = scriptPath(*m_ctx.settings);
    // Filled in by the job, read here once it has ended: its result is handed over after it.
    auto sent = std::make_shared<std::optional<NqcProgram>>();
    startJob(
        [path, sent](const AppContext &ctx) {
            const NqcSendResult r = SendNqcProgram(ctx, path);
            CallResult result;
            if (r.ok())
                *sent = r.program;
            else if (r.status == NqcSendResult::Status::Cancelled)
                result.error = SpiritError::Cancelled;
            else
                result.error = r.status == NqcSendResult::Status::CompileError ? SpiritError::BadArgument
                                                                                : SpiritError::LinkFailed;
            result.errorString = r.errorString;
            return result;
        },
        [this, sent] {
            if (*sent)
                emit programSent(**sent);
        });
}

void DownloadSession::runProgram()
{
    if (!m_ctx.spirit || refusedUpFront())
        return;
    m_log->append(m_log->runProgramLine(m_ctx.settings->programSlot + 1));
    const AppContext *ctx = &m_ctx;
    // The slot the log names is the one that runs (a CyberMaster has one program); the two
    // requests go out in this order.
    if (m_ctx.spirit->BrickType() != codes::bricktype::CyberMaster)
        m_ctx.spirit->request({SpiritOp::SelectProgramSlot, {m_ctx.settings->programSlot}});
    m_ctx.spirit->request({SpiritOp::StartTask, {qint16(0)}}, this, [ctx](const CallResult &r) {
        if (!r.ok())
            reportDownloadFailure(*ctx, QStringLiteral("The program could not be started: %1").arg(r.errorString));
    });
}

void DownloadSession::clearLog()
{
    m_log->clear();
}

void DownloadSession::downloadFirmware(bool fast)
{
    StartFirmwareDownload(m_ctx, m_ctx.settings->firmwareFileName, fast);
}

QString DownloadSession::firmwarePath() const
{
    return m_ctx.settings->firmwarePath();
}

void DownloadSession::setFirmwarePath(const QString &path)
{
    m_ctx.settings->firmwareFileName = QFileInfo(path).absoluteFilePath();
}

QString DownloadSession::scriptPath(const LinkSettings &settings)
{
    return settings.scriptPath();
}

} // namespace tarvex
