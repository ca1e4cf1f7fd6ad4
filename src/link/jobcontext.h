#pragma once

#include "link/job.h"
#include "link/linksettings.h"
#include "services/appcontext.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tarvex {

/**
 * A job of the windows: it gets the program's context as the job's thread may use it (see
 * runWindowsJob), and the scope it runs in.
 */
using WindowsJob = std::function<CallResult(const AppContext &ctx, JobScope &scope)>;

/**
 * Queues `job` on the port that `windows.spirit`'s ComPort names now (or on `port`, when given),
 * and hands its one result to `done` on the windows' thread (unless `receiver`, when given, is
 * gone by then).
 *
 * The job's context is the windows' one as seen from the job's thread: its control is the job's
 * own (`scope.spirit()`), its settings a copy taken now, and its messages, log lines, `Sending`,
 * line progress and about box go to the windows in order (a message box is waited for by the
 * job, not the windows). It has no busy pointer (the windows keep theirs while the job runs) and
 * no firmware download; its clock reads the windows' clock and sleeps on the job's thread,
 * waking early when the job is cancelled.
 */
void runWindowsJob(const AppContext &windows, WindowsJob job, QObject *receiver = nullptr,
                   ResultHandler done = {}, CancelFlag cancel = {}, int port = 0);

} // namespace tarvex
