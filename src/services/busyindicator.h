#pragma once

namespace tarvex {

/**
 * The screen-wide busy pointer. Windows use the hourglass; the command-line tool and tests use
 * an indicator that only counts.
 */
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
};

/** Shows the busy pointer for as long as it lives, and restores it on every way out. */
class BusyGuard {
public:
    explicit BusyGuard(BusyIndicator *indicator)
        : m_indicator(indicator)
    {
        if (m_indicator)
            m_indicator->begin();
    }
    ~BusyGuard()
    {
        if (m_indicator)
            m_indicator->end();
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    BusyIndicator *m_indicator;
};

/** An indicator that only counts; `depth()` is how many guards are open. */
class CountingBusyIndicator final : public BusyIndicator {
public:
    void begin() override
    {
        ++m_depth;
        ++m_started;
    }
    void end() override { --m_depth; }
    int depth() const { return m_depth; }
    int started() const { return m_started; }

private:
    int m_depth = 0;
    int m_started = 0;
};

} // namespace tarvex
