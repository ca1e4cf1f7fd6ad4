#include "services/clock.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace tarvex {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

void SystemClock::sleepFor(std::chrono::milliseconds duration)
{
    if (duration.count() > 0)
        QThread::msleep(static_cast<unsigned long>(duration.count()));
}

QDateTime PaintingClock::now() const
{
    return QDateTime::currentDateTime();
}

void PaintingClock::sleepFor(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace tarvex
