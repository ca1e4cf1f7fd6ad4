#pragma once

#include "brick/trace/recordingspirit.h"
#include "link/linksettings.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "services/clock.h"

namespace tarvex::test {

/**
 * The program's context around a recording control, the message recorder, a standing clock and
 * a counting busy pointer; `Sending` writes "Sending(true)" / "Sending(false)" into the
 * control's journal, so a guarded action reads as one list.
 */
struct RecordedContext {
    LinkSettings settings;
    RecordingSpirit spirit;
    RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(19, 55, 12))};
    CountingBusyIndicator busy;
    AppContext ctx;

    RecordedContext()
    {
        ctx.settings = &settings;
        ctx.spirit = &spirit;
        ctx.messages = &messages;
        ctx.clock = &clock;
        ctx.busy = &busy;
        ctx.sending = [this](bool status) {
            spirit.note(status ? QStringLiteral("Sending(true)") : QStringLiteral("Sending(false)"));
        };
    }
    RecordedContext(const RecordedContext &) = delete;
    RecordedContext &operator=(const RecordedContext &) = delete;
};

} // namespace tarvex::test
