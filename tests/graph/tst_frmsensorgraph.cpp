// The sensor graph window opened from the main window's View menu, drawing what the sensor
// watch reads, and the datalog window.

#include "app/frmmain.h"
#include "graph/frmdatalog.h"
#include "graph/frmsensorgraph.h"
#include "panel/sensorwatch.h"
#include "recordedcontext.h"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

/** The main window over the recorder, loaded, with its journal emptied after the load. */
struct Window {
    // Declared before main on purpose: members are built in declaration order, and main is
    // constructed from rc.ctx, so the recorder context must exist first and outlive the window.
    test::RecordedContext rc;
    frmMain main{rc.ctx};

    Window()
    {
        // Loading comes before the journal is cleared, so whatever Form_Load sends to the recorder
        // is dropped and each test sees only the calls made afterwards.
        main.Form_Load();
        main.show();
        rc.spirit.journal().clear();
    }
    SensorWatch &watch() { return *main.sensors; }
    // Goes through the menu action, as a user would, then looks the window up among main's
    // children; opensFromViewMenu shows that a second trigger returns the same window rather than
    // a new one.
    FrmSensorGraph *openGraph()
    {
        main.mnuViewSensorGraph->trigger();
        return main.findChild<FrmSensorGraph *>();
    }
    /** One tick of the watch's poll with "Polling" checked, answered with these values. */
    void poll(qint16 a, qint16 b, qint16 c)
    {
        // Calls the timer slot directly instead of waiting for the timer, so each tick runs at
        // once; the three queued answers are taken by the tick's polls, one per input, as the nine
        // journal entries after three ticks show.
        watch().CheckPolling->setChecked(true);
        rc.spirit.pollAnswers << a << b << c;
        watch().TimerPoll_Timer();
    }
};

// Keeps only the y values, in series order; the x values, in seconds, are checked separately where
// they matter.
QList<qreal> valuesOf(const QLineSeries *series)
{
    QList<qreal> list;
    for (const QPointF &p : series->points())
        list << p.y();
    return list;
}

} // namespace

class tst_FrmSensorGraph : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void opensFromViewMenu();
    void drawsWhatTheWatchReads();
    void pauseAndClear();
    void savesCsvAndPng();
    void datalogWindow();

private:
    // Lives as long as the test object, so the settings path set in initTestCase stays valid until
    // the last test.
    QTemporaryDir m_settingsDir;
};

void tst_FrmSensorGraph::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Points user-scope settings at the temporary directory, so nothing the windows read or write
    // through QSettings touches the real user's settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_FrmSensorGraph::opensFromViewMenu()
{
    Window w;
    auto *view = w.main.findChild<QMenu *>(QStringLiteral("mnuView"));
    QVERIFY(view);
    QVERIFY(view->actions().contains(w.main.mnuViewSensorGraph));
    QCOMPARE(w.main.mnuViewSensorGraph->text(), QStringLiteral("Sensor &graph"));
    QVERIFY(w.main.mnuViewSensorGraph->isEnabled());

    FrmSensorGraph *graph = w.openGraph();
    QVERIFY(graph);
    QVERIFY(graph->isVisible());
    QVERIFY(graph->isWindow());
    QCOMPARE(graph->windowTitle(), QStringLiteral("Sensor graph"));
    QVERIFY(w.main.loadedWindows().contains(graph));
    QCOMPARE(w.rc.spirit.journal(), QStringList{}); // opening it sends nothing

    // The legend names each input's type and mode as the watch's lists show them.
    QStringList legend;
    for (QLegendMarker *marker : graph->chart()->legend()->markers())
        legend << marker->label();
    QCOMPARE(legend, (QStringList{"Input 1: touch, boolean", "Input 2: light, pct", "Input 3: touch, boolean"}));
    // Changing the third input's lists renames its series at once, so the legend follows the watch
    // rather than a copy taken when the graph opened.
    w.watch().ComboSensortype[2]->setCurrentIndex(4);
    w.watch().ComboSensormode[2]->setCurrentIndex(7);
    QCOMPARE(graph->SeriesInput[2]->name(), QStringLiteral("Input 3: rotation, angles"));
    QCOMPARE(graph->AxisTime->titleText(), QStringLiteral("Time (s)"));

    // Closed and opened again: the same window, with what it collected meanwhile.
    graph->close();
    QVERIFY(!w.main.loadedWindows().contains(graph));
    w.poll(1, 2, 3);
    QCOMPARE(w.openGraph(), graph);
    QVERIFY(graph->isVisible());
    QTRY_COMPARE(graph->model().readings().size(), size_t(3));
}

void tst_FrmSensorGraph::drawsWhatTheWatchReads()
{
    Window w;
    FrmSensorGraph *graph = w.openGraph();
    // Counts every value the watch reports; three ticks of three inputs make nine.
    QSignalSpy read(w.main.sensors, &SensorWatch::valueRead);
    QVERIFY(read.isValid());

    w.poll(1, 47, 0);
    // Clock steps of 100 ms put the readings at 0, 0.1 and 0.2 seconds, which the x check on the
    // third point relies on.
    w.rc.clock.advance(100ms);
    w.poll(0, 52, 0);
    w.rc.clock.advance(100ms);
    w.poll(1, 60, -12);
    QTRY_COMPARE(read.count(), 9);
    // Only the watch's own polls went out: the graph adds no traffic.
    QCOMPARE(w.rc.spirit.journal().size(), 9);
    QVERIFY(w.rc.spirit.journal().filter(QStringLiteral("Poll(9, ")).size() == 9);

    // The series are checked only after an explicit redraw.
    graph->redraw();
    QCOMPARE(valuesOf(graph->SeriesInput[0]), (QList<qreal>{1, 0, 1}));
    QCOMPARE(valuesOf(graph->SeriesInput[1]), (QList<qreal>{47, 52, 60}));
    QCOMPARE(valuesOf(graph->SeriesInput[2]), (QList<qreal>{0, 0, -12}));
    QCOMPARE(graph->SeriesInput[1]->at(2).x(), 0.2);
    QVERIFY(graph->AxisValue->min() <= -12 && graph->AxisValue->max() >= 60);
    QCOMPARE(graph->AxisTime->min(), 0.0);

    // A failed poll shows "?" in the watch and is no reading.
    w.rc.spirit.failing.insert(SpiritOp::Poll);
    // A failing tick still sends its three Poll calls, taking the journal from 9 to 12, yet the
    // spy stays at 9.
    w.watch().TimerPoll_Timer();
    QCOMPARE(w.rc.spirit.journal().filter(QStringLiteral("Poll(9, ")).size(), 12);
    QCOMPARE(read.count(), 9);

    // Eleven minutes on, the first readings have aged out of the drawing.
    w.rc.spirit.failing.clear();
    // The readings at 0 to 0.2 s are now eleven minutes old, beyond the ten minutes kept, so only
    // the new reading of 3 remains for the second input and the time axis spans exactly 600
    // seconds.
    w.rc.clock.advance(11min);
    w.poll(2, 3, 4);
    graph->redraw();
    QCOMPARE(valuesOf(graph->SeriesInput[1]), QList<qreal>{3});
    QCOMPARE(graph->AxisTime->max() - graph->AxisTime->min(), 600.0);
}

void tst_FrmSensorGraph::pauseAndClear()
{
    Window w;
    FrmSensorGraph *graph = w.openGraph();
    w.poll(1, 2, 3);
    // The poll made while paused (4, 5, 6) is never kept, so after resuming the second input shows
    // 2 from before the pause and 8 from after it.
    QTest::mouseClick(graph->CommandPause, Qt::LeftButton);
    QCOMPARE(graph->CommandPause->text(), QStringLiteral("Resume"));
    w.poll(4, 5, 6);
    graph->redraw();
    QCOMPARE(valuesOf(graph->SeriesInput[1]), QList<qreal>{2});
    QTest::mouseClick(graph->CommandPause, Qt::LeftButton);
    QCOMPARE(graph->CommandPause->text(), QStringLiteral("Pause"));
    w.poll(7, 8, 9);
    graph->redraw();
    QCOMPARE(valuesOf(graph->SeriesInput[1]), (QList<qreal>{2, 8}));

    // Clear empties both the model and every drawn series.
    QTest::mouseClick(graph->CommandClear, Qt::LeftButton);
    QVERIFY(graph->model().readings().empty());
    for (QLineSeries *series : graph->SeriesInput)
        QCOMPARE(series->count(), 0);
}

void tst_FrmSensorGraph::savesCsvAndPng()
{
    Window w;
    FrmSensorGraph *graph = w.openGraph();
    w.poll(1, 47, 0);
    graph->redraw();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QVERIFY(graph->saveCsv(dir.filePath("sensors.csv")));
    QFile csv(dir.filePath("sensors.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(csv.readAll()), graph->model().csvText());
    // One tick gives three readings; with the header that makes four newline-terminated lines.
    QCOMPARE(graph->model().csvText().count(u'\n'), 4);

    QVERIFY(graph->savePng(dir.filePath("sensors.png")));
    QImage image(dir.filePath("sensors.png"));
    QVERIFY(!image.isNull());
    // The image is taken in device pixels, so its size is the view's size scaled by the pixel
    // ratio.
    QCOMPARE(image.size(), graph->ChartView->size() * graph->ChartView->devicePixelRatio());

    // A place that cannot be written: said in a message, nothing else happens.
    QVERIFY(!graph->saveCsv(dir.filePath("missing/sensors.csv")));
    QVERIFY(!graph->savePng(dir.filePath("missing/sensors.png")));
    QCOMPARE(w.rc.messages.texts.size(), 2);
    QVERIFY(w.rc.messages.texts[0].startsWith(QStringLiteral("Could not save ")));
    QCOMPARE(w.rc.messages.texts[1], QStringLiteral("Could not save %1.").arg(dir.filePath("missing/sensors.png")));
}

void tst_FrmSensorGraph::datalogWindow()
{
    test::RecordingMessages messages;
    // Each entry holds index, source, number and value, in the order of the CSV header checked
    // below.
    const QList<datalog::Entry> entries{{1, 9, 1, 40}, {2, 0, 3, -5}, {3, 9, 1, 44}, {4, 14, 0, 612}};
    FrmDatalog window(entries, &messages);
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("Datalog"));
    QCOMPARE(window.TableEntries->model()->rowCount(), 4);
    QStringList names;
    QList<int> counts;
    for (QAbstractSeries *s : window.chart()->series()) {
        names << s->name();
        counts << int(static_cast<QLineSeries *>(s)->count());
    }
    // Entries are grouped by source and number: the two with source 9 and number 1 make one series
    // of two points, and the others make one point each.
    QCOMPARE(names, (QStringList{"sensor 1", "variable 3", "watch"}));
    QCOMPARE(counts, (QList<int>{2, 1, 1}));

    QTemporaryDir dir;
    QVERIFY(window.saveCsv(dir.filePath("log.csv")));
    QFile csv(dir.filePath("log.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readAll(), QByteArray("index,source,number,value\n1,9,1,40\n2,0,3,-5\n3,9,1,44\n4,14,0,612\n"));

    // An empty list clears the table and the chart and shows a title instead; no message is raised
    // at any point of this test.
    window.setEntries({});
    QCOMPARE(window.TableEntries->model()->rowCount(), 0);
    QVERIFY(window.chart()->series().isEmpty());
    QCOMPARE(window.chart()->title(), QStringLiteral("The datalog is empty."));
    QCOMPARE(messages.texts, QStringList{});
}

QTEST_MAIN(tst_FrmSensorGraph)
#include "tst_frmsensorgraph.moc"
