#include "graph/frmsensorgraph.h"

#include "panel/sensorwatch.h"
#include "services/appcontext.h"
#include "services/clock.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace tarvex {

namespace {
// The drawing follows the readings four times a second: smooth enough to watch, cheap enough
// beside a watch that reads thirty values a second.
constexpr int kRefreshIntervalMs = 250;
// The time axis shows at least this many seconds, so the first readings do not fill the width.
constexpr double kShortestTimeSpan = 10.0;
constexpr double kKeptSeconds = std::chrono::duration<double>(SensorGraphModel::kKeptSpan).count();

/** A tick interval in whole seconds that gives no more than eight ticks across `span` seconds. */
double tickInterval(double span)
{
    constexpr double kIntervals[] = {1, 2, 5, 10, 15, 30, 60, 120};
    for (const double interval : kIntervals) {
        if (span / interval <= 8)
            return interval;
    }
    return kIntervals[std::size(kIntervals) - 1];
}

} // namespace

FrmSensorGraph::FrmSensorGraph(SensorWatch &watch, const AppContext &ctx, QWidget *owner)
    : ChartWindow(QStringLiteral("Sensor graph"), ctx.messages, owner)
{
    setObjectName(QStringLiteral("FrmSensorGraph"));
    Clock *clock = ctx.clock;
    if (!clock) {
        m_ownClock = std::make_unique<SystemClock>();
        clock = m_ownClock.get();
    }
    m_model = new SensorGraphModel(*clock, this);

    QChart *c = chart();
    AxisTime = new QValueAxis(c);
    AxisTime->setTitleText(QStringLiteral("Time (s)"));
    AxisTime->setLabelFormat(QStringLiteral("%.0f"));
    AxisTime->setTickType(QValueAxis::TicksDynamic);
    AxisTime->setTickAnchor(0);
    AxisValue = new QValueAxis(c);
    AxisValue->setTitleText(QStringLiteral("Value"));
    AxisValue->setLabelFormat(QStringLiteral("%.0f"));
    AxisValue->setTickType(QValueAxis::TicksDynamic);
    AxisValue->setTickAnchor(0);
    c->addAxis(AxisTime, Qt::AlignBottom);
    c->addAxis(AxisValue, Qt::AlignLeft);
    for (int n = 0; n < SensorGraphModel::kInputs; ++n) {
        SeriesInput[n] = new QLineSeries(c);
        SeriesInput[n]->setObjectName(QStringLiteral("SeriesInput_%1").arg(n));
        c->addSeries(SeriesInput[n]);
        SeriesInput[n]->attachAxis(AxisTime);
        SeriesInput[n]->attachAxis(AxisValue);
        const SensorWatch::InputSetting shown = watch.inputSetting(n);
        m_model->setInputSetting(n, shown.type, shown.mode);
    }
    // The legend names each input as the watch shows it, and follows it.
    connect(&watch, &SensorWatch::inputSettingChanged, m_model, &SensorGraphModel::setInputSetting);
    connect(m_model, &SensorGraphModel::legendChanged, this, &FrmSensorGraph::updateLegend);
    updateLegend();

    CommandPause = new QPushButton(QStringLiteral("Pause"), this);
    CommandPause->setObjectName(QStringLiteral("CommandPause"));
    CommandClear = new QPushButton(QStringLiteral("Clear"), this);
    CommandClear->setObjectName(QStringLiteral("CommandClear"));
    addButton(CommandPause);
    addButton(CommandClear);
    connect(CommandPause, &QPushButton::clicked, this, &FrmSensorGraph::CommandPause_Click);
    connect(CommandClear, &QPushButton::clicked, this, &FrmSensorGraph::CommandClear_Click);

    connect(&watch, &SensorWatch::valueRead, m_model, &SensorGraphModel::addReading);
    connect(m_model, &SensorGraphModel::changed, this, [this] { m_dirty = true; });
    connect(m_model, &SensorGraphModel::pausedChanged, this, [this](bool paused) {
        CommandPause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    });

    TimerRefresh = new QTimer(this);
    TimerRefresh->setObjectName(QStringLiteral("TimerRefresh"));
    TimerRefresh->setInterval(kRefreshIntervalMs);
    connect(TimerRefresh, &QTimer::timeout, this, &FrmSensorGraph::TimerRefresh_Timer);
    TimerRefresh->start();
    resize(720, 460);
    redraw();
}

FrmSensorGraph::~FrmSensorGraph() = default;

QString FrmSensorGraph::legendText(int n) const
{
    return m_model->legendText(n);
}

void FrmSensorGraph::updateLegend()
{
    for (int n = 0; n < SensorGraphModel::kInputs; ++n)
        SeriesInput[n]->setName(legendText(n));
}

QString FrmSensorGraph::csvText() const
{
    return m_model->csvText();
}

QString FrmSensorGraph::fileBaseName() const
{
    return QStringLiteral("sensors");
}

void FrmSensorGraph::showEvent(QShowEvent *event)
{
    ChartWindow::showEvent(event);
    redraw();
}

void FrmSensorGraph::CommandPause_Click()
{
    m_model->setPaused(!m_model->isPaused());
}

void FrmSensorGraph::CommandClear_Click()
{
    m_model->clear();
    redraw();
}

void FrmSensorGraph::TimerRefresh_Timer()
{
    // Readings age out even while the watch is not polling; a paused graph stands still.
    m_model->trim();
    if (isVisible() && (m_dirty || !m_model->isPaused()))
        redraw();
}

void FrmSensorGraph::redraw()
{
    m_dirty = false;
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (int n = 0; n < SensorGraphModel::kInputs; ++n) {
        const QList<QPointF> points = m_model->points(n);
        for (const QPointF &p : points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
        SeriesInput[n]->replace(points);
    }

    // Time: the present at the right edge, up to the kept span back; a paused graph ends at its
    // last reading.
    double end = m_model->isPaused() ? 0.0 : m_model->secondsNow();
    if (!m_model->readings().empty())
        end = std::max(end, double(m_model->readings().back().msecs) / 1000.0);
    end = std::max(end, kShortestTimeSpan);
    const double start = std::max(0.0, end - kKeptSeconds);
    AxisTime->setRange(start, end);
    AxisTime->setTickInterval(tickInterval(end - start));

    // Values: the kept readings with a margin, so a flat line does not sit on the frame; ticks
    // at round values from 0, whatever the ends.
    if (low > high) {
        low = 0;
        high = 1;
    }
    const double margin = std::max(1.0, (high - low) * 0.05);
    AxisValue->setRange(low - margin, high + margin);
    AxisValue->setTickInterval(niceInterval((high - low + 2 * margin) / 6));
}

} // namespace tarvex
