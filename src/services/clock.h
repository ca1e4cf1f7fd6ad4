#pragma once

#include <QDateTime>

#include <chrono>

namespace tarvex {

/** The time of day, and a way to let time pass. Tests inject a clock they move by hand. */
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    /** Blocks the calling thread for about `duration`; a test clock just moves on. */
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

/** The real clock: the local time of day and a real sleep. */
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

/**
 * The windows' clock: the local time of day, and a sleep that keeps the windows painting and the
 * timers running (a local event loop that holds back user input), so that a script's waits and
 * the waits between a library program's downloads never freeze the program.
 */
class PaintingClock final : public Clock {
public:
    QDateTime now() const override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

/** A clock that stands still until told to move; sleeping moves it by the time asked. */
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start)
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    void sleepFor(std::chrono::milliseconds duration) override { m_now = m_now.addMSecs(duration.count()); }
    void setNow(const QDateTime &now) { m_now = now; }
    void advance(std::chrono::milliseconds duration) { m_now = m_now.addMSecs(duration.count()); }

private:
    QDateTime m_now;
};

} // namespace tarvex
