#pragma once

#include "link/spirit.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvex {

class PortLinkWorker;

/**
 * One port's control on a link thread of its own. The control is made on that thread (so its
 * timers and its serial port live there) and deleted there. Work is queued in the order it is
 * handed in and runs there one piece at a time, so bytes never interleave and calls keep their
 * order; each answer, and each event the control raises (`relay`), comes back, queued, on the
 * thread that owns this object.
 *
 * Work and answers cross between the threads through queues guarded by a std::mutex, and the
 * thread's event loop is only woken to take the next one: each piece of work runs in its own
 * turn of that loop, so the events a call posts on its thread (a download's DownloadDone) are
 * raised before the next call runs, as on a control without a thread of its own. The thread is
 * a std::thread running a Qt event loop, started and joined here, so that every hand-over
 * between the threads goes through the standard library's primitives, where ThreadSanitizer
 * sees it: a wake-up is posted while the mutex is held, and the slot it calls takes the mutex
 * first, so that even the Qt event that carries it (made on one thread, deleted on the other)
 * is handed over under a lock ThreadSanitizer knows; Qt's own locks are hidden from it.
 *
 * Ending it drops the work still waiting, asks a running call to stop (its cancel flag), and
 * waits for the thread.
 */
class PortLink : public QObject {
    Q_OBJECT
public:
    using Maker = std::function<std::unique_ptr<Spirit>()>;
    using Work = std::function<CallResult(Spirit &)>;

    PortLink(Maker make, const QString &name, QObject *parent = nullptr);
    ~PortLink() override;

    /**
     * The control. It lives on the link thread: connect to its signals, and call nothing on it
     * from another thread.
     */
    Spirit *control() const { return m_control; }

    /** Queues `work`; `answer` then runs on this object's thread with its outcome. */
    void submit(Work work, std::function<void(CallResult)> answer, CancelFlag cancel = {});
    /** Queues work that answers nothing (a property set). */
    void post(std::function<void(Spirit &)> work);
    /**
     * Carries out `work` on the link thread and waits for it, without any event loop: at once
     * when called on the link thread itself (a job of this port), otherwise queued behind the
     * work already waiting (a job of another port calling this one). Gives up waiting, with a
     * cancelled result, once `waiter` is set or the link is ending. `meanwhile`, when given, runs
     * every few milliseconds while it waits.
     */
    CallResult callAndWait(const Work &work, const CancelFlag &waiter, const std::function<void()> &meanwhile = {});
    /** Hands the answers and events waiting for this object's thread over now; on that thread. */
    void deliverPending();
    /** Whether the calling thread is this port's link thread. */
    bool onLinkThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    /**
     * Starts ending the link without waiting: work still queued is dropped, and the calls and jobs
     * that run or wait are asked to stop. Nothing new is taken after it. The destructor then
     * waits for the thread.
     */
    void stop();
    /**
     * Ends the link: stops it, lets the running call or job end, deletes the control on its
     * thread and joins the thread. The object stays valid (a job of another port may still hold
     * it); the destructor does this when it has not been done.
     */
    void shutdown();
    /**
     * Runs `delivery` on this object's thread, after the answers and events handed back before it.
     * Called on the link thread (by the control's signals), so that events cross through the
     * same guarded queue as the answers.
     */
    void relay(std::function<void()> delivery);

private:
    friend class PortLinkWorker;
    struct Job {
        std::function<void(Spirit *)> run; ///< runs on the link thread
    };
    /** An answer or an event, to be run on this object's thread. */
    using Delivery = std::function<void()>;

    /** Runs the oldest job; on the link thread. */
    void runNextJob();
    /** Hands the oldest answer to its receiver; on this object's thread. */
    Q_INVOKABLE void deliverNextAnswer();
    /** Hands the oldest answer over, if there is one; whether there was. */
    bool deliverOne();
    /** Queues a job and wakes the link thread for it. */
    void enqueue(Job job);
    /** Runs `job` on the link thread and waits until it has run. */
    void runAndWait(std::function<void()> job);

    std::thread m_thread;
    PortLinkWorker *m_worker = nullptr; ///< set under m_mutex once the link thread runs
    Spirit *m_control = nullptr;
    std::unique_ptr<Spirit> m_owned; ///< touched on the link thread only

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    std::deque<Delivery> m_answers;
    bool m_stopping = false;
    /** Cancel flags of calls handed in and not yet answered, so that ending can stop them. */
    QList<CancelFlag> m_cancels;
};

} // namespace tarvex
