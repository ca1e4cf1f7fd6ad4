#pragma once

#include <QDateTime>

#include <chrono>
#include <mutex>

namespace tarvex {

/** The time of day, and a way to let time pass. Tests inject a clock they move by hand. */
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    /** Blocks the calling thread for about `duration`; a test clock just moves on. */
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
    /**
     * Whether sleeping lets real time pass (the program's clock), rather than moving a clock
     * that stands in for time (a test's): a job may then sleep in its own way, cut short by a
     * cancel.
     */
    virtual bool passesRealTime() const { return false; }
};

/** The real clock: the local time of day and a real sleep. */
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    void sleepFor(std::chrono::milliseconds duration) override;
    bool passesRealTime() const override { return true; }
};

/**
 * A clock that stands still until told to move; sleeping moves it by the time asked. It may be
 * read and moved from several threads (a job's and the windows').
 */
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start)
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void sleepFor(std::chrono::milliseconds duration) override { advance(duration); }
    void setNow(const QDateTime &now)
    {
        std::lock_guard lock(m_mutex);
        m_now = now;
    }
    void advance(std::chrono::milliseconds duration)
    {
        std::lock_guard lock(m_mutex);
        m_now = m_now.addMSecs(duration.count());
    }

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

} // namespace tarvex
