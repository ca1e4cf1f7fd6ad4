#pragma once

#include "recordedcontext.h"

#include <QComboBox>
#include <QAbstractItemView>
#include <QTest>

namespace tarvex::test {

/** A context for the download window: the recorder, the message recorder and a clock at 19:55:12. */
using DownloadFixture = RecordedContext;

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
