#include "graph/sensorgraphmodel.h"

#include "services/clock.h"

#include <QStringBuilder>

namespace tarvex {

SensorGraphModel::SensorGraphModel(Clock &clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_start(clock.now())
{
}

void SensorGraphModel::setInputSetting(int input, const QString &type, const QString &mode)
{
    if (input < 0 || input >= kInputs)
        return;
    m_settings[input] = {type, mode};
    emit legendChanged();
}

QString SensorGraphModel::legendText(int input) const
{
    if (input < 0 || input >= kInputs)
        return {};
    return QStringLiteral("Input %1: %2, %3").arg(input + 1).arg(m_settings[input].first, m_settings[input].second);
}

void SensorGraphModel::addReading(int input, qint16 value)
{
    if (m_paused || input < 0 || input >= kInputs)
        return;
    const QDateTime now = m_clock.now();
    m_readings.push_back({now, m_start.msecsTo(now), input, value});
    dropOld();
    emit changed();
}

void SensorGraphModel::trim()
{
    if (!m_paused && dropOld())
        emit changed();
}

bool SensorGraphModel::dropOld()
{
    const qint64 oldest = m_start.msecsTo(m_clock.now())
                          - std::chrono::duration_cast<std::chrono::milliseconds>(kKeptSpan).count();
    bool dropped = false;
    while (!m_readings.empty() && m_readings.front().msecs < oldest) {
        m_readings.pop_front();
        dropped = true;
    }
    return dropped;
}

void SensorGraphModel::clear()
{
    m_readings.clear();
    m_start = m_clock.now();
    emit changed();
}

void SensorGraphModel::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    emit pausedChanged(paused);
}

double SensorGraphModel::secondsNow() const
{
    return double(m_start.msecsTo(m_clock.now())) / 1000.0;
}

QList<QPointF> SensorGraphModel::points(int input) const
{
    QList<QPointF> list;
    for (const Reading &r : m_readings) {
        if (r.input == input)
            list.append(QPointF(double(r.msecs) / 1000.0, r.value));
    }
    return list;
}

QString SensorGraphModel::csvText() const
{
    QString text = QStringLiteral("time,seconds,input,value\n");
    for (const Reading &r : m_readings) {
        text += r.time.toString(Qt::ISODateWithMs) % u',' % QString::number(double(r.msecs) / 1000.0, 'f', 3)
                % u',' % QString::number(r.input + 1) % u',' % QString::number(r.value) % u'\n';
    }
    return text;
}

} // namespace tarvex
