#pragma once

#include "link/spirit.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace tarvex {

/**
 * One port's control on a link thread of its own. The control is made on that thread (so its
 * timers and its serial port live there) and deleted there. Work is queued in the order it is
 * handed in and runs there one piece at a time, so bytes never interleave and calls keep their
 * order; each answer comes back, queued, on the thread that owns this object.
 *
 * Ending it drops the work still waiting, asks a running call to stop (its cancel flag, if it
 * has one), and waits for the thread.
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
    Spirit *control() const { return m_control.get(); }

    /** Queues `work`; `answer` then runs on this object's thread with its outcome. */
    void submit(Work work, std::function<void(CallResult)> answer, CancelFlag cancel = {});
    /** Queues work that answers nothing (a property set). */
    void post(std::function<void(Spirit &)> work);

private:
    QThread m_thread;
    QObject *m_worker = nullptr; ///< lives on the link thread; work runs in its event queue
    std::unique_ptr<Spirit> m_control;
    std::shared_ptr<std::atomic_bool> m_stopping = std::make_shared<std::atomic_bool>(false);
    /** Cancel flags of calls handed in and not yet answered, so that ending can stop them. */
    QList<CancelFlag> m_cancels;
};

} // namespace tarvex
