// The host control and the virtual brick in one process, joined by the loopback link: every call
// crosses as bytes through the real codec, and the brick's state is checked afterwards.

#include "brick/backends.h"
#include "brick/host/hostspirit.h"
#include "brick/trace/recordingspirit.h"
#include "brick/transport/loopbacktransport.h"
#include "brick/virtual/virtualbrick.h"
#include "brick/virtual/virtualbrickregistry.h"
#include "download/programlibrary.h"
#include "interpreter/interpreter.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/routingspirit.h"
#include "services/appcontext.h"
#include "services/clock.h"
#include "srecords.h"

#include "recordingmessages.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

/** A host control joined to its own virtual brick, which runs on brick time moved by hand. */
struct Link {
    explicit Link(BrickKind kind = BrickKind::Rcx, const FaultInjection &faults = {})
        : brick(VirtualBrick::Options{kind, BrickMachine::Timing::Manual, 7, false})
    {
        auto transport = std::make_unique<LoopbackTransport>(&brick);
        transport->setFaults(faults);
        host = std::make_unique<HostSpirit>(std::move(transport));
        host->setClock(&clock);
        host->setBrickType(kind == BrickKind::CyberMaster ? codes::bricktype::CyberMaster : codes::bricktype::Rcx);
        host->OpenLink();
        ctx.settings = &settings;
        ctx.spirit = host.get();
        ctx.messages = &messages;
        ctx.clock = &clock;
    }
    BrickSnapshot state() { return brick.snapshot(); }
    void run(std::chrono::milliseconds ms) { brick.machine().advance(ms); }

    VirtualBrick brick;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 100))};
    std::unique_ptr<HostSpirit> host;
    LinkSettings settings;
    test::RecordingMessages messages;
    AppContext ctx;
};

/** One call written as a trace line, `SetPower("0", 2, 7)`, back into a call. */
SpiritCall parseCall(const QString &line)
{
    const qsizetype open = line.indexOf(u'(');
    const auto op = spiritOpByName(line.left(open));
    if (!op)
        qFatal("unknown operation in %s", qPrintable(line));
    SpiritCall call{*op, {}};
    const QString inside = line.mid(open + 1, line.size() - open - 2);
    if (inside.isEmpty())
        return call;
    for (const QString &part : inside.split(QStringLiteral(", "))) {
        if (part.startsWith(u'"'))
            call.args << part.mid(1, part.size() - 2);
        else
            call.args << part.toInt();
    }
    return call;
}

QString outputText(const OutputState &o)
{
    const char *mode = o.mode == OutputMode::On ? "on" : o.mode == OutputMode::Off ? "off" : "float";
    return QStringLiteral("%1 p%2 %3").arg(QLatin1String(mode)).arg(o.power).arg(o.forward ? "fwd" : "rev");
}

QString soundText(const SoundRecord &s)
{
    return s.systemSound >= 0 ? QStringLiteral("sound %1").arg(s.systemSound)
                              : QStringLiteral("tone %1 %2").arg(s.frequency).arg(s.duration);
}

/** One aspect of the brick's state as text, named as in the tables below. */
QString describe(const BrickSnapshot &s, const QString &field)
{
    if (field.startsWith(QLatin1String("out")))
        return outputText(s.outputs[field.mid(3).toInt()]);
    if (field.startsWith(QLatin1String("var")))
        return QString::number(s.variables[field.mid(3).toInt()]);
    if (field.startsWith(QLatin1String("sensor"))) {
        const SensorState &x = s.sensors[field.mid(6).toInt()];
        return QStringLiteral("type %1 mode %2 slope %3 value %4").arg(x.type).arg(x.mode).arg(x.slope).arg(x.value);
    }
    if (field == QLatin1String("sounds")) {
        QStringList out;
        for (const SoundRecord &r : s.sounds)
            out << soundText(r);
        return out.join(QStringLiteral(", "));
    }
    if (field == QLatin1String("slot"))
        return QString::number(s.programSlot);
    if (field == QLatin1String("display"))
        return QStringLiteral("%1 %2").arg(s.displaySource).arg(s.displayNumber);
    if (field == QLatin1String("watch"))
        return QString::number(s.watchMinutes);
    if (field == QLatin1String("powerdown"))
        return QString::number(s.powerDownMinutes);
    if (field == QLatin1String("message"))
        return QString::number(s.message);
    if (field == QLatin1String("power"))
        return s.poweredOn ? QStringLiteral("on") : QStringLiteral("off");
    if (field == QLatin1String("tacho"))
        return QStringLiteral("%1 %2").arg(s.tachoCounters[0]).arg(s.tachoCounters[1]);
    if (field == QLatin1String("datalog")) {
        QStringList out{QStringLiteral("size %1").arg(s.datalogSize)};
        for (const DatalogEntry &e : s.datalog)
            out << QStringLiteral("%1:%2").arg(e.type, 2, 16, QLatin1Char('0')).arg(e.value);
        return out.join(u' ');
    }
    if (field == QLatin1String("tasks")) {
        QStringList out;
        for (const RunningTask &t : s.runningTasks)
            out << QString::number(t.task);
        return out.join(u' ');
    }
    if (field == QLatin1String("stored")) {
        QStringList out;
        const StoredProgram &p = s.programs[s.programSlot];
        for (size_t i = 0; i < p.tasks.size(); ++i)
            if (p.tasks[i])
                out << QStringLiteral("task %1").arg(i);
        for (size_t i = 0; i < p.subs.size(); ++i)
            if (p.subs[i])
                out << QStringLiteral("sub %1").arg(i);
        return out.join(QStringLiteral(", "));
    }
    qFatal("unknown field %s", qPrintable(field));
    return {};
}

bool awaitDownload(QSignalSpy &spy, int count = 1)
{
    // The control posts its download events to the event loop.
    return QTest::qWaitFor([&] { return spy.count() >= count; }, 2000);
}

} // namespace

class tst_BrickEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void everyOperation_data();
    void everyOperation();
    void queriesAnswerFromTheBrick();
    void libraryProgramsRun_data();
    void libraryProgramsRun();
    void scriptBlocksGiveExpectedVariables();
    void downloadsUnderByteFaults();
    void stopHalfwayClosesTheTask();
    void firmwareThroughTheHost_data();
    void firmwareThroughTheHost();
    void backendsGiveEachPortItsBrick();
};

void tst_BrickEndToEnd::everyOperation_data()
{
    QTest::addColumn<bool>("cyberMaster");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name, const QStringList &calls, const QString &field, const QString &expected, bool cm = false) {
        QTest::newRow(name) << cm << calls << field << expected;
    };
    const QString unlock = QStringLiteral("UnlockBrick(\"Are fish green at mid-day?\")");
    row("On", {"On(\"02\")"}, "out0", "on p7 fwd");
    row("On leaves B", {"On(\"02\")"}, "out1", "float p7 fwd");
    row("Off", {"On(\"012\")", "Off(\"1\")"}, "out1", "off p7 fwd");
    row("Float", {"On(\"0\")", "Float(\"0\")"}, "out0", "float p7 fwd");
    row("SetRwd", {"SetRwd(\"01\")"}, "out1", "float p7 rev");
    row("SetFwd", {"SetRwd(\"2\")", "SetFwd(\"2\")"}, "out2", "float p7 fwd");
    row("AlterDir", {"AlterDir(\"2\")", "AlterDir(\"2\")", "AlterDir(\"2\")"}, "out2", "float p7 rev");
    row("SetPower", {"SetPower(\"1\", 2, 3)"}, "out1", "float p3 fwd");
    row("arithmetic",
        {"SetVar(5, 2, 10)", "SumVar(5, 2, 5)", "SubVar(5, 2, 3)", "MulVar(5, 2, 4)", "DivVar(5, 2, 5)", "AndVar(5, 2, 12)",
         "OrVar(5, 2, 3)"},
        "var5", "11");
    row("AbsVar", {"AbsVar(6, 2, -7)"}, "var6", "7");
    row("SgnVar", {"SgnVar(7, 2, -7)"}, "var7", "-1");
    row("SetVar from a variable", {"SetVar(1, 2, 42)", "SetVar(2, 0, 1)"}, "var2", "42");
    row("PlaySystemSound", {"PlaySystemSound(3)"}, "sounds", "sound 3");
    row("PlayTone", {"PlayTone(440, 50)"}, "sounds", "tone 440 50");
    row("PlayTone longer than a byte", {"PlayTone(400, 1000)"}, "sounds", "tone 400 255, tone 400 255, tone 400 255, tone 400 235");
    row("SetSensorType and mode", {"SetSensorType(0, 1)", "SetSensorMode(0, 1, 0)"}, "sensor0", "type 1 mode 1 slope 0 value 0");
    row("SetSensorMode percent", {"SetSensorMode(2, 4, 1)"}, "sensor2", "type 0 mode 4 slope 1 value 0");
    row("ClearSensorValue", {"SetSensorMode(1, 2, 0)", "ClearSensorValue(1)"}, "sensor1", "type 0 mode 2 slope 0 value 0");
    row("SelectProgramSlot", {"SelectProgramSlot(3)"}, "slot", "3");
    row("SelectDisplay", {"SelectDisplay(2, 4)"}, "display", "2 4");
    row("SetWatch", {"SetWatch(10, 30)"}, "watch", "630");
    row("SetPowerDownTime", {"SetPowerDownTime(5)"}, "powerdown", "5");
    row("SetDatalog and DatalogNext", {"SetDatalog(10)", "SetVar(2, 2, 9)", "DatalogNext(0, 2)"}, "datalog", "size 10 02:9");
    row("UploadDatalog", {"SetDatalog(10)", "UploadDatalog(0, 1)"}, "datalog", "size 10");
    row("SendPBMessage", {"SendPBMessage(2, 7)"}, "message", "7");
    row("ClearPBMessage", {"SendPBMessage(2, 7)", "ClearPBMessage()"}, "message", "0");
    row("SendRemote message 3", {"SendRemote(4)"}, "message", "3");
    row("SendRemote motor C backward, held", {"SendRemote(256)"}, "out2", "on p7 rev");
    row("SendRemote all released", {"SendRemote(256)", "SendRemote(0)"}, "out2", "float p7 fwd");
    row("TurnOffBrick", {"TurnOffBrick()"}, "power", "off");
    row("BeginOfTask/EndOfTask", {"BeginOfTask(2)", "On(\"0\")", "EndOfTask()"}, "stored", "task 2");
    row("NoDownload ends", {"BeginOfTask(2)", "On(\"0\")", "EndOfTaskNoDownload()", "BeginOfSub(1)", "EndOfSubNoDownload()"}, "stored", "");
    row("BeginOfSub/EndOfSub", {"BeginOfSub(1)", "PlaySystemSound(0)", "EndOfSub()"}, "stored", "sub 1");
    row("DeleteTask", {"BeginOfTask(2)", "On(\"0\")", "EndOfTask()", "BeginOfTask(3)", "On(\"0\")", "EndOfTask()", "DeleteTask(2)"},
        "stored", "task 3");
    row("DeleteAllTasks", {"BeginOfTask(2)", "On(\"0\")", "EndOfTask()", "DeleteAllTasks()"}, "stored", "");
    row("DeleteSub", {"BeginOfSub(1)", "On(\"0\")", "EndOfSub()", "DeleteSub(1)"}, "stored", "");
    row("DeleteAllSubs", {"BeginOfSub(1)", "On(\"0\")", "EndOfSub()", "DeleteAllSubs()"}, "stored", "");
    row("StartTask with GoSub and Wait",
        {"BeginOfSub(0)", "SumVar(9, 2, 1)", "EndOfSub()", "BeginOfTask(0)", "GoSub(0)", "Wait(2, 1000)", "EndOfTask()",
         "StartTask(0)"},
        "var9", "1");
    row("StartTask runs", {"BeginOfTask(1)", "Loop(2, 0)", "EndLoop()", "EndOfTask()", "StartTask(1)"}, "tasks", "1");
    row("StopTask", {"BeginOfTask(1)", "Loop(2, 0)", "EndLoop()", "EndOfTask()", "StartTask(1)", "StopTask(1)"}, "tasks", "");
    row("StopAllTasks", {"BeginOfTask(1)", "Loop(2, 0)", "EndLoop()", "EndOfTask()", "StartTask(1)", "StopAllTasks()"}, "tasks", "");
    row("CyberMaster unlocked", {unlock, "On(\"0\")"}, "out0", "on p7 fwd", true);
    row("ClearTachoCounter", {unlock, "On(\"01\")", "Off(\"01\")", "ClearTachoCounter(\"01\")"}, "tacho", "0 0", true);
    row("Drive", {unlock, "Drive(3, 13)"}, "out1", "on p3 rev", true);
    row("OnWait", {unlock, "OnWait(\"2\", 5, 100)"}, "out2", "on p5 fwd", true);
    row("OnWaitDifferent", {unlock, "OnWaitDifferent(\"01\", 2, 4, 0, 100)"}, "out1", "on p4 fwd", true);
}

void tst_BrickEndToEnd::everyOperation()
{
    QFETCH(bool, cyberMaster);
    QFETCH(QStringList, calls);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    Link link(cyberMaster ? BrickKind::CyberMaster : BrickKind::Rcx);
    for (const QString &line : std::as_const(calls)) {
        link.host->call(parseCall(line));
        QVERIFY2(link.host->error() == SpiritError::NoError, qPrintable(line + QStringLiteral(": ") + link.host->errorString()));
        link.run(20ms);
    }
    QCOMPARE(describe(link.state(), field), expected);
}

void tst_BrickEndToEnd::queriesAnswerFromTheBrick()
{
    Link link;
    QVERIFY(link.host->SetVar(4, codes::source::Constant, -1234));
    QCOMPARE(link.host->Poll(codes::source::Variable, 4), qint16(-1234));
    link.brick.machine().setSensorValue(1, 55);
    QCOMPARE(link.host->Poll(codes::source::SensorValue, 1), qint16(55));
    QVERIFY(link.host->IsBrickAlive());
    QVERIFY(link.host->IsTowerAlive());
    QVERIFY(link.host->IsTowerConnected());
    QVERIFY(!link.host->MemMap().isEmpty());
    QCOMPARE(link.host->UnlockBrick(codes::kUnlockPhrase), QStringLiteral("Just a bit off the block!"));

    // An IR message a program sends reaches the host as inputChange(15, message).
    QSignalSpy input(link.host.get(), &Spirit::inputChange);
    QVERIFY(input.isValid());
    QVERIFY(link.host->BeginOfTask(0));
    QVERIFY(link.host->SendPBMessage(codes::source::Constant, 33));
    QVERIFY(link.host->EndOfTask());
    QVERIFY(link.host->StartTask(0));
    link.run(50ms);
    QVERIFY(link.host->IsBrickAlive());
    QTRY_COMPARE(input.count(), 1);
    QCOMPARE(input.at(0), (QVariantList{qint16(15), qint16(33)}));

    // A locked CyberMaster answers the alive question but nothing else.
    Link cm(BrickKind::CyberMaster);
    QVERIFY(cm.host->IsBrickAlive());
    QCOMPARE(cm.host->Poll(codes::source::Variable, 0), qint16(0));
    QCOMPARE(cm.host->error(), SpiritError::LinkFailed);
    QVERIFY(!cm.host->UnlockBrick(QStringLiteral("Not the phrase it wants...")).size());
    QVERIFY(!cm.host->UnlockBrick(codes::kUnlockPhrase).isEmpty());
    QVERIFY(cm.host->SetVar(0, codes::source::Constant, 5));
    QCOMPARE(cm.host->Poll(codes::source::Variable, 0), qint16(5));
}

void tst_BrickEndToEnd::libraryProgramsRun_data()
{
    QTest::addColumn<int>("number");
    for (int n = 1; n <= kLibraryPrograms; ++n)
        QTest::addRow("program %d", n) << n;
}

void tst_BrickEndToEnd::libraryProgramsRun()
{
    QFETCH(int, number);
    const bool cm = number == 9; // the tacho counters are the CyberMaster's
    Link link(cm ? BrickKind::CyberMaster : BrickKind::Rcx);
    if (cm)
        QVERIFY(!link.host->UnlockBrick(codes::kUnlockPhrase).isEmpty());
    QSignalSpy done(link.host.get(), &Spirit::DownloadDone);
    QVERIFY(SendProgram(link.ctx, number));
    QVERIFY2(link.messages.texts.isEmpty(), qPrintable(link.messages.texts.join(u'\n')));
    QVERIFY(link.host->StartTask(0));
    auto out = [&](int i) { return link.state().outputs[i].mode; };
    auto tones = [&] {
        std::vector<SoundRecord> t;
        for (const SoundRecord &s : link.state().sounds)
            if (s.systemSound < 0)
                t.push_back(s);
        return t;
    };

    switch (number) {
    case 1:
        link.run(500ms);
        QCOMPARE(out(0), OutputMode::On);
        QCOMPARE(out(1), OutputMode::Float);
        QCOMPARE(out(2), OutputMode::On);
        QCOMPARE(describe(link.state(), "sounds"), QStringLiteral("sound 1"));
        QCOMPARE(describe(link.state(), "tasks"), QStringLiteral("0"));
        break;
    case 2:
    case 6: {
        // Program 2 runs an output while its sensor reads 0, program 6 while it reads 1.
        const qint16 onValue = number == 2 ? 0 : 1;
        const std::vector<int> outputs = number == 2 ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
        const std::vector<int> sensors = number == 2 ? std::vector<int>{0, 2} : std::vector<int>{0, 1, 2};
        for (int round = 0; round < 3; ++round) {
            for (size_t k = 0; k < sensors.size(); ++k)
                link.brick.machine().setSensorValue(sensors[k], (round + int(k)) % 2 ? onValue : qint16(1 - onValue));
            link.run(300ms);
            for (size_t k = 0; k < outputs.size(); ++k)
                QCOMPARE(out(outputs[k]), (round + int(k)) % 2 ? OutputMode::On : OutputMode::Off);
        }
        if (number == 2)
            QCOMPARE(out(1), OutputMode::Float);
        break;
    }
    case 3: {
        link.run(1500ms);
        int total = 0;
        for (const SoundRecord &t : tones()) {
            QCOMPARE(t.frequency, 400);
            total += t.duration;
        }
        QCOMPARE(total, 1000);
        QVERIFY(describe(link.state(), "sounds").contains(QLatin1String("sound 2")));
        break;
    }
    case 4: {
        link.run(2000ms);
        const auto t = tones();
        QVERIFY(t.size() >= 10);
        for (size_t i = 0; i < t.size(); ++i)
            QCOMPARE(t[i].frequency, i % 2 ? 840 : 440);
        QCOMPARE(describe(link.state(), "tasks"), QStringLiteral("0")); // variable 3 never changes
        break;
    }
    case 5: {
        link.run(300ms);
        // tones() returns a copy: take it once, so that begin and end belong to the same vector.
        const auto played = tones();
        QVERIFY(played.size() >= 10);
        QVERIFY(std::all_of(played.begin(), played.end(), [](const SoundRecord &s) { return s.frequency == 400; }));
        link.brick.machine().setSensorValue(0, 1);
        link.run(500ms);
        QCOMPARE(soundText(tones().back()), QStringLiteral("tone 800 10"));
        QCOMPARE(describe(link.state(), "tasks"), QString());
        break;
    }
    case 7: {
        link.run(10000ms);
        const auto t = tones();
        QVERIFY(t.size() >= 10);
        std::set<int> heard;
        for (const SoundRecord &s : t) {
            QVERIFY(s.frequency == 400 || s.frequency == 800 || s.frequency == 1600 || s.frequency == 3200);
            heard.insert(s.frequency);
        }
        QVERIFY(heard.size() >= 3);
        break;
    }
    case 8: {
        std::array<bool, 3> ran{};
        for (int i = 0; i < 60; ++i) {
            link.run(100ms);
            const BrickSnapshot s = link.state();
            for (int o = 0; o < 3; ++o) {
                if (s.outputs[o].mode == OutputMode::On) {
                    ran[o] = true;
                    QVERIFY(s.outputs[o].power <= 2);
                }
            }
        }
        QVERIFY(ran[0] && ran[1] && ran[2]);
        QCOMPARE(describe(link.state(), "tasks"), QStringLiteral("1 2 3"));
        break;
    }
    case 9: {
        int maxGap = 0;
        for (int i = 0; i < 50; ++i) {
            link.run(100ms);
            const BrickSnapshot s = link.state();
            maxGap = std::max(maxGap, std::abs(s.tachoCounters[0] - s.tachoCounters[1]));
        }
        const BrickSnapshot s = link.state();
        // The motors run at different speeds (500 ms apart they would be 12 counts apart);
        // the program holds them within a few counts of each other.
        QVERIFY2(s.tachoCounters[0] > 400 && s.tachoCounters[1] > 400, qPrintable(describe(s, "tacho")));
        QVERIFY2(maxGap <= 4, qPrintable(QString::number(maxGap)));
        break;
    }
    default:
        QFAIL("no check for this program");
    }
    QVERIFY(link.state().faults.isEmpty());
    QVERIFY(awaitDownload(done));
    for (const QList<QVariant> &args : std::as_const(done))
        QCOMPARE(args.at(0).value<qint16>(), qint16(0));
}

void tst_BrickEndToEnd::scriptBlocksGiveExpectedVariables()
{
    Link link;
    const QStringList script = {
        "beginoftask 0",
        "setvar 1 con 0",
        "setvar 2 con 0",
        "setvar 3 con 1",
        "while var 1 lt con 10",
        "  sumvar 1 con 1",
        "  if var 1 gt con 5",
        "    sumvar 2 con 10",
        "  else",
        "    sumvar 2 con 1",
        "  endif",
        "endwhile",
        "loop con 3",
        "  mulvar 3 con 2",
        "  loop con 4",
        "    sumvar 5 con 1",
        "  endloop",
        "endloop",
        "setvar 4 var 2",
        "subvar 4 var 1",
        "if var 4 eq con 45",
        "  playsystemsound 2",
        "endif",
        "endoftask",
        "starttask 0",
    };
    for (int i = 0; i < script.size(); ++i)
        QVERIFY2(InterpretLine(link.ctx, script[i], i + 1) == LineOutcome::Done, qPrintable(script[i]));
    link.run(2000ms);
    const BrickSnapshot s = link.state();
    QCOMPARE(s.variables[1], qint16(10));
    QCOMPARE(s.variables[2], qint16(55)); // 5 x 1, then 5 x 10
    QCOMPARE(s.variables[3], qint16(8));
    QCOMPARE(s.variables[4], qint16(45));
    QCOMPARE(s.variables[5], qint16(12)); // nested counted loops
    QCOMPARE(describe(s, "sounds"), QStringLiteral("sound 2"));
    QVERIFY(s.runningTasks.empty());
    QVERIFY(s.faults.isEmpty());
}

void tst_BrickEndToEnd::downloadsUnderByteFaults()
{
    // 2 % of the bytes in either direction are lost or have a bit flipped. Each download either
    // arrives exactly as compiled or is reported as failed; never stored wrong as if it were right.
    int arrived = 0;
    int reported = 0;
    for (quint32 seed = 1; seed <= 30; ++seed) {
        Link link(BrickKind::Rcx, FaultInjection{0.01, 0.01, seed});
        QSignalSpy done(link.host.get(), &Spirit::DownloadDone);
        bool sent = link.host->BeginOfTask(1);
        for (int i = 0; sent && i < 24; ++i)
            sent = link.host->SetVar(qint16(i % 32), codes::source::Constant, qint16(1000 + i * 37));
        sent = sent && link.host->While(0, 3, 0, 2, 0) && link.host->PlayTone(440, 10) && link.host->EndWhile();
        sent = sent && link.host->EndOfTask();
        const BrickSnapshot s = link.state();
        const auto &stored = s.programs[0].tasks[1];
        QCoreApplication::processEvents();
        const bool success = sent && !done.isEmpty() && done.constLast().at(0).value<qint16>() == 0;
        if (success) {
            QVERIFY(stored);
            QCOMPARE(hexBytes(*stored), hexBytes(link.host->lastCompiled()));
            QVERIFY(link.host->lastCompiled().size() > 100);
            ++arrived;
        } else {
            QVERIFY(!sent || (!done.isEmpty() && done.constLast().at(0).value<qint16>() != 0));
            QVERIFY(!stored || *stored == link.host->lastCompiled());
            ++reported;
            qInfo("seed %u: %s", seed, qPrintable(link.host->errorString()));
        }
    }
    qInfo("under 2%% byte faults: %d downloads arrived intact, %d reported as failed", arrived, reported);
    QVERIFY2(arrived >= 24, "most downloads must arrive through a 2 % fault rate");
}

void tst_BrickEndToEnd::stopHalfwayClosesTheTask()
{
    // A script that stops at a failed call inside a task leaves no recording behind: the next
    // direct call reaches the brick, and the half task is not downloaded.
    Link link;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("half.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("beginoftask 1\r\nsetvar 1 con 5\r\non 0x\r\nendoftask\r\n");
    file.close();
    InterpretSummary summary;
    InterpretFile(link.ctx, path, &summary);
    QVERIFY(summary.callFailed);
    QVERIFY(!link.host->isRecording());
    QVERIFY2(link.host->DeleteAllTasks(), qPrintable(link.host->errorString()));
    QVERIFY(!link.state().programs[0].tasks[1]);

    // The same for a library program stopped inside its task.
    RecordingSpirit recorder;
    recorder.failing = {SpiritOp::SetVar};
    AppContext ctx = link.ctx;
    ctx.spirit = &recorder;
    QVERIFY(!SendProgram(ctx, 1));
    QCOMPARE(recorder.journal().mid(recorder.journal().size() - 2),
             QStringList({QStringLiteral("SetVar(1, 2, 1)"), QStringLiteral("EndOfTaskNoDownload()")}));

    // Opening the link drops a recording left open by someone else.
    QVERIFY(link.host->BeginOfTask(2));
    QVERIFY(link.host->OpenLink());
    QVERIFY(!link.host->isRecording());
}

void tst_BrickEndToEnd::firmwareThroughTheHost_data()
{
    QTest::addColumn<bool>("withPhrase");
    QTest::newRow("image with the ROM's phrase") << true;
    QTest::newRow("image without it") << false;
}

void tst_BrickEndToEnd::firmwareThroughTheHost()
{
    QFETCH(bool, withPhrase);
    // 700 bytes at 0x8000 as S-records: four 200-byte blocks, the last one numbered 0.
    QByteArray image(700, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 13 + 5);
    if (withPhrase)
        image.replace(300, VirtualBrick::kKnockPhrase.size(), VirtualBrick::kKnockPhrase);
    const auto record = &test::sRecord;
    QByteArray srec = record(0, 0, "test");
    for (int off = 0; off < image.size(); off += 16)
        srec += record(1, 0x8000 + off, image.mid(off, 16));
    srec += record(9, 0x8000, {});
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Firm0309.lgo")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(srec);
    file.close();

    Link link;
    QVERIFY(link.host->SetVar(3, codes::source::Constant, 77));
    QSignalSpy done(link.host.get(), &Spirit::DownloadDone);
    QSignalSpy status(link.host.get(), &Spirit::downloadStatus);
    QVERIFY(link.host->DownloadFirmware(file.fileName()));
    QVERIFY(awaitDownload(done));
    QCOMPARE(done.at(0), (QVariantList{qint16(0), qint16(100)}));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(1).toInt(), 700);
    QCOMPARE(status.at(0).at(2).value<qint16>(), qint16(100));

    // Between the download and the unlock only the ROM answers.
    QVERIFY(!link.state().firmwareInstalled);
    QVERIFY(link.host->IsBrickAlive());
    QCOMPARE(link.host->Poll(codes::source::Variable, 3), qint16(0));
    QCOMPARE(link.host->error(), SpiritError::LinkFailed);

    const QString reply = link.host->UnlockBrick(codes::kUnlockPhrase);
    QCOMPARE(link.state().firmwareInstalled, withPhrase);
    if (withPhrase) {
        QCOMPARE(reply, QStringLiteral("Just a bit off the block!"));
        QCOMPARE(link.host->Poll(codes::source::Variable, 3), qint16(0)); // a fresh firmware
        QCOMPARE(link.host->error(), SpiritError::NoError);
    } else {
        QVERIFY(reply.isEmpty());
        QCOMPARE(link.host->error(), SpiritError::LinkFailed);
    }
}

void tst_BrickEndToEnd::backendsGiveEachPortItsBrick()
{
    BrickBackends backends;
    const QHash<QString, QString> env = {{QStringLiteral("TARVEX_COM2"), QStringLiteral("virtual")},
                                         {QStringLiteral("TARVEX_COM3"), QStringLiteral("/dev/ttyNoSuchTower3")}};
    RoutingSpirit spirit(backends.factory(), [env](const QString &name) { return env.value(name); });
    VirtualBrickRegistry &bricks = backends.virtualBricks();

    spirit.setComPort(1); // unset: a virtual brick
    QVERIFY(spirit.OpenLink());
    QVERIFY(spirit.On(codes::outputs::A));
    QVERIFY(bricks.find(1));
    QCOMPARE(bricks.find(1)->snapshot().outputs[0].mode, OutputMode::On);

    spirit.setComPort(2);
    spirit.setBrickType(codes::bricktype::CyberMaster);
    QVERIFY(spirit.OpenLink());
    VirtualBrick *cm = bricks.find(2);
    QVERIFY(cm);
    QCOMPARE(cm->kind(), BrickKind::CyberMaster);
    QVERIFY(!spirit.UnlockBrick(codes::kUnlockPhrase).isEmpty());
    QVERIFY(spirit.SetVar(5, codes::source::Constant, 12));
    QCOMPARE(cm->snapshot().variables[5], qint16(12));
    QCOMPARE(bricks.find(1)->snapshot().variables[5], qint16(0)); // each port its own brick

    // Back on port 1 the RCX kept its state.
    spirit.setComPort(1);
    spirit.setBrickType(codes::bricktype::Rcx);
    QVERIFY(spirit.OpenLink());
    QCOMPARE(bricks.find(1)->snapshot().outputs[0].mode, OutputMode::On);

    // Turned off, it answers nothing until the link is opened again.
    QVERIFY(spirit.TurnOffBrick());
    QVERIFY(!spirit.IsBrickAlive());
    QVERIFY(spirit.OpenLink());
    QVERIFY(spirit.IsBrickAlive());

    spirit.setComPort(3);
    QVERIFY(!spirit.OpenLink());
    QCOMPARE(spirit.error(), SpiritError::LinkFailed);
    QVERIFY2(spirit.errorString().contains(QLatin1String("/dev/ttyNoSuchTower3 does not exist")),
             qPrintable(spirit.errorString()));
    QVERIFY(!bricks.find(3));
}

QTEST_GUILESS_MAIN(tst_BrickEndToEnd)
#include "tst_brickendtoend.moc"
