#pragma once

#include "services/appcontext.h"

#include <QMetaObject>
#include <QString>

#include <functional>

namespace tarvex {

/**
 * Reports the control's failures made while it lives: the first failure of a burst is shown
 * once, in a message box, when the scope ends (after the pointer and status are restored by the
 * guards inside it). Later failures of the same burst stay quiet until a call succeeds again.
 */
class FailureReport {
public:
    explicit FailureReport(const AppContext &ctx);
    ~FailureReport();
    FailureReport(const FailureReport &) = delete;
    FailureReport &operator=(const FailureReport &) = delete;

private:
    const AppContext &m_ctx;
    QMetaObject::Connection m_connection;
    QString m_failure;
};

/**
 * Runs a user action's brick calls guarded: nothing is sent while `holdTransmission` is set;
 * otherwise `Sending`(true), the calls, `Sending`(false). The status is set back to "Idle" even
 * when the calls fail, and a failure is reported once. Returns whether the calls ran.
 *
 * The calls form a SpiritBatch: on a control with link threads, the ones that return only their
 * success are queued without waiting, and "Idle" and the failure report come once they have all
 * been answered; on any other control everything has happened when this returns. `context` must
 * outlive the calls.
 */
bool BrickCall(const AppContext &context, const std::function<void()> &calls);

/** The hold test alone, for the callers that show no status: true when sending is allowed. */
bool mayTransmit(const AppContext &context);

} // namespace tarvex
