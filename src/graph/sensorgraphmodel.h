#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <utility>

namespace tarvex {

class Clock;

/**
 * The readings behind the sensor graph: the values the sensor watch reads from the three
 * inputs, each stamped with the injected clock's time. It keeps the last ten minutes; a reading
 * that comes while the graph is paused is not kept, and a paused graph drops nothing. Time on the graph is in seconds since the
 * graph started or was last cleared.
 */
class SensorGraphModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kInputs = 3;
    /** How far back the graph keeps readings; older ones are dropped. */
    static constexpr std::chrono::minutes kKeptSpan{10};

    /** One kept reading: when (since the start), which input (0..2) and its value. */
    struct Reading {
        QDateTime time;
        qint64 msecs = 0; ///< since the start of the graph
        int input = 0;
        qint16 value = 0;
    };

    explicit SensorGraphModel(Clock &clock, QObject *parent = nullptr);

    /** Keeps a value of input `input` (0..2) read now, unless paused; other inputs are ignored. */
    void addReading(int input, qint16 value);
    /** Drops the readings older than the kept span before the clock's present time, unless paused. */
    void trim();
    /** Forgets every reading; time on the graph starts again from 0 now. */
    void clear();

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);

    /** Names input `input` (0..2) by the type and mode the watch shows for it; others are ignored. */
    void setInputSetting(int input, const QString &type, const QString &mode);
    /** The legend text of input `input` (0..2), such as "Input 2: light, pct". */
    QString legendText(int input) const;

    const std::deque<Reading> &readings() const { return m_readings; }
    /** The clock's present time in seconds since the start of the graph. */
    double secondsNow() const;
    /** The kept readings of one input as (seconds, value) points, oldest first. */
    QList<QPointF> points(int input) const;

    /**
     * The kept readings as CSV text: the header "time,seconds,input,value", then one row per
     * reading, oldest first: the clock time (ISO 8601 with milliseconds), the seconds since
     * the start (three decimals), the input as the watch numbers it (1..3) and the value.
     */
    QString csvText() const;

signals:
    /** Readings were added, dropped or cleared. */
    void changed();
    void pausedChanged(bool paused);
    /** An input's type or mode, and so its legend text, changed. */
    void legendChanged();

private:
    bool dropOld();

    Clock &m_clock;
    QDateTime m_start;
    std::deque<Reading> m_readings;
    bool m_paused = false;
    /** Each input's type and mode as the watch shows them. */
    std::array<std::pair<QString, QString>, kInputs> m_settings;
};

} // namespace tarvex
