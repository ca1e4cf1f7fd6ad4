#include "link/portlink.h"

namespace tarvex {

PortLink::PortLink(Maker make, const QString &name, QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(name);
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
    // The control is made on its thread and stays there.
    QMetaObject::invokeMethod(
        m_worker, [this, &make] { m_control = make(); }, Qt::BlockingQueuedConnection);
}

PortLink::~PortLink()
{
    m_stopping->store(true);
    for (const CancelFlag &flag : std::as_const(m_cancels))
        flag->store(true);
    // What is still queued is skipped; the control goes on its own thread.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_control.reset(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void PortLink::submit(Work work, std::function<void(CallResult)> answer, CancelFlag cancel)
{
    // Every call gets a flag of its own, so that ending the link can stop the one running.
    if (!cancel)
        cancel = std::make_shared<std::atomic_bool>(false);
    m_cancels.append(cancel);
    // This object outlives every piece of work: ending it waits for the link thread.
    PortLink *self = this;
    Spirit *control = m_control.get();
    const auto stopping = m_stopping;
    QMetaObject::invokeMethod(
        m_worker,
        [self, control, stopping, cancel, work = std::move(work), answer = std::move(answer)]() mutable {
            if (stopping->load())
                return;
            CallResult r = work(*control);
            if (stopping->load())
                return;
            QMetaObject::invokeMethod(
                self,
                [self, cancel, answer = std::move(answer), r = std::move(r)]() mutable {
                    self->m_cancels.removeOne(cancel);
                    answer(std::move(r));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void PortLink::post(std::function<void(Spirit &)> work)
{
    Spirit *control = m_control.get();
    const auto stopping = m_stopping;
    QMetaObject::invokeMethod(
        m_worker,
        [control, stopping, work = std::move(work)] {
            if (!stopping->load())
                work(*control);
        },
        Qt::QueuedConnection);
}

} // namespace tarvex
