#pragma once

#include "services/appcontext.h"

#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

namespace tarvex {

class RemoteSender;

/**
 * The "Remote" window: the brick system's hand-held infrared remote control on the screen, for
 * a user who has none. Its buttons are the remote's: messages 1 to 3, each output forward and
 * backward while held, programs 1 to 5, stop and beep. A button sends while it is held down and
 * the all-released message when it comes up (RemoteSender); nothing waits for the brick, which
 * never answers the remote. The line under the buttons tells what went out last.
 */
class FrmRemote : public QWidget {
    Q_OBJECT
public:
    explicit FrmRemote(const AppContext &context, QWidget *parent = nullptr);
    ~FrmRemote() override;

    /** The program's one Remote window, made on first use and brought to the front; `owner` keeps it. */
    static FrmRemote *showFor(const AppContext &context, QWidget *owner);

    RemoteSender *remoteSender() const { return m_sender; }

    std::array<QPushButton *, 3> CommandMessage{};
    std::array<QPushButton *, 3> CommandForward{};
    std::array<QPushButton *, 3> CommandBackward{};
    std::array<QPushButton *, 5> CommandProgram{};
    QPushButton *CommandStop = nullptr;
    QPushButton *CommandBeep = nullptr;
    QLabel *LabelSent = nullptr;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QPushButton *button(const QString &name, const QString &text, quint16 bit, const QString &tip);

    RemoteSender *m_sender = nullptr;
};

} // namespace tarvex
