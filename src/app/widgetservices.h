#pragma once

#include "services/busyindicator.h"
#include "services/messageservice.h"

#include <QPointer>
#include <QWidget>

namespace tarvex {

/** Message boxes with an OK button and the program's title "Tarvex". */
class BoxMessageService final : public MessageService {
public:
    /** `parent` (may be null) owns the boxes; it is followed as it comes and goes. */
    void setParentWidget(QWidget *parent) { m_parent = parent; }
    void show(const QString &text, Icon icon = Icon::None) override;
    /** A box with Yes and No; No is the default button. */
    bool ask(const QString &question) override;

private:
    QPointer<QWidget> m_parent;
};

/** The screen-wide hourglass, through the application's override cursor. */
class OverrideCursorBusy final : public BusyIndicator {
public:
    void begin() override;
    void end() override;
};

} // namespace tarvex
