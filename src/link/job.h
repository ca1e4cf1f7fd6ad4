#pragma once

#include "link/spirit.h"

#include <chrono>
#include <functional>

namespace tarvex {

/**
 * What a job sees while it runs: its own control, a way to reach the windows, and whether it
 * has been asked to stop.
 *
 * A job is a whole sequence of calls (a script, a library program, firmware with its unlock, a
 * switchboard exchange, a keypad action, the link set-up). On a control with link threads it
 * runs on its port's link thread and makes plain blocking calls there; the windows' thread never
 * waits for it. Whatever a job has to show goes to the windows through `post` (in order with the
 * answers and events of its port), and where it must wait for a person (a message box) it uses
 * `runOnWindows`, so that the job waits, not the windows. On a control without link threads (a
 * trace, a recorder in a test, tarvexctl) the job runs at once on the caller's thread, and both
 * of those simply call.
 */
class JobScope {
public:
    virtual ~JobScope() = default;

    /**
     * The job's own control: its ComPort, LinkType and BrickType start as the shared control's
     * were when the job was queued, and setting them re-points this control only. Its calls
     * block until answered, and fail with SpiritError::Cancelled once the job is cancelled.
     */
    virtual Spirit &spirit() = 0;
    /** Runs `work` on the windows' thread, later, after what the job posted before it. */
    virtual void post(std::function<void()> work) = 0;
    /**
     * Runs `work` on the windows' thread and waits until it has run (a message box closed).
     * Returns false, without waiting any longer, once the job is cancelled.
     */
    virtual bool runOnWindows(std::function<void()> work) = 0;
    /** Whether the job has been asked to stop (its Cancel, or the program ending). */
    virtual bool cancelled() const = 0;
    /** The flag that cancels the job, for the calls (a firmware download) that look at it. */
    virtual const CancelFlag &cancelFlag() const = 0;
};

/** A job: runs on its port's thread, makes its calls through the scope, and ends with one result. */
using Job = std::function<CallResult(JobScope &scope)>;

/** The result of a job that stopped because it was cancelled. */
CallResult cancelledResult();

/**
 * A scope that runs a job on the caller's thread, over `control`: what a control without link
 * threads gives its jobs. Posts and waits for the windows run at once.
 */
class InlineJobScope final : public JobScope {
public:
    InlineJobScope(Spirit &control, CancelFlag cancel);

    Spirit &spirit() override { return m_control; }
    void post(std::function<void()> work) override { work(); }
    bool runOnWindows(std::function<void()> work) override;
    bool cancelled() const override { return m_cancel && m_cancel->load(); }
    const CancelFlag &cancelFlag() const override { return m_cancel; }

private:
    Spirit &m_control;
    CancelFlag m_cancel;
};

/**
 * Sleeps the calling thread for `duration`, waking early once `cancel` is set: a job's wait on
 * a link thread. It checks the flag every few tens of milliseconds, so it never spins.
 */
void sleepUnlessCancelled(std::chrono::milliseconds duration, const CancelFlag &cancel);

} // namespace tarvex
