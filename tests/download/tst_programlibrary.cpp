#include "brick/trace/recordingspirit.h"
#include "download/programlibrary.h"
#include "services/waitseconds.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "recordingmessages.h"

#include <QTest>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2024, 5, 6), QTime(h, m, s, ms));
}

/** A clock moved by sleeping, which can jump once (set back or forward) or stand still. */
class JumpingClock final : public Clock {
public:
    explicit JumpingClock(QDateTime start)
        : m_now(std::move(start))
    {
    }
    QDateTime now() const override { return m_now; }
    void sleepFor(std::chrono::milliseconds d) override
    {
        ++sleeps;
        if (!frozen)
            m_now = m_now.addMSecs(d.count());
        if (sleeps == 1)
            m_now = m_now.addMSecs(jumpMs);
    }
    qint64 jumpMs = 0;
    bool frozen = false;
    int sleeps = 0;

private:
    QDateTime m_now;
};

// The three task shapes, written out from their tables.
QStringList switchTask(int t, int v, int s, int p, const char *o)
{
    return {QString("BeginOfTask(%1)").arg(t),
            QString("SetVar(%1, 2, 1)").arg(v),
            QString("While(0, %1, 0, 2, 0)").arg(v),
            QString("If(9, %1, 2, 2, %2)").arg(s).arg(p),
            QString("On(\"%1\")").arg(o),
            "Else()",
            QString("Off(\"%1\")").arg(o),
            "EndIf()",
            "EndWhile()",
            "EndOfTask()"};
}

QStringList randomMotorTask(int t, int v, int w, const char *o, int q)
{
    return {QString("BeginOfTask(%1)").arg(t),
            QString("SetVar(%1, 2, 1)").arg(v),
            QString("While(0, %1, 0, 2, 0)").arg(v),
            QString("SetVar(%1, 4, 1)").arg(w),
            QString("If(0, %1, 0, 2, 0)").arg(w),
            QString("SetFwd(\"%1\")").arg(o),
            "Else()",
            QString("SetRwd(\"%1\")").arg(o),
            "EndIf()",
            QString("SetPower(\"%1\", 4, 2)").arg(o),
            QString("On(\"%1\")").arg(o),
            QString("Wait(%1, 100)").arg(q),
            QString("Off(\"%1\")").arg(o),
            "EndWhile()",
            "EndOfTask()"};
}

QStringList starterTask(std::initializer_list<int> tasks)
{
    QStringList lines{"BeginOfTask(0)"};
    for (int t : tasks)
        lines << QString("StartTask(%1)").arg(t);
    return lines << "EndOfTask()";
}

} // namespace

/** The nine library programs, call for call, and the wait between task downloads. */
class tst_ProgramLibrary : public QObject {
    Q_OBJECT
private slots:
    void program_data();
    void program();
    void notInLibrary_data();
    void notInLibrary();
    void stopsAtFailedCall();
    void waitSeconds_data();
    void waitSeconds();
    void waitAlwaysEnds_data();
    void waitAlwaysEnds();
};

void tst_ProgramLibrary::program_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QStringList>("trace"); // "pause N" where the clock moved N seconds between calls

    QTest::newRow("1") << 1
                       << QStringList{"DeleteAllTasks()", "BeginOfTask(0)", "PlaySystemSound(1)", "SetVar(1, 2, 1)",
                                      "While(0, 1, 0, 2, 0)", "On(\"02\")", "EndWhile()", "EndOfTask()"};
    QTest::newRow("2") << 2
                       << QStringList{"DeleteAllTasks()"} + switchTask(1, 1, 0, 0, "0") + QStringList{"pause 2"}
            + switchTask(2, 1, 2, 0, "2") + QStringList{"pause 2"} + starterTask({1, 2});
    QTest::newRow("3") << 3
                       << QStringList{"DeleteAllTasks()", "BeginOfTask(1)", "PlayTone(400, 1000)", "EndOfTask()",
                                      "pause 1", "BeginOfTask(2)", "PlaySystemSound(2)", "EndOfTask()", "pause 1"}
            + starterTask({1, 2});
    QTest::newRow("4") << 4
                       << QStringList{"DeleteAllTasks()", "BeginOfTask(0)", "SetVar(3, 2, 7)", "While(0, 3, 0, 2, 0)",
                                      "PlayTone(440, 10)", "Wait(2, 10)", "PlayTone(840, 10)", "Wait(2, 10)",
                                      "EndWhile()", "PlaySystemSound(1)", "EndOfTask()"};
    QTest::newRow("5") << 5
                       << QStringList{"DeleteAllTasks()", "BeginOfTask(0)", "While(9, 0, 2, 2, 0)", "PlayTone(400, 1)",
                                      "EndWhile()", "PlayTone(800, 10)", "EndOfTask()"};
    QTest::newRow("6") << 6
                       << QStringList{"DeleteAllTasks()"} + switchTask(1, 1, 0, 1, "0") + QStringList{"pause 2"}
            + switchTask(2, 2, 1, 1, "1") + QStringList{"pause 2"} + switchTask(3, 3, 2, 1, "2")
            + QStringList{"pause 2"} + starterTask({1, 2, 3});
    QTest::newRow("7") << 7
                       << QStringList{"DeleteAllTasks()", "BeginOfTask(0)", "SetVar(1, 2, 1)", "While(0, 1, 0, 2, 0)",
                                      "SetVar(2, 4, 3)", "If(0, 2, 2, 2, 0)", "PlayTone(400, 1)", "EndIf()",
                                      "If(0, 2, 2, 2, 1)", "PlayTone(800, 1)", "EndIf()", "If(0, 2, 2, 2, 2)",
                                      "PlayTone(1600, 1)", "EndIf()", "If(0, 2, 2, 2, 3)", "PlayTone(3200, 1)",
                                      "EndIf()", "Wait(4, 100)", "EndWhile()", "EndOfTask()"};
    QTest::newRow("8") << 8
                       << QStringList{"DeleteAllTasks()"} + randomMotorTask(1, 1, 2, "0", 2) + QStringList{"pause 1"}
            + randomMotorTask(2, 3, 4, "1", 2) + QStringList{"pause 1"} + randomMotorTask(3, 5, 6, "2", 4)
            + QStringList{"pause 1"} + starterTask({1, 2, 3});
    QTest::newRow("9") << 9
                       << QStringList{"DeleteAllTasks()",
                                      "DeleteAllSubs()",
                                      "BeginOfTask(0)",
                                      "ClearTachoCounter(\"01\")",
                                      "SetFwd(\"01\")",
                                      "On(\"01\")",
                                      "StartTask(1)",
                                      "EndOfTask()",
                                      "pause 2",
                                      "BeginOfTask(1)",
                                      "Loop(2, 0)",
                                      "SetVar(20, 5, 0)",
                                      "SetVar(21, 5, 1)",
                                      "SetVar(18, 0, 20)",
                                      "SubVar(18, 0, 21)",
                                      "SetVar(19, 0, 18)",
                                      "If(0, 18, 0, 2, 2)",
                                      "Off(\"0\")",
                                      "Else()",
                                      "If(0, 18, 1, 2, -2)",
                                      "Off(\"1\")",
                                      "Else()",
                                      "On(\"01\")",
                                      "EndIf()",
                                      "EndIf()",
                                      "EndLoop()",
                                      "EndOfTask()"};
}

void tst_ProgramLibrary::program()
{
    QFETCH(int, number);
    QFETCH(QStringList, trace);

    RecordingSpirit spirit;
    test::RecordingMessages messages;
    ManualClock clock(at(10, 0, 0));
    AppContext ctx;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    ctx.clock = &clock;

    QDateTime last = clock.now();
    spirit.onCall = [&](const SpiritCall &) {
        const qint64 moved = last.msecsTo(clock.now());
        if (moved != 0)
            spirit.journal().insert(spirit.journal().size() - 1, QString("pause %1").arg(moved / 1000.0));
        last = clock.now();
    };
    QVERIFY(SendProgram(ctx, number));
    QCOMPARE(spirit.journal(), trace);
    QCOMPARE(messages.texts, QStringList{});
    QCOMPARE(last, clock.now()); // no pause after the last task
}

void tst_ProgramLibrary::notInLibrary_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("0") << 0;
    QTest::newRow("10") << 10;
    QTest::newRow("-1") << -1;
}

void tst_ProgramLibrary::notInLibrary()
{
    QFETCH(int, number);
    RecordingSpirit spirit;
    test::RecordingMessages messages;
    ManualClock clock(at(10, 0, 0));
    AppContext ctx;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    ctx.clock = &clock;
    QVERIFY(!RunLibraryProgram(ctx, number));
    QCOMPARE(messages.texts, QStringList{"Doesn't exist"});
    QCOMPARE(spirit.journal(), QStringList{});
}

void tst_ProgramLibrary::stopsAtFailedCall()
{
    RecordingSpirit spirit;
    test::RecordingMessages messages;
    ManualClock clock(at(10, 0, 0));
    AppContext ctx;
    ctx.spirit = &spirit;
    ctx.messages = &messages;
    ctx.clock = &clock;
    spirit.failing.insert(SpiritOp::BeginOfTask);
    QVERIFY(!SendProgram(ctx, 3));
    QCOMPARE(spirit.journal(), (QStringList{"DeleteAllTasks()", "BeginOfTask(1)"}));
    QCOMPARE(messages.texts.size(), 1);
    QVERIFY2(messages.texts.first().startsWith("Program 3 was not sent completely: BeginOfTask(1) failed: "),
             qPrintable(messages.texts.first()));
    QCOMPARE(clock.now(), at(10, 0, 0));
}

void tst_ProgramLibrary::waitSeconds_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("n");
    QTest::addColumn<QDateTime>("end");
    QTest::newRow("2 from .9") << at(10, 0, 0, 900) << 2 << at(10, 0, 2);
    QTest::newRow("2 from a boundary") << at(10, 0, 0) << 2 << at(10, 0, 2);
    QTest::newRow("1 just before the change") << at(10, 0, 0, 999) << 1 << at(10, 0, 1);
    QTest::newRow("1 just after the change") << at(10, 0, 0, 1) << 1 << at(10, 0, 1);
    QTest::newRow("over midnight") << at(23, 59, 59, 500) << 2 << QDateTime(QDate(2024, 5, 7), QTime(0, 0, 1));
    QTest::newRow("0") << at(10, 0, 0, 400) << 0 << at(10, 0, 0, 400);
    QTest::newRow("negative") << at(10, 0, 0, 400) << -5 << at(10, 0, 0, 400);
}

void tst_ProgramLibrary::waitSeconds()
{
    QFETCH(QDateTime, start);
    QFETCH(int, n);
    QFETCH(QDateTime, end);
    JumpingClock clock(start);
    WaitSeconds(clock, n);
    QCOMPARE(clock.now(), end);
    QVERIFY2(clock.sleeps <= std::max(n, 0), "sleeps up to each boundary, no spinning");
}

void tst_ProgramLibrary::waitAlwaysEnds_data()
{
    QTest::addColumn<qint64>("jumpMs");
    QTest::addColumn<bool>("frozen");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("maxSleeps");
    QTest::newRow("set back an hour") << qint64(-3600 * 1000) << false << 2 << 2;
    QTest::newRow("set forward an hour") << qint64(3600 * 1000) << false << 5 << 1;
    QTest::newRow("standing still") << qint64(0) << true << 3 << 4 * 1000;
}

void tst_ProgramLibrary::waitAlwaysEnds()
{
    QFETCH(qint64, jumpMs);
    QFETCH(bool, frozen);
    QFETCH(int, n);
    QFETCH(int, maxSleeps);
    JumpingClock clock(at(10, 0, 0, 500));
    clock.jumpMs = jumpMs;
    clock.frozen = frozen;
    WaitSeconds(clock, n);
    QVERIFY2(clock.sleeps <= maxSleeps, qPrintable(QString::number(clock.sleeps)));
}

QTEST_GUILESS_MAIN(tst_ProgramLibrary)
#include "tst_programlibrary.moc"
