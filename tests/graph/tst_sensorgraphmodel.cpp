// The sensor graph's readings: stamped by the injected clock, kept for ten minutes, not kept
// while paused, cleared, and written as CSV.

#include "graph/sensorgraphmodel.h"
#include "services/clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {
// A fixed start for every ManualClock, which moves only when a test advances it, so every
// timestamp below is exact.
const QDateTime kStart(QDate(2026, 12, 13), QTime(10, 0, 0));

// Lists each kept reading's input in stored order, showing which readings survived.
QList<int> inputsOf(const SensorGraphModel &model)
{
    QList<int> list;
    for (const SensorGraphModel::Reading &r : model.readings())
        list << r.input;
    return list;
}
} // namespace

class tst_SensorGraphModel : public QObject {
    Q_OBJECT
private slots:
    void readingsStampedByClock();
    void keepsTenMinutes_data();
    void keepsTenMinutes();
    void pauseKeepsNothingAndDropsNothing();
    void clearStartsTimeAgain();
    void csvText();
};

void tst_SensorGraphModel::readingsStampedByClock()
{
    ManualClock clock(kStart);
    SensorGraphModel model(clock);
    QSignalSpy changed(&model, &SensorGraphModel::changed);
    QVERIFY(changed.isValid());
    clock.advance(1500ms);
    // Seconds count from when the model was made: 1.5 s of advance gives x 1.5, and the later 100
    // ms step gives 1.6.
    model.addReading(0, 1);
    model.addReading(1, 55);
    model.addReading(2, 0);
    clock.advance(100ms);
    model.addReading(1, -7);
    // Rejected inputs add nothing and emit no changed signal, which is why four changes are
    // counted for six calls.
    model.addReading(3, 9);  // the watch has three inputs: anything else is no reading
    model.addReading(-1, 9);
    QCOMPARE(inputsOf(model), (QList<int>{0, 1, 2, 1}));
    QCOMPARE(changed.count(), 4);
    QCOMPARE(model.points(1), (QList<QPointF>{{1.5, 55}, {1.6, -7}}));
    QCOMPARE(model.points(0), (QList<QPointF>{{1.5, 1}}));
    QCOMPARE(model.readings().back().time, kStart.addMSecs(1600));
    QCOMPARE(model.secondsNow(), 1.6);
}

// Readings land at 0 and 1 ms, and "later" is measured from the first. A reading exactly 600 000
// ms old is kept and one 600 001 ms old is dropped; the trim row at 600 001 keeps the second
// reading, which is then only 600 000 ms old.
void tst_SensorGraphModel::keepsTenMinutes_data()
{
    QTest::addColumn<qint64>("later");
    QTest::addColumn<bool>("byTrim"); // dropped by the refresh's trim, not by the next reading
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("9:59 later, reading") << qint64(599'000) << false << QList<int>{0, 1, 2};
    QTest::newRow("exactly 10 min later, reading") << qint64(600'000) << false << QList<int>{0, 1, 2};
    QTest::newRow("10 min 1 ms later, reading") << qint64(600'001) << false << QList<int>{1, 2};
    QTest::newRow("10 min 1 ms later, trim") << qint64(600'001) << true << QList<int>{1};
    QTest::newRow("an hour later, trim") << qint64(3'600'000) << true << QList<int>{};
}

void tst_SensorGraphModel::keepsTenMinutes()
{
    QFETCH(qint64, later);
    QFETCH(bool, byTrim);
    QFETCH(QList<int>, kept);
    ManualClock clock(kStart);
    SensorGraphModel model(clock);
    model.addReading(0, 10);
    clock.advance(1ms);
    model.addReading(1, 20);
    // One millisecond has already passed, so this step brings the total to "later".
    clock.advance(std::chrono::milliseconds(later - 1));
    if (byTrim)
        model.trim();
    else
        model.addReading(2, 30);
    QCOMPARE(inputsOf(model), kept);
}

void tst_SensorGraphModel::pauseKeepsNothingAndDropsNothing()
{
    ManualClock clock(kStart);
    SensorGraphModel model(clock);
    QSignalSpy paused(&model, &SensorGraphModel::pausedChanged);
    QVERIFY(paused.isValid());
    model.addReading(0, 1);
    // Setting the same state twice emits pausedChanged only once.
    model.setPaused(true);
    model.setPaused(true);
    QCOMPARE(paused.count(), 1);
    QVERIFY(model.isPaused());
    model.addReading(1, 2);
    clock.advance(20min);
    model.trim(); // a paused graph stands still, however long the pause
    QCOMPARE(inputsOf(model), QList<int>{0});
    model.setPaused(false);
    QCOMPARE(paused.count(), 2);
    QCOMPARE(paused.last().first().toBool(), false);
    // After the resume, this reading's arrival trims away the twenty-minute-old first reading,
    // leaving only itself.
    model.addReading(2, 3);
    QCOMPARE(inputsOf(model), QList<int>{2});
}

void tst_SensorGraphModel::clearStartsTimeAgain()
{
    ManualClock clock(kStart);
    SensorGraphModel model(clock);
    clock.advance(30s);
    model.addReading(0, 1);
    QSignalSpy changed(&model, &SensorGraphModel::changed);
    // Clearing restarts the seconds count: the reading 2 s later plots at 2.0, although 32 s have
    // passed since the start.
    model.clear();
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.readings().empty());
    QCOMPARE(model.csvText(), QStringLiteral("time,seconds,input,value\n"));
    clock.advance(2s);
    model.addReading(2, 4);
    QCOMPARE(model.points(2), (QList<QPointF>{{2.0, 4}}));
}

void tst_SensorGraphModel::csvText()
{
    ManualClock clock(kStart);
    SensorGraphModel model(clock);
    model.addReading(0, 1);
    clock.advance(1234ms);
    model.addReading(1, -32768);
    model.addReading(2, 32767);
    // Times are written as ISO text with milliseconds and seconds with three decimals, inputs are
    // one-based, and values span the full signed 16-bit range.
    QCOMPARE(model.csvText(), QStringLiteral("time,seconds,input,value\n"
                                             "2026-12-13T10:00:00.000,0.000,1,1\n"
                                             "2026-12-13T10:00:01.234,1.234,2,-32768\n"
                                             "2026-12-13T10:00:01.234,1.234,3,32767\n"));
}

QTEST_GUILESS_MAIN(tst_SensorGraphModel)
#include "tst_sensorgraphmodel.moc"
