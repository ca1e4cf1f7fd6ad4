#include "app/widgetservices.h"

#include <QApplication>
#include <QMessageBox>

namespace tarvex {

void BoxMessageService::show(const QString &text, Icon icon)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(QStringLiteral("Tarvex"));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // While the box is open the normal pointer shows, even inside a busy stretch.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
}

bool BoxMessageService::ask(const QString &question)
{
    QMessageBox box(m_parent);
    box.setWindowTitle(QStringLiteral("Tarvex"));
    box.setText(question);
    box.setIcon(QMessageBox::Question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (busy)
        QApplication::restoreOverrideCursor();
    return answer == QMessageBox::Yes;
}

void OverrideCursorBusy::begin()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void OverrideCursorBusy::end()
{
    QApplication::restoreOverrideCursor();
}

} // namespace tarvex
