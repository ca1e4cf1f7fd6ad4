#include "link/portlink.h"

#include "link/job.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace tarvex {

namespace {
/**
 * Taken around every wake-up that one thread posts to another, and by the slot it calls, in
 * every port's link: several link threads post to the windows' thread (and a job of one port
 * wakes another port's thread), into the one queue Qt keeps for each receiving thread, under
 * Qt's own lock, which ThreadSanitizer cannot see. This one it sees. Taken after a link's own
 * mutex, never before it.
 */
std::mutex &postMutex()
{
    static std::mutex mutex;
    return mutex;
}

/** Posts `method` of `receiver` to its thread, under the post lock. */
void wake(QObject *receiver, const char *method)
{
    std::lock_guard post(postMutex());
    QMetaObject::invokeMethod(receiver, method, Qt::QueuedConnection);
}

/** Marks the hand-over of the wake-up that called a slot, for ThreadSanitizer. */
void wokenUp()
{
    std::lock_guard post(postMutex());
}
} // namespace

/** Lives on the link thread; each wake-up runs one job there. */
class PortLinkWorker : public QObject {
    Q_OBJECT
public:
    explicit PortLinkWorker(PortLink *link)
        : m_link(link)
    {
    }
    Q_INVOKABLE void runNextJob()
    {
        wokenUp();
        m_link->runNextJob();
    }
    Q_INVOKABLE void stop()
    {
        // Taken for the hand-over of the event that called this (see PortLink).
        wokenUp();
        std::lock_guard lock(m_link->m_mutex);
        m_loop.quit();
    }
    void run() { m_loop.exec(); }

private:
    PortLink *m_link;
    QEventLoop m_loop;
};

PortLink::PortLink(Maker make, const QString &name, QObject *parent)
    : QObject(parent)
{
    m_thread = std::thread([this, name] {
        QThread::currentThread()->setObjectName(name);
        PortLinkWorker worker(this);
        {
            std::lock_guard lock(m_mutex);
            m_worker = &worker;
            m_done.notify_all();
        }
        worker.run();
    });
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_worker != nullptr; });
    }
    // The control is made on its thread and stays there.
    runAndWait([this, &make] {
        m_owned = make();
        m_control = m_owned.get();
    });
}

void PortLink::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    for (const CancelFlag &flag : std::as_const(m_cancels))
        flag->store(true);
}

PortLink::~PortLink()
{
    shutdown();
}

void PortLink::shutdown()
{
    if (!m_thread.joinable())
        return;
    stop();
    // The control goes on its own thread, after the call or job it may be running.
    runAndWait([this] { m_owned.reset(); });
    {
        std::lock_guard lock(m_mutex);
        wake(m_worker, "stop");
    }
    m_thread.join();
}

void PortLink::runAndWait(std::function<void()> job)
{
    bool ran = false;
    std::unique_lock lock(m_mutex);
    m_jobs.push_back({[&](Spirit *) {
        job();
        std::lock_guard doneLock(m_mutex);
        ran = true;
        m_done.notify_all();
    }});
    wake(m_worker, "runNextJob");
    m_done.wait(lock, [&] { return ran; });
}

void PortLink::enqueue(Job job)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_jobs.push_back(std::move(job));
    wake(m_worker, "runNextJob");
}

void PortLink::runNextJob()
{
    Job job;
    {
        std::lock_guard lock(m_mutex);
        if (m_jobs.empty())
            return;
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
    }
    job.run(m_owned.get());
}

void PortLink::submit(Work work, std::function<void(CallResult)> answer, CancelFlag cancel)
{
    // Every call gets a flag of its own, so that ending the link can stop the one running.
    if (!cancel)
        cancel = std::make_shared<std::atomic_bool>(false);
    m_cancels.append(cancel);
    enqueue({[this, work = std::move(work), answer = std::move(answer), cancel](Spirit *control) mutable {
        CallResult result = work(*control);
        relay([this, answer = std::move(answer), result = std::move(result), cancel]() mutable {
            m_cancels.removeOne(cancel);
            answer(std::move(result));
        });
    }});
}

void PortLink::relay(std::function<void()> delivery)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_answers.push_back(std::move(delivery));
    // This object outlives every job: ending it waits for the link thread.
    wake(this, "deliverNextAnswer");
}

void PortLink::deliverPending()
{
    while (deliverOne()) {
    }
}

void PortLink::deliverNextAnswer()
{
    wokenUp();
    deliverOne();
}

bool PortLink::deliverOne()
{
    Delivery next;
    {
        std::lock_guard lock(m_mutex);
        if (m_answers.empty())
            return false;
        next = std::move(m_answers.front());
        m_answers.pop_front();
    }
    next();
    return true;
}

CallResult PortLink::callAndWait(const Work &work, const CancelFlag &waiter, const std::function<void()> &meanwhile)
{
    if (onLinkThread()) {
        CallResult result = work(*m_owned);
        // The events the call posted on this thread (a download's DownloadDone) are raised now,
        // before the job's next call, as they are between two queued calls.
        QCoreApplication::sendPostedEvents(m_owned.get(), QEvent::MetaCall);
        return result;
    }
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        CallResult result;
    };
    auto answer = std::make_shared<Answer>();
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return cancelledResult();
        m_jobs.push_back({[answer, work](Spirit *control) {
            CallResult result = work(*control);
            std::lock_guard doneLock(answer->mutex);
            answer->result = std::move(result);
            answer->done = true;
            answer->ready.notify_all();
        }});
        wake(m_worker, "runNextJob");
    }
    std::unique_lock lock(answer->mutex);
    // Looks at the waiter's flag now and then: a cancel is a plain flag that wakes nobody.
    const auto tick = std::chrono::milliseconds(meanwhile ? 5 : 50);
    while (!answer->ready.wait_for(lock, tick, [&] { return answer->done; })) {
        if (waiter && waiter->load())
            return cancelledResult();
        {
            std::lock_guard linkLock(m_mutex);
            if (m_stopping)
                return cancelledResult();
        }
        if (meanwhile) {
            lock.unlock();
            meanwhile();
            lock.lock();
        }
    }
    return std::move(answer->result);
}

void PortLink::post(std::function<void(Spirit &)> work)
{
    enqueue({[work = std::move(work)](Spirit *control) { work(*control); }});
}

} // namespace tarvex

#include "portlink.moc"
