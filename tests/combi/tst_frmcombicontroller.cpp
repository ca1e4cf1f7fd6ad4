/*
 * Drives a FrmCombicontroller window through a recorded context and checks what it sends, the
 * controller's state and which widgets are shown. Each test builds a Fixture and a window and
 * zeroes the release settle time. Where events matter, it shows the window and waits until it is
 * exposed before sending keys or clicks. Sends are checked by comparing the spirit's journal with
 * lists built from actionLines, kOff and kGuardedOff. Widgets are found by object name through
 * child. Key sequences are written as short step codes in keys_data and played back by keys, and
 * settings files go into the fixture's temporary folder.
 */
#include "combi/frmcombicontroller.h"
#include "combi/settingsfile.h"

#include "recordedcontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvex;

namespace {

/** The program's context around a recording control, with a folder for the settings file. */
struct Fixture : test::RecordedContext {
    // Folder handed to setSettingsFolder in saveResetLoad; QTemporaryDir removes it when the
    // fixture is destroyed.
    QTemporaryDir dir;
};

// Expected journal of one action when every entry keeps the default forward direction and power 5:
// for each output 0, 1 and 2 a SetPower and then a SetFwd, and last an On naming the outputs
// switched on. For example, actionLines("0") ends with On("0") and actionLines("") ends with
// On("").
QStringList actionLines(const QString &switchedOn)
{
    return {R"(SetPower("0", 2, 5))", R"(SetFwd("0"))", R"(SetPower("1", 2, 5))", R"(SetFwd("1"))",
            R"(SetPower("2", 2, 5))", R"(SetFwd("2"))", QStringLiteral("On(\"%1\")").arg(switchedOn)};
}

const QStringList kFront = actionLines("0"); // the key test's table: Front switches A on
const QStringList kLeft = actionLines("2");  // and Left switches C on
// What keypad 5 sends in continuous mode: all three outputs switched off, with no Sending wrapper
// around it.
const QStringList kOff{R"(Off("012"))"};
// What a release sends outside continuous mode: the same off command, placed between Sending(true)
// and Sending(false).
const QStringList kGuardedOff{"Sending(true)", R"(Off("012"))", "Sending(false)"};

// Finds a descendant widget by object name and aborts the whole run with qFatal when it is
// missing, so a renamed widget fails loudly instead of being used as a null pointer.
template <typename T>
T *child(QWidget &w, const QString &name)
{
    auto *c = w.findChild<T *>(name);
    if (!c)
        qFatal("no child %s", qPrintable(name));
    return c;
}

} // namespace

class tst_FrmCombicontroller : public QObject {
    Q_OBJECT
private slots:
    void load();
    void keys_data();
    void keys();
    void focusedControlStillGetsTheKey();
    void goButtons_data();
    void goButtons();
    void tabsShowTheirPages_data();
    void tabsShowTheirPages();
    void editing();
    void saveResetLoad();
};

// Checks the state straight after construction, without showing the window: lastKey 0, slot 1, tab
// 1 (counted from 1), the default table, eight slot choices, and Go captions in action order Left,
// Front, Right, Back, 1, 2.
void tst_FrmCombicontroller::load()
{
    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    QCOMPARE(w.windowTitle(), QStringLiteral("Combicontroller"));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.controller().lastKey(), qint16(0));
    QCOMPARE(w.controller().settingSlot(), qint16(1));
    QCOMPARE(w.controller().currentTab(), qint16(1));
    QVERIFY(w.controller().actionSettings() == defaultActionSettings());
    QCOMPARE(child<QComboBox>(w, "ComboSettingSlot")->count(), 8);
    QCOMPARE(child<QComboBox>(w, "ComboSettingSlot")->currentText(), QStringLiteral("1"));
    // Entry 17 is row C of Action 2, and it shows the default power 5.
    QCOMPARE(child<QLabel>(w, "LabelPower_17")->text(), QStringLiteral("5"));
    QVERIFY(!child<QCheckBox>(w, "CheckContinuous")->isChecked());
    const QStringList captions{"Left", "Front", "Right", "Back", "1", "2"};
    for (int k = 0; k < 6; ++k)
        QCOMPARE(child<QPushButton>(w, QStringLiteral("CommandGo_%1").arg(k))->text(), captions[k]);
    QVERIFY(f.spirit.journal().isEmpty()); // the load sends nothing
}

void tst_FrmCombicontroller::keys_data()
{
    // Steps: "P8"/"R8" keypad 8 down/up (Num Lock on), "p8"/"r8" auto-repeated down/up,
    // "x8" a release and a press at the same moment (how some X servers repeat a held key),
    // "y8" a release and a press 50 ms apart with no event served in between, "PA"/"RA" letter
    // A, "PU" keypad 8 with Num Lock off (an arrow key), "C" continuous mode on, "H"
    // transmission held.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("trace");
    // Expected lastKey values are the codes combiKeyCode gives in tst_performaction: 104 for
    // keypad 8, 101 for keypad 5, 100 for keypad 4, 96 for keypad 0 and 38 for Up. After a release
    // outside continuous mode, lastKey reads 101, while a press that comes after the release
    // leaves its own code.
    QTest::addColumn<int>("lastKey");

    // Only the first press of a held key runs the action. Later presses with no release in between
    // send nothing, and the single release sends the guarded off.
    QTest::newRow("held key sends once, release stops")
        << QStringList{"P8", "P8", "P8", "R8"} << kFront + kGuardedOff << 101;
    QTest::newRow("auto-repeat changes nothing")
        << QStringList{"P8", "r8", "p8", "r8", "p8", "R8"} << kFront + kGuardedOff << 101;
    QTest::newRow("repeat as release and press at one moment")
        << QStringList{"P8", "x8", "x8", "x8", "R8"} << kFront + kGuardedOff << 101;
    // y8 puts 50 ms between the release and the press, so the pair counts as a release followed by
    // a new press: off, then Front again, and lastKey ends on keypad 8's 104.
    QTest::newRow("quick second press is a new press")
        << QStringList{"P8", "y8"} << kFront + kGuardedOff + kFront << 104;
    QTest::newRow("keypad 5 after a release does nothing")
        << QStringList{"P8", "R8", "P5"} << kFront + kGuardedOff << 101;
    QTest::newRow("same key again sends again")
        << QStringList{"P8", "R8", "P8"} << kFront + kGuardedOff + kFront << 104;
    // In continuous mode the release of 8 sends nothing. Keypad 5 then sends the unguarded kOff,
    // and lastKey ends on 96, keypad 0's code.
    QTest::newRow("continuous: release sends nothing, keypad 5 stops")
        << QStringList{"C", "P8", "R8", "P5", "R5"} << kFront + kOff << 96;
    // Keypad 4 runs Left while 8 is still down, and each of the two releases then sends its own
    // guarded off.
    QTest::newRow("keypad 4 while 8 is held")
        << QStringList{"P8", "P4", "R4", "R8"} << kFront + kLeft + kGuardedOff + kGuardedOff << 101;
    QTest::newRow("release of a letter stops") << QStringList{"PA", "RA"} << kGuardedOff << 101;
    // With Num Lock off, keypad 8 arrives as Key_Up with code 38, which runs no action.
    QTest::newRow("Num Lock off only sets lastKey") << QStringList{"PU"} << QStringList{} << 38;
    // Held transmission suppresses every send, yet lastKey still follows the keys: 100 from the
    // last press, keypad 4.
    QTest::newRow("held transmission: neither keys nor releases send")
        << QStringList{"H", "P8", "R8", "P4"} << QStringList{} << 100;
    // Here lastKey is 101 from the keypad 5 press, and even that key sends no off.
    QTest::newRow("held transmission, continuous: nor keypad 5")
        << QStringList{"H", "C", "P8", "R8", "P5"} << QStringList{} << 101;
}

// Plays every step against the shown window, then compares the whole journal and the final
// lastKey.
void tst_FrmCombicontroller::keys()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, trace);
    QFETCH(int, lastKey);

    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    // entryIndex(0, Front) is 3 and entryIndex(2, Left) is 2, by output + 3 × action.
    w.controller().setIsOn(entryIndex(0, action::Front), true);
    w.controller().setIsOn(entryIndex(2, action::Left), true);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The focus sits on a Go button, which takes keys of its own.
    auto *focus = child<QPushButton>(w, "CommandGo_1");
    focus->setFocus();
    // Presses and releases sent through QTest go to the window handle, so Qt routes them to the
    // focused Go button the way platform key events are routed.
    QWindow *window = w.windowHandle();
    // Starting time for the hand-made timestamps of x and y steps; each such step adds 1000 ms, so
    // two pairs never share a time.
    quint64 timestamp = 1'000'000;

    for (const QString &step : steps) {
        const QChar kind = step[0];
        const QChar key = step.size() > 1 ? step[1] : QChar();
        // Letter A and Up are the only keys that are not digits; every other key character is a
        // digit mapped onto Key_0 to Key_9. C and H steps carry no key, and what is computed for
        // them here is not used.
        const Qt::Key qtKey = key == u'A' ? Qt::Key_A : key == u'U' ? Qt::Key_Up : Qt::Key(Qt::Key_0 + key.digitValue());
        const Qt::KeyboardModifiers mods = key == u'A' ? Qt::NoModifier : Qt::KeypadModifier;
        if (kind == u'C') {
            QTest::mouseClick(child<QCheckBox>(w, "CheckContinuous"), Qt::LeftButton);
            QVERIFY(w.controller().continuousMode());
            // Clicking the check box can move the focus to it, so the focus is put back on the Go
            // button before the next key.
            focus->setFocus();
        } else if (kind == u'H') {
            f.settings.holdTransmission = true;
        } else if (kind == u'P') {
            QTest::keyPress(window, qtKey, mods);
        } else if (kind == u'R') {
            QTest::keyRelease(window, qtKey, mods);
        } else if (kind == u'p' || kind == u'r') {
            // Auto-repeat events are built with the autorepeat flag set and sent straight to the
            // focused button, without passing through the window.
            QKeyEvent repeat(kind == u'p' ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, mods, key, true);
            QApplication::sendEvent(focus, &repeat);
        } else if (kind == u'x' || kind == u'y') {
            timestamp += 1000;
            QKeyEvent up(QEvent::KeyRelease, qtKey, mods, key);
            up.setTimestamp(timestamp);
            QKeyEvent down(QEvent::KeyPress, qtKey, mods, key);
            // x gives both events the same timestamp, and y puts the press 50 ms after the
            // release; the rows show the first pair counting as a repeat and the second as a new
            // press.
            down.setTimestamp(kind == u'x' ? timestamp : timestamp + 50);
            QApplication::sendEvent(focus, &up);
            QApplication::sendEvent(focus, &down);
            // Lets the window act on the release, which it does only once the queued events have
            // been seen.
            QCoreApplication::processEvents();
        }
    }
    QCOMPARE(f.spirit.journal(), trace);
    QCOMPARE(int(w.controller().lastKey()), lastKey);
}

void tst_FrmCombicontroller::focusedControlStillGetsTheKey()
{
    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tabs = child<QTabBar>(w, "TabStripCombi");
    tabs->setCurrentIndex(7); // "Save"
    // The Save tab is shown first so that the slot list is visible and can take the focus.
    auto *slotList = child<QComboBox>(w, "ComboSettingSlot");
    slotList->setFocus();
    QCOMPARE(w.focusWidget(), slotList);

    // The window acts on keypad 8, and the list still receives it and chooses item "8".
    QTest::keyPress(w.windowHandle(), Qt::Key_8, Qt::KeypadModifier);
    // The window runs the Front action with the default table, so no output is switched on. No
    // release was sent, so no off follows.
    QCOMPARE(f.spirit.journal(), actionLines(""));
    QCOMPARE(slotList->currentText(), QStringLiteral("8"));
    // Choosing item 8 in the list also moves the controller's slot.
    QCOMPARE(w.controller().settingSlot(), qint16(8));
}

void tst_FrmCombicontroller::goButtons_data()
{
    QTest::addColumn<bool>("hold");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QStringList>("trace");

    // A Go button places its action between Sending(true) and Sending(false), which the key
    // presses in keys do not. With the default table, no output is switched on.
    const QStringList sent = QStringList{"Sending(true)"} + actionLines("") + QStringList{"Sending(false)"};
    QTest::newRow("press and release") << false << false << Qt::LeftButton << sent + kGuardedOff;
    // The right mouse button operates a Go button just as the left one does.
    QTest::newRow("right button") << false << false << Qt::RightButton << sent + kGuardedOff;
    // In continuous mode the release of the button sends no off.
    QTest::newRow("continuous: outputs keep running") << false << true << Qt::LeftButton << sent;
    QTest::newRow("held transmission sends nothing") << true << false << Qt::LeftButton << QStringList{};
}

void tst_FrmCombicontroller::goButtons()
{
    QFETCH(bool, hold);
    QFETCH(bool, continuous);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QStringList, trace);

    Fixture f;
    f.settings.holdTransmission = hold;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (continuous)
        QTest::mouseClick(child<QCheckBox>(w, "CheckContinuous"), Qt::LeftButton);
    // CommandGo_3 is Back; with the default table, every action gives the same seven calls.
    auto *back = child<QPushButton>(w, "CommandGo_3");
    // Press and release are sent separately, and the trace shows the action first and then the off
    // from the release.
    QTest::mousePress(back, button);
    QTest::mouseRelease(back, button);
    QCOMPARE(f.spirit.journal(), trace);
}

void tst_FrmCombicontroller::tabsShowTheirPages_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Controls") << 0 << "FrameControls" << "Controls";
    QTest::newRow("Left") << 1 << "FrameSettings_0" << "Left";
    // Tabs run Left, Right, Front, but pages are numbered by action, so tab 2 shows
    // FrameSettings_2 and tab 3 shows FrameSettings_1.
    QTest::newRow("Right") << 2 << "FrameSettings_2" << "Right";
    QTest::newRow("Front") << 3 << "FrameSettings_1" << "Front";
    QTest::newRow("Back") << 4 << "FrameSettings_3" << "Back";
    QTest::newRow("Action 1") << 5 << "FrameSettings_4" << "Action 1";
    QTest::newRow("Action 2") << 6 << "FrameSettings_5" << "Action 2";
    // Save is the only tab whose tab text is shorter than its page title.
    QTest::newRow("Save") << 7 << "FrameSave" << "Save / load setting";
}

void tst_FrmCombicontroller::tabsShowTheirPages()
{
    QFETCH(int, tab);
    QFETCH(QString, page);
    QFETCH(QString, caption);

    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tabs = child<QTabBar>(w, "TabStripCombi");
    // Starting from a different tab makes setCurrentIndex(tab) a real change, so the tab bar
    // signals it even for tab 0.
    tabs->setCurrentIndex(tab == 0 ? 7 : 0); // start from another tab
    tabs->setCurrentIndex(tab);
    // currentTab counts from 1, so tab 0 reads 1.
    QCOMPARE(w.controller().currentTab(), qint16(tab + 1));
    const QStringList pages{"FrameControls", "FrameSettings_0", "FrameSettings_1", "FrameSettings_2",
                            "FrameSettings_3", "FrameSettings_4", "FrameSettings_5", "FrameSave"};
    for (const QString &name : pages)
        QCOMPARE(child<QGroupBox>(w, name)->isVisible(), name == page);
    QCOMPARE(child<QGroupBox>(w, page)->title(), caption);
    QCOMPARE(tabs->tabText(tab), caption == "Save / load setting" ? QStringLiteral("Save") : caption);
    // The hint frame stays visible whichever tab is chosen.
    QVERIFY(child<QGroupBox>(w, "FrameHint")->isVisible());
}

void tst_FrmCombicontroller::editing()
{
    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    child<QTabBar>(w, "TabStripCombi")->setCurrentIndex(4); // "Back"

    // Row B of "Back" is entry 10.
    QTest::mouseClick(child<QCheckBox>(w, "CheckIsOn_10"), Qt::LeftButton);
    // A checked box stores -1 and an unchecked one stores 0.
    QCOMPARE(w.controller().actionSettings()[10].isOn, qint16(-1));
    QTest::mouseClick(child<QCheckBox>(w, "CheckIsOn_10"), Qt::LeftButton);
    QCOMPARE(w.controller().actionSettings()[10].isOn, qint16(0));

    // Reverse in row C of "Action 2" is entry 17.
    child<QTabBar>(w, "TabStripCombi")->setCurrentIndex(6);
    QTest::mouseClick(child<QRadioButton>(w, "OptionRwd_17"), Qt::LeftButton);
    // In the forward field, reverse stores 0 and forward stores -1.
    QCOMPARE(w.controller().actionSettings()[17].forward, qint16(0));
    QTest::mouseClick(child<QRadioButton>(w, "OptionFwd_17"), Qt::LeftButton);
    QCOMPARE(w.controller().actionSettings()[17].forward, qint16(-1));
    // The pairs are independent: entry 16 is still forward.
    QVERIFY(child<QRadioButton>(w, "OptionFwd_16")->isChecked());

    // Dragging changes the label at once and the table when the slider settles.
    auto *slider = child<QSlider>(w, "SliderPower_15");
    // While the slider is down, moves update only the label. The table keeps 5 until
    // setSliderDown(false) ends the drag.
    slider->setSliderDown(true);
    slider->setSliderPosition(2);
    QCOMPARE(child<QLabel>(w, "LabelPower_15")->text(), QStringLiteral("2"));
    QCOMPARE(w.controller().actionSettings()[15].power, qint16(5));
    slider->setSliderDown(false);
    QCOMPARE(w.controller().actionSettings()[15].power, qint16(2));

    // The keyboard moves it too, within 1 to 7.
    slider->setFocus();
    // Home moves the slider to its minimum, 1.
    QTest::keyClick(slider, Qt::Key_Home);
    QCoreApplication::processEvents(); // a release is acted on once the queued events are seen
    QCOMPARE(w.controller().actionSettings()[15].power, qint16(1));
    QCOMPARE(child<QLabel>(w, "LabelPower_15")->text(), QStringLiteral("1"));
    // Releasing that key, like any key, runs the release.
    QCOMPARE(f.spirit.journal(), kGuardedOff);
}

void tst_FrmCombicontroller::saveResetLoad()
{
    Fixture f;
    FrmCombicontroller w(f.ctx);
    w.setReleaseSettleTime(std::chrono::milliseconds(0));
    w.setSettingsFolder(f.dir.path());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    child<QTabBar>(w, "TabStripCombi")->setCurrentIndex(7);
    auto *slotList = child<QComboBox>(w, "ComboSettingSlot");
    auto *save = child<QPushButton>(w, "CommandSave");
    auto *load = child<QPushButton>(w, "CommandLoad");

    // Entry 4 is row B of Front (1 + 3 × 1). It is edited through the widgets' setters rather than
    // clicks, and the empty journal at the end shows nothing was sent.
    child<QCheckBox>(w, "CheckIsOn_4")->setChecked(true);
    child<QRadioButton>(w, "OptionRwd_4")->setChecked(true);
    child<QSlider>(w, "SliderPower_4")->setValue(7);
    const ActionSettings edited = w.controller().actionSettings();

    slotList->setCurrentIndex(2); // slot 3
    QTest::mouseClick(save, Qt::LeftButton);
    // Slot 3 is the third 108-byte record, so saving it to a fresh folder writes 3 × 108 = 324
    // bytes.
    QCOMPARE(QFile(f.dir.filePath("settings")).size(), 324);

    QTest::mouseClick(child<QPushButton>(w, "CommandDefault"), Qt::LeftButton);
    // Default resets both the table and the widgets bound to entry 4.
    QVERIFY(w.controller().actionSettings() == defaultActionSettings());
    QVERIFY(!child<QCheckBox>(w, "CheckIsOn_4")->isChecked());
    QCOMPARE(child<QLabel>(w, "LabelPower_4")->text(), QStringLiteral("5"));

    QTest::mouseClick(load, Qt::LeftButton);
    // Loading slot 3 restores the table and every widget of entry 4, the label included.
    QVERIFY(w.controller().actionSettings() == edited);
    QVERIFY(child<QCheckBox>(w, "CheckIsOn_4")->isChecked());
    QVERIFY(child<QRadioButton>(w, "OptionRwd_4")->isChecked());
    QCOMPARE(child<QSlider>(w, "SliderPower_4")->value(), 7);
    QCOMPARE(child<QLabel>(w, "LabelPower_4")->text(), QStringLiteral("7"));

    // Slot 1 was never written: nothing changes and the user is told.
    slotList->setCurrentIndex(0);
    QTest::mouseClick(child<QPushButton>(w, "CommandDefault"), Qt::LeftButton);
    QTest::mouseClick(load, Qt::LeftButton);
    // The failed load keeps the defaults set just before it.
    QVERIFY(w.controller().actionSettings() == defaultActionSettings());
    QCOMPARE(f.messages.texts,
             QStringList{"Setting slot 1 holds no saved setting."});
    QVERIFY(f.spirit.journal().isEmpty());
}

QTEST_MAIN(tst_FrmCombicontroller)
#include "tst_frmcombicontroller.moc"
