// The virtual brick window: the program runs on the port's own virtual brick, the main window
// drives it, and the window shows what the brick does and feeds its sensor inputs.

#include "app/frmmain.h"
#include "app/modulemain.h"
#include "brick/backends.h"
#include "brick/virtual/virtualbrick.h"
#include "brick/virtual/virtualbrickregistry.h"
#include "brickview/brickmemorymodel.h"
#include "brickview/brickviewtext.h"
#include "brickview/frmvirtualbrick.h"
#include "brickview/outputindicator.h"
#include "brickview/soundstrip.h"
#include "combi/frmcombicontroller.h"
#include "link/brickcodes.h"
#include "link/routingspirit.h"
#include "panel/outputcontrol.h"
#include "panel/sensorwatch.h"
#include "recordingmessages.h"
#include "services/busyindicator.h"
#include "services/clock.h"

#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QComboBox>
#include <QTest>
#include <QTimer>

using namespace tarvex;
using namespace tarvex::brickview;

Q_DECLARE_METATYPE(tarvex::BrickSnapshot)

namespace {

/** The program as it starts, on port 1's virtual brick (no TARVEX_COMn: every port is virtual). */
struct Program {
    // Both this spirit and the main window send their commands through the same routing, so what
    // the main window does lands on the virtual brick that the window under test reads.
    RoutingSpirit spirit{&DefaultBackends::make, [](const QString &) { return QString(); }};
    test::RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0))};
    CountingBusyIndicator busy;
    // The module takes pointers to the members above it; they are declared first, so they are
    // built before it and destroyed after it.
    ModuleMain module{&spirit, &messages, &clock, &busy};

    // Main() builds the main window and runs its start-up, which sets the inputs, the power and
    // the slot that later checks expect.
    Program() { module.Main(); }
    frmMain &main() { return *module.mainWindow(); }
    // Reads a value through the spirit's Poll, the same route a program or the sensor watch takes,
    // so it shows what the brick reports rather than what a control displays.
    qint16 poll(qint16 source, qint16 number) { return spirit.Poll(source, number); }
};

// Each helper starts from a default snapshot and sets only the fields its data row is about, so
// every other field keeps its default wording.
BrickSnapshot withTasks(std::vector<RunningTask> tasks)
{
    BrickSnapshot s;
    s.runningTasks = std::move(tasks);
    return s;
}

BrickSnapshot withDisplay(int source, int number, qint16 value)
{
    BrickSnapshot s;
    s.displaySource = source;
    s.displayNumber = number;
    s.displayValue = value;
    return s;
}

BrickSnapshot withFirmware(BrickKind kind, bool installed, bool unlocked)
{
    BrickSnapshot s;
    s.kind = kind;
    s.firmwareInstalled = installed;
    s.unlocked = unlocked;
    return s;
}

} // namespace

// Drives FrmVirtualBrick both against a running Program and against a standalone brick, and checks
// the pure wording and scaling helpers it relies on: BrickMemoryModel, SoundStrip, the light
// conversions and the snapshot texts.
class tst_FrmVirtualBrick : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void followsTheBrickDrivenFromTheMainWindow();
    void sensorControlsReachPoll();
    void oneWindowPerProgram();
    void firmwareChoiceAndStoppedTask();
    void memoryModelReportsChangedRowsOnly();
    void lightLevelsReadBackExactly();
    void snapshotWording_data();
    void snapshotWording();
    void soundStripKeepsTheLastTenSeconds();

private:
    // Kept for the whole run so the settings paths set in initTestCase point at a directory that
    // still exists.
    QTemporaryDir m_settingsDir;
};

void tst_FrmVirtualBrick::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Both formats are redirected so neither the main window's start-up nor the brick window reads
    // or writes the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    // Must run before any Program is built, since the spirit creates its ports from the installed
    // backends.
    installBrickBackends();
}

void tst_FrmVirtualBrick::followsTheBrickDrivenFromTheMainWindow()
{
    Program p;
    FrmVirtualBrick window(VirtualBrickRegistry::brick(1), 1);
    QCOMPARE(window.windowTitle(), QStringLiteral("Virtual brick - COM1"));
    QCOMPARE(window.OutputIndicators[0]->state().mode, OutputMode::Float);

    // Output A switched on in the main window shows at the next look at the brick.
    QTest::mouseClick(p.main().output->CheckOutOn[0], Qt::LeftButton);
    // A window that is not shown does not poll the brick, so the indicator keeps its old state
    // until refresh() takes a new look.
    QCOMPARE(window.OutputIndicators[0]->state().mode, OutputMode::Float);
    window.refresh();
    QCOMPARE(window.OutputIndicators[0]->state().mode, OutputMode::On);
    QCOMPARE(window.OutputIndicators[0]->state().power, 3); // the main window's power at load
    QCOMPARE(window.LabelOutput[0]->text(), QStringLiteral("on, forward, power 3"));
    QCOMPARE(window.OutputIndicators[1]->state().mode, OutputMode::Float);

    // Shown, the window follows the brick on its own timer.
    window.show();
    QVERIFY(window.timerRefresh()->isActive());
    QTest::mouseClick(p.main().output->OptionRwd[0], Qt::LeftButton);
    // QTRY_ is needed here because only the window's refresh timer brings the change in.
    QTRY_VERIFY(!window.OutputIndicators[0]->state().forward);
    p.spirit.SetVar(5, codes::source::Constant, 123);
    p.spirit.SelectDisplay(codes::source::Variable, 5);
    p.spirit.PlayTone(440, 50);
    QTRY_COMPARE(window.LCDDisplay->intValue(), 123);
    QCOMPARE(window.LabelDisplay->text(), QStringLiteral("variable 5"));
    // The memory model is filled from the same snapshot, so the variable's row must agree with the
    // LCD.
    QCOMPARE(window.memoryModel()->index(BrickMemoryModel::variableRow(5), BrickMemoryModel::ValueColumn).data().toInt(),
             123);
    QVERIFY(window.LabelSound->text().endsWith(QStringLiteral("tone 440 Hz, 0.50 s")));
    QCOMPARE(window.LabelSlot->text(), QStringLiteral("3 of 5")); // start-up selects slot index 2
    QCOMPARE(window.LabelBrick->text(), QStringLiteral("RCX, on"));

    // The brick's On-Off button, which nothing else can reach.
    QTest::mouseClick(window.CommandPower, Qt::LeftButton);
    // The label only changes because the window reads the brick's new power state back, not
    // because the button writes the label.
    QCOMPARE(window.LabelBrick->text(), QStringLiteral("RCX, off"));
    QTest::mouseClick(window.CommandPower, Qt::LeftButton);
    QCOMPARE(window.LabelBrick->text(), QStringLiteral("RCX, on"));

    window.hide();
    // Hiding stops polling, so a hidden window costs nothing.
    QVERIFY(!window.timerRefresh()->isActive());
    // Outputs are switched off again so later tests that take the same registry brick do not start
    // with output A running.
    p.spirit.Off(codes::outputs::All);
}

void tst_FrmVirtualBrick::sensorControlsReachPoll()
{
    // Start-up sets input 1 to touch/boolean, 2 to light/percent, 3 to touch/boolean.
    Program p;
    FrmVirtualBrick window(VirtualBrickRegistry::brick(1), 1);
    // The controls are indexed from 0, so element 0 is input 1.
    QCOMPARE(window.LabelSensorSetup[0]->text(), QStringLiteral("touch, boolean"));
    QCOMPARE(window.LabelSensorSetup[1]->text(), QStringLiteral("light, percent"));

    QTest::mouseClick(window.CommandTouch[0], Qt::LeftButton);
    QCOMPARE(p.poll(codes::source::SensorValue, 0), 1);
    // The slider follows the touch switch because both controls feed one input.
    QCOMPARE(window.SliderLight[0]->value(), 100); // the closed switch pulls the reading down
    QTest::mouseClick(window.CommandTouch[0], Qt::LeftButton);
    QCOMPARE(p.poll(codes::source::SensorValue, 0), 0);

    window.SliderLight[1]->setValue(40);
    QCOMPARE(p.poll(codes::source::SensorValue, 1), 40);
    // The label shows the percent and the raw reading made from it by lightPercentToRaw, so the
    // two conversions must agree (see lightLevelsReadBackExactly).
    QCOMPARE(window.LabelSensorValue[1]->text(), QStringLiteral("40 (raw %1)").arg(lightPercentToRaw(40)));
    QVERIFY(!window.CommandTouch[1]->isChecked());
    window.SliderLight[1]->setValue(73);
    QCOMPARE(p.poll(codes::source::SensorValue, 1), 73);

    // Input 3's count box accepts negative values, and the poll returns them unchanged.
    window.SpinCount[2]->setValue(-250);
    QCOMPARE(p.poll(codes::source::SensorValue, 2), -250);

    // The main window's sensor watch reads the same values through its own polls.
    p.main().sensors->CheckPolling->click();
    // Input 2's field shows 73, the last slider value, not 40.
    QTRY_COMPARE(p.main().sensors->TextInput[1]->text(), QStringLiteral("73"));
    QCOMPARE(p.main().sensors->TextInput[2]->text(), QStringLiteral("-250"));

    // A program's clear of the input shows in the count box at the next look.
    p.spirit.ClearSensorValue(2);
    // The count box is only rewritten from the brick on refresh, so the clear is invisible until
    // then.
    window.refresh();
    QCOMPARE(window.SpinCount[2]->value(), 0);
}

void tst_FrmVirtualBrick::oneWindowPerProgram()
{
    QWidget owner;
    // The owner lives on the stack; the windows' lifetimes are followed through QPointer, which
    // becomes null once a window is deleted.
    QPointer<FrmVirtualBrick> first = FrmVirtualBrick::showFor(1, &owner);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->port(), 1);
    QCOMPARE(&first->brick(), &VirtualBrickRegistry::brick(1));
    // A second call for the same port returns the existing window instead of building another.
    QCOMPARE(FrmVirtualBrick::showFor(1, &owner), first.data());

    // Another port's brick replaces the window; a closed window is made afresh.
    QPointer<FrmVirtualBrick> second = FrmVirtualBrick::showFor(3, &owner);
    QVERIFY(second != first);
    QCOMPARE(second->windowTitle(), QStringLiteral("Virtual brick - COM3"));
    // The old window is deleted later, not at once, so the test waits for the pointer to become
    // null.
    QTRY_VERIFY(first.isNull());
    second->close();
    // Closing deletes the window, which is why the next call for the same port gives a new one.
    QTRY_VERIFY(second.isNull());
    QPointer<FrmVirtualBrick> third = FrmVirtualBrick::showFor(3, &owner);
    QVERIFY(third && third->isVisible());
}

void tst_FrmVirtualBrick::firmwareChoiceAndStoppedTask()
{
    VirtualBrick::Options options;
    // Manual timing means the brick's time moves only through advance(), so the task below runs
    // exactly as far as the test lets it.
    options.timing = BrickMachine::Timing::Manual;
    VirtualBrick brick(options);
    FrmVirtualBrick window(brick, 1);
    QCOMPARE(window.ComboFirmware->currentText(), QStringLiteral("3.28 (RCX 2.0)"));
    QCOMPARE(window.LabelStopped->text(), QStringLiteral("no task stopped at an unknown instruction"));

    // The user picks 3.09: the brick starts afresh with it.
    window.ComboFirmware->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which is the user's signal, so the test emits it
    // itself to act as the user's pick.
    emit window.ComboFirmware->activated(0);
    QCOMPARE(brick.firmware(), RcxFirmware::V309);
    QCOMPARE(window.LabelFirmware->text(), QStringLiteral("installed, version 3.09"));
    // 3.09 gives 32 variables against 48 on 3.28, and the model follows the brick's firmware.
    QCOMPARE(window.memoryModel()->variableCount(), 32);

    // A 2.0 instruction on 3.09 stops its task, and the window says which and where.
    brick.machine().storeChunk(false, 0, QByteArray::fromHex("1400020300" "f20008"));
    QVERIFY(brick.machine().directCommand(0x71, QByteArray(1, '\0')));
    // Advancing 20 ms lets the started task reach its instruction before the window looks.
    brick.machine().advance(std::chrono::milliseconds(20));
    window.refresh();
    QCOMPARE(window.LabelStopped->text(), QStringLiteral("task 0 stopped: unknown instruction 0xf2 at offset 5"));
    QCOMPARE(window.LabelFaults->text(), window.LabelStopped->text());

    // Back to 3.28.
    window.ComboFirmware->setCurrentIndex(1);
    emit window.ComboFirmware->activated(1);
    QCOMPARE(window.LabelFirmware->text(), QStringLiteral("installed, version 3.28"));
    QCOMPARE(window.memoryModel()->variableCount(), 48);
    // Installing firmware afresh also clears the record of a stopped task.
    QCOMPARE(window.LabelStopped->text(), QStringLiteral("no task stopped at an unknown instruction"));
}

void tst_FrmVirtualBrick::memoryModelReportsChangedRowsOnly()
{
    BrickMemoryModel model;
    // 36 rows are 32 variables plus 4 timers, the layout a default snapshot gives.
    QCOMPARE(model.rowCount(), 36);
    QCOMPARE(model.index(model.timerRow(3), BrickMemoryModel::NameColumn).data().toString(),
             QStringLiteral("Timer 3"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QVERIFY(changed.isValid());

    BrickSnapshot s;
    s.firmware = RcxFirmware::V309; // 32 variables
    model.setValues(s);
    // Values equal to what the model already holds produce no signal.
    QCOMPARE(changed.count(), 0);

    s.variables[3] = 7;
    s.variables[4] = -8;
    s.variables[31] = 1;
    s.timers[0] = 25;
    model.setValues(s);
    const auto range = [&](int i) {
        const auto args = changed.at(i);
        return qMakePair(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());
    };
    QCOMPARE(changed.count(), 2);
    QCOMPARE(range(0), qMakePair(3, 4));
    // Changed rows that touch are merged into one range: variables 3 and 4 form one, and variable
    // 31 (row 31) joins timer 0 (row 32).
    QCOMPARE(range(1), qMakePair(31, 32)); // the last variable and the first timer, side by side
    QCOMPARE(model.index(4, BrickMemoryModel::ValueColumn).data().toInt(), -8);
    QCOMPARE(model.index(model.timerRow(0), BrickMemoryModel::ValueColumn).data(Qt::ToolTipRole).toString(),
             QStringLiteral("2.5 s"));

    changed.clear();
    model.setValues(s);
    // Setting the same snapshot again emits nothing, so unchanged rows are never reported.
    QCOMPARE(changed.count(), 0);

    // The RCX 2.0 firmware has 48 variables: the timers move down.
    s.firmware = RcxFirmware::V328;
    s.variables[47] = 12;
    model.setValues(s);
    // 48 variables plus 4 timers make 52 rows, and timerRow moves with the variable count.
    QCOMPARE(model.rowCount(), 52);
    QCOMPARE(model.index(47, BrickMemoryModel::ValueColumn).data().toInt(), 12);
    QCOMPARE(model.index(model.timerRow(0), BrickMemoryModel::NameColumn).data().toString(), QStringLiteral("Timer 0"));
    QCOMPARE(model.index(model.timerRow(0), BrickMemoryModel::ValueColumn).data().toInt(), 25);
}

void tst_FrmVirtualBrick::lightLevelsReadBackExactly()
{
    // The light slider sets a reading; the percent mode must give back the slider's own value.
    for (int percent = 0; percent <= 100; ++percent) {
        const int raw = lightPercentToRaw(percent);
        QVERIFY(raw >= 0 && raw <= kRawMax);
        QCOMPARE(rawToLightPercent(raw), percent);
        // Percent is computed as (kRawMax - raw) * 100 / kRawMax with integer division, so each
        // raw value from lightPercentToRaw must land exactly on its percent after the truncation.
        QCOMPARE((kRawMax - raw) * 100 / kRawMax, percent); // the firmware's formula
    }
    // Percents outside 0..100 are clamped: below 0 gives the darkest raw value, above 100 gives 0.
    QCOMPARE(lightPercentToRaw(-5), kRawMax);
    QCOMPARE(lightPercentToRaw(250), 0);
}

void tst_FrmVirtualBrick::snapshotWording_data()
{
    // BrickSnapshot can be a column only because of the Q_DECLARE_METATYPE above.
    QTest::addColumn<BrickSnapshot>("snapshot");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no task") << BrickSnapshot{} << "tasks" << "none";
    // A task is given as {task, offset, waiting, sub}, where -1 means not in a sub.
    QTest::newRow("tasks, one in a sub, one waiting")
        << withTasks({{0, 12, false, -1}, {2, 4, false, 3}, {5, 30, true, -1}}) << "tasks"
        << "task 0 at 12; task 2 in sub 3 at 4; task 5 at 30, waiting";
    // A watch value of 905 is written as hours and minutes, 09:05.
    QTest::newRow("watch") << withDisplay(codes::source::Constant, 0, 905) << "display" << "09:05 watch";
    QTest::newRow("input") << withDisplay(codes::source::Constant, 2, 1) << "display" << "1 input 2";
    QTest::newRow("output power") << withDisplay(codes::source::Constant, 6, 7) << "display" << "7 power of output C";
    QTest::newRow("negative variable")
        << withDisplay(codes::source::Variable, 31, -32768) << "display" << "-32768 variable 31";
    BrickSnapshot off = withDisplay(codes::source::Variable, 1, 55);
    off.poweredOn = false;
    QTest::newRow("brick off") << off << "display" << " dark: the brick is off";
    QTest::newRow("RCX 2.0 firmware") << withFirmware(BrickKind::Rcx, true, true) << "firmware"
                                      << "installed, version 3.28";
    BrickSnapshot rcx1 = withFirmware(BrickKind::Rcx, true, true);
    rcx1.firmware = RcxFirmware::V309;
    QTest::newRow("RCX 1.0 firmware") << rcx1 << "firmware" << "installed, version 3.09";
    QTest::newRow("RCX without firmware")
        << withFirmware(BrickKind::Rcx, false, true) << "firmware" << "none: only the ROM answers";
    QTest::newRow("CyberMaster locked") << withFirmware(BrickKind::CyberMaster, true, false) << "firmware"
                                        << "in ROM, locked: answers only alive and its unlock";
    // The number counts milliseconds: 3723456 ms is 1 h 2 min 3.456 s, shown to tenths as
    // 1:02:03.4.
    QTest::newRow("brick time") << BrickSnapshot{} << "time 3723456" << "1:02:03.4";
    QTest::newRow("braked output") << BrickSnapshot{} << "output off" << "off (braked), reverse, power 0";
}

void tst_FrmVirtualBrick::snapshotWording()
{
    QFETCH(BrickSnapshot, snapshot);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    QString text;
    // The field names which text helper is checked; "time " carries its argument in the name
    // itself.
    if (field == QLatin1String("tasks"))
        text = tasksText(snapshot);
    else if (field == QLatin1String("display"))
        text = displayText(snapshot) + QLatin1Char(' ') + displayCaption(snapshot);
    else if (field == QLatin1String("firmware"))
        text = firmwareText(snapshot);
    else if (field.startsWith(QLatin1String("time ")))
        text = timeText(field.mid(5).toLongLong());
    else if (field == QLatin1String("output off"))
        text = outputText(OutputState{0, false, OutputMode::Off});
    QCOMPARE(text, expected);
}

void tst_FrmVirtualBrick::soundStripKeepsTheLastTenSeconds()
{
    // A record holds the time it was queued, the time it starts, a system sound number or -1 for a
    // tone, the frequency and a length in hundredths of a second.
    const SoundRecord old{0, 0, -1, 440, 50};            // ended at 0.5 s
    const SoundRecord edge{1000, 1000, -1, 880, 101};     // sounds until 2.01 s
    const SoundRecord system{11500, 11500, 3, 0, 0};
    const SoundRecord queued{11900, 12500, -1, 220, 10};  // starts after now
    const std::vector<SoundRecord> sounds{old, edge, system, queued};
    // At 12000 ms the strip covers 2000 to 12000: old ended at 500 and is dropped, edge lasts
    // until 2010 and is kept, and queued has not started.
    QCOMPARE(SoundStrip::visibleSounds(sounds, 12000), (std::vector<SoundRecord>{edge, system}));
    // At 12600 ms the strip begins at 2600, so edge (ended 2010) drops out and queued, started at
    // 12500, comes in.
    QCOMPARE(SoundStrip::visibleSounds(sounds, 12600), (std::vector<SoundRecord>{system, queued}));

    QCOMPARE(SoundStrip::pitchPosition(SoundStrip::kLowestHz), 0.0);
    QCOMPARE(SoundStrip::pitchPosition(SoundStrip::kHighestHz), 1.0);
    // Pitches below the lowest frequency are clamped to the bottom of the strip.
    QCOMPARE(SoundStrip::pitchPosition(20), 0.0);
    QCOMPARE(SoundStrip::pitchPosition(1000), 0.5); // a decade up from 100 Hz, on a two-decade scale
}

QTEST_MAIN(tst_FrmVirtualBrick)
#include "tst_frmvirtualbrick.moc"
