// Reading a brick's datalog: the upload against the virtual brick after a script has filled
// it, on the caller's thread and on a link thread, its failures, and File -> Upload datalog...

#include "app/frmmain.h"
#include "app/modulemain.h"
#include "brick/backends.h"
#include "datalogentry.h"
#include "graph/datalogupload.h"
#include "graph/frmdatalog.h"
#include "interpreter/interpreter.h"
#include "link/routingspirit.h"
#include "recordingmessages.h"
#include "services/busyindicator.h"
#include "services/clock.h"

#include <QAction>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

using namespace tarvex;
using namespace datalogtest;
using datalog::Entry;

namespace {

/** The control of the program on port 1, leading to `target` (a virtual brick unless told). */
struct Link {
    BrickBackends backends;
    RoutingSpirit spirit;
    test::RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0))};
    AppContext ctx;

    explicit Link(LinkThreading threading = LinkThreading::Inline, const QString &target = QStringLiteral("virtual"))
        : spirit(backends.factory(), [target](const QString &name) {
              return name == QLatin1String("TARVEX_COM1") ? target : QString();
          }, threading)
    {
        ctx.spirit = &spirit;
        ctx.messages = &messages;
        ctx.clock = &clock;
        spirit.OpenLink();
    }
    /** Sends script lines as the download window does, one by one. */
    void script(const QStringList &lines)
    {
        int number = 0;
        for (const QString &line : lines)
            InterpretLine(ctx, line, ++number);
        QVERIFY2(messages.texts.isEmpty(), qPrintable(messages.texts.join(u'\n')));
    }
};

/** A script that sets a log of `size` entries and then logs variable 5 counting from 1 `count` times. */
QStringList countingScript(int size, int count)
{
    QStringList lines{QStringLiteral("setdatalog %1").arg(size), QStringLiteral("setvar 5 2 0")};
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("sumvar 5 2 1") << QStringLiteral("datalognext 0 5");
    return lines;
}

QList<Entry> countingEntries(int count)
{
    QList<Entry> entries;
    for (int i = 1; i <= count; ++i)
        entries.append({i, kVar, 5, qint16(i)});
    return entries;
}

/** Runs an upload to its end and gives its entries, or its failure text in `failure`. */
std::optional<QList<Entry>> upload(Spirit &spirit, QString *failure = nullptr, QList<int> *progress = nullptr)
{
    DatalogUpload up(&spirit);
    QSignalSpy finished(&up, &DatalogUpload::finished);
    QSignalSpy failed(&up, &DatalogUpload::failed);
    QSignalSpy steps(&up, &DatalogUpload::progress);
    if (!up.start())
        return std::nullopt;
    // A second start while the first runs is refused and changes nothing.
    if (up.isRunning() && up.start())
        return std::nullopt;
    if (finished.isEmpty() && failed.isEmpty() && !QTest::qWaitFor([&] { return !up.isRunning(); }, 20000))
        return std::nullopt;
    if (progress) {
        for (const QList<QVariant> &s : steps)
            *progress << s.at(0).toInt();
    }
    if (!failed.isEmpty()) {
        if (failure)
            *failure = failed.first().at(0).toString();
        return std::nullopt;
    }
    if (finished.size() != 1)
        return std::nullopt;
    return finished.first().at(0).value<QList<Entry>>();
}

} // namespace

class tst_DatalogUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void entriesExact_data();
    void entriesExact();
    void everyKindOfEntry();
    void onALinkThread();
    void failures_data();
    void failures();
    void fromTheFileMenu();
};

void tst_DatalogUpload::initTestCase()
{
    qRegisterMetaType<QList<Entry>>();
}

void tst_DatalogUpload::entriesExact_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("logged");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QList<int>>("progress");

    QTest::newRow("no log set") << 0 << 3 << 0 << QList<int>{0};
    QTest::newRow("a log, nothing logged") << 8 << 0 << 0 << QList<int>{0};
    QTest::newRow("one entry") << 8 << 1 << 1 << QList<int>{0, 1};
    QTest::newRow("one full group") << 10 << 10 << 10 << QList<int>{0, 10};
    QTest::newRow("three groups, the last short") << 30 << 23 << 23 << QList<int>{0, 10, 20, 23};
    // A full log refuses more values: the first five stay.
    QTest::newRow("full log keeps the first") << 5 << 9 << 5 << QList<int>{0, 5};
}

void tst_DatalogUpload::entriesExact()
{
    QFETCH(int, size);
    QFETCH(int, logged);
    QFETCH(int, kept);
    QFETCH(QList<int>, progress);
    Link link;
    link.script(countingScript(size, logged));
    QList<int> steps;
    QString failure;
    const auto entries = upload(link.spirit, &failure, &steps);
    QVERIFY2(entries, qPrintable(failure));
    QCOMPARE(*entries, countingEntries(kept));
    QCOMPARE(steps, progress);
}

void tst_DatalogUpload::everyKindOfEntry()
{
    Link link;
    link.script({"setdatalog 6", "setvar 2 2 -300", "datalognext 0 2", "datalognext 1 1",
                 "datalognext 9 2", "setwatch 1 40", "datalognext 14 0", "setvar 31 2 32767", "datalognext 0 31"});
    // The timer's and the sensor's values are what the brick read when it logged them.
    const auto entries = upload(link.spirit);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 5);
    QCOMPARE(entries->at(0), (Entry{1, kVar, 2, -300}));
    QCOMPARE(entries->at(1).source, kTimer);
    QCOMPARE(entries->at(1).number, qint16(1));
    QCOMPARE(entries->at(2).source, kSensor);
    QCOMPARE(entries->at(2).number, qint16(2));
    QCOMPARE(entries->at(3), (Entry{4, kWatch, 0, 100})); // 1:40 is minute 100 of the day
    QCOMPARE(entries->at(4), (Entry{5, kVar, 31, 32767}));
}

void tst_DatalogUpload::onALinkThread()
{
    // The window's way: each group is asked when the last has been answered, on the port's thread.
    Link link(LinkThreading::PerPort);
    link.script(countingScript(40, 25));
    QString failure;
    const auto entries = upload(link.spirit, &failure);
    QVERIFY2(entries, qPrintable(failure));
    QCOMPARE(*entries, countingEntries(25));
}

void tst_DatalogUpload::failures_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a trace has no brick") << "trace:/dev/null" << "no brick answers on this port.";
    QTest::newRow("a tower that is not there") << "/dev/ttyNoSuchTower7" << "/dev/ttyNoSuchTower7 does not exist";
}

void tst_DatalogUpload::failures()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    Link link(LinkThreading::Inline, target);
    QString text;
    QVERIFY(!upload(link.spirit, &text));
    QVERIFY2(text.startsWith(QLatin1String("The datalog could not be read: ")) && text.contains(reason),
             qPrintable(text));
}

void tst_DatalogUpload::fromTheFileMenu()
{
    Link link;
    CountingBusyIndicator busy;
    ModuleMain module(&link.spirit, &link.messages, &link.clock, &busy);
    QStringList sending;
    QObject::connect(&module, &ModuleMain::sendingCalled,
                     [&](bool on) { sending << (on ? QStringLiteral("Sending") : QStringLiteral("Idle")); });
    module.Main();
    link.messages.texts.clear();
    QAction *item = module.mainWindow()->mnuFileUploadDatalog;
    QVERIFY(item->isEnabled());

    // An empty log is said, and no window opens.
    sending.clear();
    item->trigger();
    QCOMPARE(link.messages.texts, QStringList{"The brick's datalog is empty."});
    QVERIFY(!module.datalogWindow());
    QCOMPARE(sending, (QStringList{"Sending", "Idle"}));

    link.messages.texts.clear();
    link.script(countingScript(20, 12));
    item->trigger();
    FrmDatalog *window = module.datalogWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Datalog"));
    QCOMPARE(window->entries(), countingEntries(12));
    QCOMPARE(window->TableEntries->model()->rowCount(), 12);

    // A second upload shows the log as it is now, in the same window.
    link.script({"datalognext 0 5"});
    item->trigger();
    QCOMPARE(module.datalogWindow(), window);
    QCOMPARE(window->entries().size(), 13);
}

QTEST_MAIN(tst_DatalogUpload)
#include "tst_datalogupload.moc"
