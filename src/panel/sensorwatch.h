#pragma once

#include "services/appcontext.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace tarvex {

/**
 * The frame "Sensor watch": the type and mode of each of the three inputs, and their values
 * polled ten times a second while "Polling" is checked.
 */
class SensorWatch : public QGroupBox {
    Q_OBJECT
public:
    explicit SensorWatch(const AppContext &ctx, QWidget *parent = nullptr);

    /** The set-up at load: fills the lists and chooses touch/light/touch, boolean/pct/boolean. */
    void setUp();
    /** One tick of the poll timer: asks the three values without waiting for them. */
    void TimerPoll_Timer();

    std::array<QLabel *, 3> Label{}; ///< the column heads "1", "2", "3" (Label8, Label9, Label10)
    std::array<QLineEdit *, 3> TextInput{};
    std::array<QComboBox *, 3> ComboSensortype{};
    std::array<QComboBox *, 3> ComboSensormode{};
    QCheckBox *CheckPolling = nullptr;
    QTimer *TimerPoll = nullptr;

    static const QStringList &typeEntries();
    static const QStringList &modeEntries();

    /** The type and mode of an input as its two lists show them now ("light", "pct"). */
    struct InputSetting {
        QString type;
        QString mode;
    };
    /** What the lists of input `input` (0..2) show now. */
    InputSetting inputSetting(int input) const;

signals:
    /** A polled value of input `input` (0..2) was shown in its box. */
    void valueRead(int input, qint16 value);
    /** The first poll that failed after good ones (a brick gone, a line that died), with why. */
    void readingFailed(const QString &why);
    /** A poll went through again after `readingFailed`. */
    void readingResumed();
    /** The type or mode list of input `input` (0..2) shows another text, chosen or set. */
    void inputSettingChanged(int input, const QString &type, const QString &mode);

private:
    void ComboSensortype_Click(int n);
    void ComboSensormode_Click(int n);

    const AppContext &m_ctx;
    /** Polls of the last tick not answered yet. */
    int m_pollsPending = 0;
    bool m_readingFailed = false; ///< the last poll failed; said once until one goes through
};

} // namespace tarvex
