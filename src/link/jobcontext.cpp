#include "link/jobcontext.h"

#include "services/clock.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

namespace tarvex {

namespace {

/** The windows' messages, shown by the windows while the job waits for each box to be closed. */
class JobMessages final : public MessageService {
public:
    JobMessages(const AppContext *windows, JobScope &scope)
        : m_windows(windows)
        , m_scope(scope)
    {
    }
    void show(const QString &text, Icon icon) override
    {
        const AppContext *windows = m_windows;
        m_scope.runOnWindows([windows, text, icon] {
            if (windows->messages)
                windows->messages->show(text, icon);
        });
    }
    bool ask(const QString &question) override
    {
        const AppContext *windows = m_windows;
        bool yes = true;
        m_scope.runOnWindows([windows, question, &yes] {
            if (windows->messages)
                yes = windows->messages->ask(question);
        });
        return yes;
    }

private:
    const AppContext *m_windows;
    JobScope &m_scope;
};

/**
 * The windows' clock as a job uses it: the same time of day; a sleep on the job's thread that a
 * cancel cuts short. A clock that only stands in for time (a test's) is moved instead.
 */
class JobClock final : public Clock {
public:
    JobClock(Clock *windows, JobScope &scope)
        : m_windows(windows)
        , m_scope(scope)
    {
    }
    QDateTime now() const override { return m_windows ? m_windows->now() : QDateTime::currentDateTime(); }
    void sleepFor(std::chrono::milliseconds duration) override
    {
        if (m_scope.cancelled())
            return;
        if (m_windows && !m_windows->passesRealTime())
            m_windows->sleepFor(duration);
        else
            sleepUnlessCancelled(duration, m_scope.cancelFlag());
    }
    bool passesRealTime() const override { return !m_windows || m_windows->passesRealTime(); }

private:
    Clock *m_windows;
    JobScope &m_scope;
};

} // namespace

void runWindowsJob(const AppContext &windows, WindowsJob job, QObject *receiver, ResultHandler done, CancelFlag cancel,
                   int port)
{
    if (!windows.spirit) {
        if (done)
            done(cancelledResult());
        return;
    }
    // Taken now, on the windows' thread: the settings of the job are those of the moment it was
    // asked for, whatever the options dialog sets meanwhile.
    auto settings = std::make_shared<LinkSettings>(windows.settings ? *windows.settings : LinkSettings{});
    const bool withLog = windows.downloadLog != nullptr;
    const AppContext *shared = &windows;
    windows.spirit->runJob(
        [shared, settings, withLog, job = std::move(job)](JobScope &scope) -> CallResult {
            JobMessages messages(shared, scope);
            JobClock clock(shared->clock, scope);
            AppContext ctx;
            ctx.settings = settings.get();
            ctx.spirit = &scope.spirit();
            ctx.messages = &messages;
            ctx.clock = &clock;
            ctx.sending = [shared, &scope](bool status) { scope.post([shared, status] { shared->Sending(status); }); };
            if (shared->lineSent) {
                ctx.lineSent = [shared, &scope](int line, int lines) {
                    scope.post([shared, line, lines] {
                        if (shared->lineSent)
                            shared->lineSent(line, lines);
                    });
                };
            }
            if (shared->aboutBox)
                ctx.aboutBox = [shared, &scope] { scope.runOnWindows([shared] { shared->aboutBox(); }); };
            // Lines are built here, with the time of the moment, and appended to the log of the
            // download window that is open when they arrive.
            std::unique_ptr<DownloadLog> log;
            if (withLog) {
                log = std::make_unique<DownloadLog>(&clock);
                QObject::connect(log.get(), &DownloadLog::appended, [shared, &scope](const QString &text) {
                    scope.post([shared, text] {
                        if (shared->downloadLog)
                            shared->downloadLog->append(text);
                    });
                });
                ctx.downloadLog = log.get();
            }
            return job(ctx, scope);
        },
        receiver, std::move(done), std::move(cancel), port);
}

} // namespace tarvex
