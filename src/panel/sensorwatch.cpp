#include "panel/sensorwatch.h"

#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/spirit.h"
#include "ui/twips.h"
#include "ui/typedtext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace tarvex {

namespace {
constexpr int kPollIntervalMs = 100; // ten readings a second
}

const QStringList &SensorWatch::typeEntries()
{
    static const QStringList entries = {QStringLiteral("none"), QStringLiteral("touch"), QStringLiteral("temp"),
                                        QStringLiteral("light"), QStringLiteral("rotation")};
    return entries;
}

const QStringList &SensorWatch::modeEntries()
{
    static const QStringList entries = {QStringLiteral("raw"),     QStringLiteral("boolean"),
                                        QStringLiteral("edges"),   QStringLiteral("pulses"),
                                        QStringLiteral("pct"),     QStringLiteral("Celsius"),
                                        QStringLiteral("Fahrenheit"), QStringLiteral("angles")};
    return entries;
}

SensorWatch::SensorWatch(const AppContext &ctx, QWidget *parent)
    : QGroupBox(QStringLiteral("Sensor watch"), parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("FrameInput"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(twips(60), twips(60), twips(60), twips(60));
    grid->setHorizontalSpacing(twips(60));
    grid->setVerticalSpacing(twips(30));
    for (int n = 0; n < 3; ++n) {
        Label[n] = new QLabel(QString::number(n + 1), this);
        Label[n]->setObjectName(QStringLiteral("Label%1").arg(8 + n));
        Label[n]->setAlignment(Qt::AlignCenter);

        TextInput[n] = new QLineEdit(QStringLiteral("-"), this);
        TextInput[n]->setObjectName(QStringLiteral("TextInput_%1").arg(n));
        TextInput[n]->setReadOnly(true);
        TextInput[n]->setEnabled(false);
        TextInput[n]->setAlignment(Qt::AlignCenter);

        ComboSensortype[n] = new QComboBox(this);
        ComboSensortype[n]->setObjectName(QStringLiteral("ComboSensortype_%1").arg(n));
        ComboSensormode[n] = new QComboBox(this);
        ComboSensormode[n]->setObjectName(QStringLiteral("ComboSensormode_%1").arg(n));
        for (QComboBox *combo : {ComboSensortype[n], ComboSensormode[n]}) {
            combo->setEditable(true);
            combo->setInsertPolicy(QComboBox::NoInsert);
            keepTypedTextFromChoosing(combo);
            combo->setMinimumContentsLength(6);
        }
        // Until the load chooses an entry, the edit fields show what the lists are for.
        ComboSensortype[n]->setEditText(QStringLiteral("Sensor type"));
        ComboSensormode[n]->setEditText(QStringLiteral("Mode"));

        grid->addWidget(Label[n], 0, n);
        grid->addWidget(TextInput[n], 1, n);
        grid->addWidget(ComboSensortype[n], 2, n);
        grid->addWidget(ComboSensormode[n], 3, n);

        // Only a chosen entry counts; typing into the edit field chooses nothing.
        connect(ComboSensortype[n], &QComboBox::activated, this, [this, n] { ComboSensortype_Click(n); });
        connect(ComboSensormode[n], &QComboBox::activated, this, [this, n] { ComboSensormode_Click(n); });
        // Whatever the lists show, chosen or set by the program, is told to whoever names the inputs.
        for (QComboBox *combo : {ComboSensortype[n], ComboSensormode[n]}) {
            connect(combo, &QComboBox::currentTextChanged, this, [this, n] {
                const InputSetting shown = inputSetting(n);
                emit inputSettingChanged(n, shown.type, shown.mode);
            });
        }
    }
    CheckPolling = new QCheckBox(QStringLiteral("Polling"), this);
    CheckPolling->setObjectName(QStringLiteral("CheckPolling"));
    grid->addWidget(CheckPolling, 4, 1);

    TimerPoll = new QTimer(this);
    TimerPoll->setObjectName(QStringLiteral("TimerPoll"));
    TimerPoll->setInterval(kPollIntervalMs);
    connect(TimerPoll, &QTimer::timeout, this, &SensorWatch::TimerPoll_Timer);
    TimerPoll->start();
}

void SensorWatch::setUp()
{
    for (int n = 0; n < 3; ++n) {
        ComboSensortype[n]->addItems(typeEntries());
        ComboSensormode[n]->addItems(modeEntries());
        // Filling a list must not choose an entry yet: the load chooses them in its own order.
        ComboSensortype[n]->setCurrentIndex(-1);
        ComboSensormode[n]->setCurrentIndex(-1);
        ComboSensortype[n]->setEditText(QStringLiteral("Sensor type"));
        ComboSensormode[n]->setEditText(QStringLiteral("Mode"));
    }
    const auto choose = [this](QComboBox *combo, int index, void (SensorWatch::*handler)(int), int n) {
        combo->setCurrentIndex(index);
        (this->*handler)(n);
    };
    choose(ComboSensortype[0], codes::sensortype::Touch, &SensorWatch::ComboSensortype_Click, 0);
    choose(ComboSensortype[1], codes::sensortype::Light, &SensorWatch::ComboSensortype_Click, 1);
    choose(ComboSensortype[2], codes::sensortype::Touch, &SensorWatch::ComboSensortype_Click, 2);
    choose(ComboSensormode[0], codes::sensormode::Boolean, &SensorWatch::ComboSensormode_Click, 0);
    choose(ComboSensormode[1], codes::sensormode::Percent, &SensorWatch::ComboSensormode_Click, 1);
    choose(ComboSensormode[2], codes::sensormode::Boolean, &SensorWatch::ComboSensormode_Click, 2);
}

SensorWatch::InputSetting SensorWatch::inputSetting(int input) const
{
    if (input < 0 || input >= 3)
        return {};
    return {ComboSensortype[input]->currentText(), ComboSensormode[input]->currentText()};
}

void SensorWatch::ComboSensortype_Click(int n)
{
    const qint16 type = qint16(ComboSensortype[n]->currentIndex());
    BrickCall(m_ctx, [&] { m_ctx.spirit->SetSensorType(qint16(n), type); });
}

void SensorWatch::ComboSensormode_Click(int n)
{
    const qint16 mode = qint16(ComboSensormode[n]->currentIndex());
    const qint16 slope = codes::sensormode::slopeFor(mode);
    BrickCall(m_ctx, [&] { m_ctx.spirit->SetSensorMode(qint16(n), mode, slope); });
}

void SensorWatch::TimerPoll_Timer()
{
    // The three polls are asked without waiting, and each value shows when it arrives. A tick
    // that comes while the previous one's polls are still on the wire is dropped, not queued
    // behind them: on a tower at 2400 baud that gives about three readings a second.
    if (m_pollsPending > 0 || !CheckPolling->isChecked() || !mayTransmit(m_ctx))
        return;
    m_pollsPending = 3;
    for (int n = 0; n < 3; ++n) {
        m_ctx.spirit->request({SpiritOp::Poll, {qint16(codes::source::SensorValue), qint16(n)}}, this,
                              [this, n](const CallResult &r) {
                                  --m_pollsPending;
                                  if (!r.ok()) {
                                      // A value that could not be read is not 0: the box says
                                      // it does not know, and why, until a reading comes.
                                      TextInput[n]->setText(QStringLiteral("?"));
                                      TextInput[n]->setToolTip(
                                          QStringLiteral("Not read: %1").arg(r.errorString));
                                      if (!std::exchange(m_readingFailed, true))
                                          emit readingFailed(r.errorString);
                                      return;
                                  }
                                  if (std::exchange(m_readingFailed, false))
                                      emit readingResumed();
                                  const qint16 value = qint16(r.value.toInt());
                                  TextInput[n]->setText(QString::number(value));
                                  TextInput[n]->setToolTip(QString());
                                  emit valueRead(n, value);
                              });
    }
}

} // namespace tarvex
