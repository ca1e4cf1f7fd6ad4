#include "link/job.h"

#include <algorithm>
#include <thread>

namespace tarvex {

CallResult cancelledResult()
{
    CallResult r;
    r.value = false;
    r.error = SpiritError::Cancelled;
    r.errorString = QStringLiteral("Cancelled.");
    return r;
}

InlineJobScope::InlineJobScope(Spirit &control, CancelFlag cancel)
    : m_control(control)
    , m_cancel(cancel ? std::move(cancel) : std::make_shared<std::atomic_bool>(false))
{
}

bool InlineJobScope::runOnWindows(std::function<void()> work)
{
    if (cancelled())
        return false;
    work();
    return true;
}

void sleepUnlessCancelled(std::chrono::milliseconds duration, const CancelFlag &cancel)
{
    using namespace std::chrono;
    // Short naps, so that a cancel (the program ending) is seen within a tenth of a second.
    constexpr milliseconds kNap{50};
    const auto until = steady_clock::now() + duration;
    for (;;) {
        if (cancel && cancel->load())
            return;
        const auto left = duration_cast<milliseconds>(until - steady_clock::now());
        if (left.count() <= 0)
            return;
        std::this_thread::sleep_for(std::min(left, kNap));
    }
}

} // namespace tarvex
