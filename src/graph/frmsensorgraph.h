#pragma once

#include "graph/chartwindow.h"
#include "graph/sensorgraphmodel.h"

#include <array>
#include <memory>

class QLineSeries;
class QPushButton;
class QTimer;
class QValueAxis;

namespace tarvex {

class Clock;
class SensorWatch;
struct AppContext;

/**
 * The window "Sensor graph": the values that the sensor watch reads from the three inputs,
 * drawn over the last ten minutes, with a legend that names each input's type and mode as the
 * watch's lists show them. It sends nothing itself: it draws what the watch reads while "Polling"
 * is checked.
 */
class FrmSensorGraph : public ChartWindow {
    Q_OBJECT
public:
    FrmSensorGraph(SensorWatch &watch, const AppContext &ctx, QWidget *owner = nullptr);
    ~FrmSensorGraph() override;

    SensorGraphModel &model() { return *m_model; }

    /** The legend text of input n (0..2), such as "Input 2: light, pct". */
    QString legendText(int n) const;

    /** Brings the drawing up to date with the model (the refresh timer does this while shown). */
    void redraw();

    std::array<QLineSeries *, 3> SeriesInput{};
    QValueAxis *AxisTime = nullptr;
    QValueAxis *AxisValue = nullptr;
    QPushButton *CommandPause = nullptr;
    QPushButton *CommandClear = nullptr;
    QTimer *TimerRefresh = nullptr;

protected:
    QString csvText() const override;
    QString fileBaseName() const override;
    void showEvent(QShowEvent *event) override;

private:
    void CommandPause_Click();
    void CommandClear_Click();
    void TimerRefresh_Timer();
    void updateLegend();

    std::unique_ptr<Clock> m_ownClock; // only when the context brings none
    SensorGraphModel *m_model = nullptr;
    bool m_dirty = true;
};

} // namespace tarvex
