#pragma once

#include "switchboard/switchboardmodel.h"

#include <QWidget>

#include <array>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvex {

struct AppContext;

/**
 * A switchboard window: boxes for Variable A, Variable B and the message value of a CyberMaster
 * and an RCX, buttons that copy the variables, and a 500 ms continual exchange.
 */
class FrmSwitch : public QWidget {
    Q_OBJECT
public:
    explicit FrmSwitch(AppContext &ctx, QWidget *parent = nullptr);

    SwitchboardModel &model() { return m_model; }
    QTimer *timerExchange() const { return TimerExchange; }

public slots:
    /** One tick of `TimerExchange`; the timer calls it every 500 ms. */
    void TimerExchange_Timer();

private:
    QLineEdit *box(SwitchboardModel::Box box, int unit) const;
    void showText(SwitchboardModel::Box box, int unit, const QString &text);

    SwitchboardModel m_model;

    std::array<QLineEdit *, 2> TextVar1{};
    std::array<QLineEdit *, 2> TextVar2{};
    std::array<QLineEdit *, 2> TextMessage{};
    std::array<QPushButton *, 4> CommandExchange{};
    QPushButton *CommandGetMessage = nullptr;
    QCheckBox *CheckPolling = nullptr;
    QTimer *TimerExchange = nullptr;
};

} // namespace tarvex
