#pragma once

#include "brick/trace/recordingspirit.h"
#include "link/linksettings.h"
#include "recordingmessages.h"
#include "services/appcontext.h"
#include "services/busyindicator.h"
#include "services/clock.h"

#include <QComboBox>
#include <QAbstractItemView>
#include <QTest>

namespace tarvex::test {

/** A context for the download window: the recorder, the message recorder and a clock at 19:55:12. */
struct DownloadFixture {
    LinkSettings settings;
    RecordingSpirit spirit;
    RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(19, 55, 12))};
    CountingBusyIndicator busy;
    AppContext ctx;

    DownloadFixture()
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
};

/** Chooses item `index` of a combo box as a user does: open the list and click the item. */
inline void chooseItem(QComboBox *combo, int index)
{
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    const QModelIndex item = view->model()->index(index, combo->modelColumn(), view->rootIndex());
    view->scrollTo(item);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
}

} // namespace tarvex::test
