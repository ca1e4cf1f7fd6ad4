// The main window, the options dialog, the about box and start-up, driven through their real
// widgets against the recording control.

#include "app/frmabout.h"
#include "app/frmhelp.h"
#include "app/frmmain.h"
#include "app/frmoptions.h"
#include "app/modulemain.h"
#include "brick/backends.h"
#include "brick/trace/recordingspirit.h"
#include "link/routingspirit.h"
#include "combi/frmcombicontroller.h"
#include "download/downloadevents.h"
#include "switchboard/frmswitch.h"
#include "download/frmdownload.h"
#include "link/linksettings.h"
#include "panel/outputcontrol.h"
#include "panel/sensorwatch.h"
#include "panel/soundcontrol.h"
#include "recordingmessages.h"
#include "services/busyindicator.h"
#include "services/clock.h"
#include "services/downloadlog.h"

#include <QAction>
#include <QPointer>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

using namespace tarvex;

namespace {

/** Start-up over the recorder, with `Sending` and message boxes noted in the same journal. */
struct Program {
    RecordingSpirit spirit;
    test::RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0))};
    CountingBusyIndicator busy;
    ModuleMain module{&spirit, &messages, &clock, &busy};

    Program()
    {
        QObject::connect(&module, &ModuleMain::sendingCalled, [this](bool on) {
            spirit.note(on ? QStringLiteral("Sending(true)") : QStringLiteral("Sending(false)"));
        });
        messages.onShow = [this](const QString &text) { spirit.note(QStringLiteral("box: ") + text); };
    }
    frmMain &main() { return *module.mainWindow(); }
    frmOptions &options() { return *module.options(); }
    LinkSettings &settings() { return module.settings(); }
    QStringList take()
    {
        QStringList lines = spirit.journal();
        spirit.journal().clear();
        return lines;
    }
};

QStringList guarded(const QStringList &calls)
{
    return QStringList{"Sending(true)"} + calls + QStringList{"Sending(false)"};
}

QStringList startupJournal()
{
    QStringList expected{"BrickType = 1", "ComPort = 1", "LinkType = 0"};
    expected += guarded({"OpenLink()", "SelectProgramSlot(2)"});
    expected += guarded({"SetSensorType(0, 1)"});
    expected += guarded({"SetSensorType(1, 3)"});
    expected += guarded({"SetSensorType(2, 1)"});
    expected += guarded({"SetSensorMode(0, 1, 0)"});
    expected += guarded({"SetSensorMode(1, 4, 1)"});
    expected += guarded({"SetSensorMode(2, 1, 0)"});
    for (int n = 0; n < 3; ++n) {
        const QString out = QStringLiteral("\"%1\"").arg(n);
        expected << QStringLiteral("SetPower(%1, 2, 3)").arg(out);
        expected += guarded({QStringLiteral("SetFwd(%1)").arg(out)});
        expected += guarded({QStringLiteral("SetPower(%1, 2, 3)").arg(out), QStringLiteral("SetFwd(%1)").arg(out)});
    }
    return expected;
}

const QStringList kOptionsCloseRcx{"ComPort = 1",          "LinkType = 0",          "BrickType = 1", "OpenLink()",
                                   "SelectProgramSlot(2)", "PlaySystemSound(3)"};

QStringList placement()
{
    QSettings store(QStringLiteral("Tarvex"), QStringLiteral("Tarvex"));
    store.beginGroup(QStringLiteral("Settings"));
    QStringList values;
    for (const char *key : {"MainLeft", "MainTop", "MainWidth", "MainHeight"})
        values << store.value(QLatin1String(key)).toString();
    return values;
}

void clearPlacement()
{
    QSettings store(QStringLiteral("Tarvex"), QStringLiteral("Tarvex"));
    store.clear();
    store.sync();
}

} // namespace

class tst_FrmMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { clearPlacement(); }

    void startUp();
    void startUpWithMissingDevice();
    void outputBoxFollowsFailure();
    void closeWithStartupOptionsOpen();
    void closeMinimisedWritesNoPlacement();
    void closeWithHoldSendsNothing();
    void exitItemClosesLikeCloseBox();
    void quitDuringFirmwareAsksFirst();

    void optionsBrickTypeAndTransmission();
    void optionsCybermasterUnlocksOnClose();
    void optionsChoicesReachSettingsAtOnce();
    void optionsHoldStopsMainWindowAtOnce();
    void optionsFromMenuWhileStartupDialogOpen();
    void optionsFromMenuIsModalAndReloads();

    void outputControls_data();
    void outputControls();
    void outputControlsWhileHeld();
    void arrowButtonsFromKeyboard_data();
    void arrowButtonsFromKeyboard();
    void sliderScrollAndChange();
    void sliderKeysAndWheel_data();
    void sliderKeysAndWheel();

    void sensorChoices_data();
    void sensorChoices();
    void typedTextChoosesNothing_data();
    void typedTextChoosesNothing();
    void pollTicks();
    void inputChangeMessage();

    void systemCheck();
    void sendingTexts();
    void statusBarTwice();
    void helpAndAbout();
    void failureReportedOnceAndStatusRestored();
    void downloadWindowFromMenu();
    void combicontrollerAndSwitchboardWindows();

private:
    QTemporaryDir m_settingsDir;
};

void tst_FrmMain::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
}

void tst_FrmMain::startUp()
{
    Program p;
    p.module.Main();
    QCOMPARE(p.take(), startupJournal());
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
    QVERIFY(p.main().isVisible());
    QVERIFY(p.options().isVisible());
    QVERIFY(!p.options().isModal());
    QCOMPARE(p.module.splash(), nullptr);
    QCOMPARE(p.busy.depth(), 0);
    QCOMPARE(p.busy.started(), 1);
    QCOMPARE(p.main().loadedWindows(), (QList<QWidget *>{&p.main(), &p.options()}));
    QCOMPARE(p.main().windowTitle(), QStringLiteral("Tarvex"));
    QCOMPARE(p.settings().startDirectory, QDir::currentPath());

    // The window state the load leaves behind.
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(p.main().output->LabelSpeed[n]->text(), QStringLiteral("3"));
        QCOMPARE(p.main().output->SliderOutput[n]->value(), 3);
        QVERIFY(p.main().output->OptionFwd[n]->isChecked());
        QVERIFY(!p.main().output->OptionRwd[n]->isChecked());
        QVERIFY(!p.main().output->CheckOutOn[n]->isChecked());
        QCOMPARE(p.main().sensors->TextInput[n]->text(), QStringLiteral("-"));
    }
    QCOMPARE(p.main().sensors->ComboSensormode[1]->currentText(), QStringLiteral("pct"));
    QVERIFY(p.main().sounds->OptionSound[0]->isChecked());
    QCOMPARE(p.main().LabelTowerAlive->text(), QStringLiteral("Tower?"));
    QCOMPARE(p.main().LabelPBBattery->text(), QStringLiteral("?"));
    QVERIFY(p.main().sensors->TimerPoll->isActive());
    QVERIFY(!p.main().TimerSystemcheck->isActive());

    // The options dialog fits its contents at its font: no caption is cut, nothing lies outside.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QRect dialog = p.options().rect();
    for (QWidget *w : p.options().findChildren<QWidget *>()) {
        if (!w->isVisible() || w->parentWidget() == nullptr)
            continue;
        const QRect inDialog(w->mapTo(&p.options(), QPoint(0, 0)), w->size());
        QVERIFY2(dialog.contains(inDialog), qPrintable(w->objectName()));
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w))
            QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->objectName()));
    }
}

void tst_FrmMain::closeWithStartupOptionsOpen()
{
    Program p;
    p.module.Main();
    p.take();
    QStringList placementAtCloseLink;
    p.spirit.onCall = [&](const SpiritCall &c) {
        if (c.op == SpiritOp::CloseLink)
            placementAtCloseLink = placement();
    };
    QSignalSpy ended(&p.module, &ModuleMain::ended);
    p.main().close();
    QCOMPARE(p.take(), kOptionsCloseRcx + guarded({"CloseLink()"}));
    QVERIFY(!p.options().isVisible());
    QCOMPARE(ended.count(), 1);
    // The placement is written before the link is closed, in 1/1440 inch.
    QCOMPARE(placementAtCloseLink, (QStringList{"1830", "870", "5985", "5670"}));
}

void tst_FrmMain::closeMinimisedWritesNoPlacement()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.main().showMinimized();
    QVERIFY(p.main().isMinimized());
    p.take();
    p.main().close();
    QCOMPARE(p.take(), guarded({"CloseLink()"}));
    QCOMPARE(placement(), (QStringList{"", "", "", ""}));
}

void tst_FrmMain::closeWithHoldSendsNothing()
{
    Program p;
    p.module.Main();
    QTest::mouseClick(p.options().CheckHold, Qt::LeftButton);
    QVERIFY(p.settings().holdTransmission);
    p.take();
    p.main().close();
    // The dialog still writes the properties; nothing is opened, played or closed.
    QCOMPARE(p.take(), (QStringList{"ComPort = 1", "LinkType = 0", "BrickType = 1"}));
    QCOMPARE(placement(), (QStringList{"1830", "870", "5985", "5670"}));
    QCOMPARE(p.busy.depth(), 0);
}

void tst_FrmMain::exitItemClosesLikeCloseBox()
{
    Program p;
    p.module.Main();
    p.take();
    QSignalSpy ended(&p.module, &ModuleMain::ended);
    p.main().mnuFileExit->trigger();
    QCOMPARE(p.take(), kOptionsCloseRcx + guarded({"CloseLink()"}));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!p.main().isVisible());
    QVERIFY(p.messages.questions.isEmpty()); // nothing running: nothing asked
}

void tst_FrmMain::quitDuringFirmwareAsksFirst()
{
    Program p;
    p.module.Main();
    p.take();
    QSignalSpy ended(&p.module, &ModuleMain::ended);
    // Exit is chosen twice while the firmware goes out: No keeps the program, Yes stops the
    // download and quits.
    p.spirit.onCall = [&](const SpiritCall &call) {
        if (call.op != SpiritOp::DownloadFirmware)
            return;
        p.messages.answer = false;
        p.main().mnuFileExit->trigger();
        QVERIFY(p.main().isVisible());
        QCOMPARE(ended.count(), 0);
        p.messages.answer = true;
        p.main().mnuFileExit->trigger();
        QVERIFY(!p.main().isVisible());
    };
    QVERIFY(StartFirmwareDownload(p.module.context(), QStringLiteral("Firm0309.lgo")));
    QCOMPARE(p.messages.questions, QStringList(2, frmMain::quitDuringFirmwareText()));
    QCOMPARE(ended.count(), 1);
}

void tst_FrmMain::optionsBrickTypeAndTransmission()
{
    Program p;
    p.module.Main();
    frmOptions &o = p.options();
    // "Mindstorms" then "Radio": the user's later choice of transmission stands.
    QTest::mouseClick(o.OptionBrickType[1], Qt::LeftButton);
    QTest::mouseClick(o.OptionTransmode[2], Qt::LeftButton);
    QCOMPARE(p.settings().brickType, qint16(1));
    QCOMPARE(p.settings().linkType, qint16(2));
    QVERIFY(!o.OptionTransmode[1]->isEnabled());
    o.close();
    QCOMPARE(p.spirit.LinkType(), 2);
    // Loading the dialog again shows both choices and changes nothing.
    o.Form_Load();
    QVERIFY(o.OptionBrickType[1]->isChecked());
    QVERIFY(o.OptionTransmode[2]->isChecked());
    QCOMPARE(p.settings().linkType, qint16(2));
}

void tst_FrmMain::optionsCybermasterUnlocksOnClose()
{
    Program p;
    p.module.Main();
    p.spirit.unlockReply = QStringLiteral("Unlocked");
    QTest::mouseClick(p.options().OptionBrickType[0], Qt::LeftButton);
    QVERIFY(p.options().OptionTransmode[2]->isChecked());
    QCOMPARE(p.settings().brickType, qint16(0));
    QCOMPARE(p.settings().linkType, qint16(2));
    p.take();
    // The close box applies the settings exactly as "OK" does.
    p.options().close();
    QCOMPARE(p.take(), (QStringList{"ComPort = 1", "LinkType = 2", "BrickType = 0", "OpenLink()",
                                    "UnlockBrick(\"Are fish green at mid-day?\")", "box: Unlocked", "FinishUnlock()",
                                    "PlaySystemSound(3)"}));
    QCOMPARE(p.busy.depth(), 0);
    QCOMPARE(p.busy.started(), 2);
}

void tst_FrmMain::optionsChoicesReachSettingsAtOnce()
{
    Program p;
    p.module.Main();
    frmOptions &o = p.options();
    o.ComboComport->setCurrentIndex(2);
    emit o.ComboComport->activated(2);
    o.ComboPrognumber->setCurrentIndex(4);
    emit o.ComboPrognumber->activated(4);
    QCOMPARE(p.settings().comPort, qint16(3));
    QCOMPARE(p.settings().programSlot, qint16(4));
    // Typing into the edit field chooses nothing.
    QTest::keyClicks(o.ComboComport->lineEdit(), "9");
    QCOMPARE(p.settings().comPort, qint16(3));
    QCOMPARE(p.spirit.ComPort(), 1);
    p.take();
    QTest::mouseClick(o.CommandOk, Qt::LeftButton);
    QCOMPARE(p.take(), (QStringList{"ComPort = 3", "LinkType = 0", "BrickType = 1", "OpenLink()",
                                    "SelectProgramSlot(4)", "PlaySystemSound(3)"}));
    QVERIFY(!o.isVisible());
}

void tst_FrmMain::optionsHoldStopsMainWindowAtOnce()
{
    Program p;
    p.module.Main();
    QTest::mouseClick(p.options().CheckHold, Qt::LeftButton);
    p.take();
    QTest::mouseClick(p.main().output->CheckOutOn[2], Qt::LeftButton);
    QVERIFY(!p.main().output->CommandOutLeft[2]->isEnabled());
    QCOMPARE(p.take(), QStringList{});
    p.options().close();
    QCOMPARE(p.take(), (QStringList{"ComPort = 1", "LinkType = 0", "BrickType = 1"}));
}

void tst_FrmMain::optionsFromMenuWhileStartupDialogOpen()
{
    Program p;
    p.module.Main();
    p.take();
    p.main().mnuExtraOptions->trigger(); // must not block or fail
    QVERIFY(p.options().isVisible());
    QVERIFY(!p.options().isModal());
    QCOMPARE(p.take(), QStringList{});
    p.options().close();
    QCOMPARE(p.take(), kOptionsCloseRcx);
}

void tst_FrmMain::optionsFromMenuIsModalAndReloads()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.settings().programSlot = 0; // as the download window may have done meanwhile
    p.take();
    bool wasModal = false;
    QString shownSlot;
    QTimer::singleShot(0, [&] {
        wasModal = p.options().isModal() && p.options().parentWidget() == &p.main();
        shownSlot = p.options().ComboPrognumber->currentText();
        p.options().close();
    });
    p.main().mnuExtraOptions->trigger();
    QVERIFY(wasModal);
    QCOMPARE(shownSlot, QStringLiteral("1"));
    QCOMPARE(p.take(), (QStringList{"ComPort = 1", "LinkType = 0", "BrickType = 1", "OpenLink()",
                                    "SelectProgramSlot(0)", "PlaySystemSound(3)"}));
}

void tst_FrmMain::outputControls_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("expected");
    // Pressing and releasing "<-" on B: the option's click, the arrow's calls, the release.
    QTest::newRow("arrow left B") << "CommandOutLeft_1"
                                  << guarded({"SetRwd(\"1\")"}) + guarded({"SetRwd(\"1\")", "On(\"1\")"})
                                         + guarded({"Off(\"1\")"});
    QTest::newRow("arrow right A") << "CommandOutRight_0"
                                   << guarded({"SetFwd(\"0\")"}) + guarded({"SetFwd(\"0\")", "On(\"0\")"})
                                          + guarded({"Off(\"0\")"});
    QTest::newRow("on C") << "CheckOutOn_2" << guarded({"On(\"2\")"});
    QTest::newRow("reverse A") << "OptionRwd_0" << guarded({"SetRwd(\"0\")"});
    QTest::newRow("brake") << "CommandBrake" << guarded({"Off(\"012\")", "StopAllTasks()"});
    QTest::newRow("fast up") << "OptionSound_5" << guarded({"PlaySystemSound(5)"});
    QTest::newRow("turn off") << "CommandTurnoff" << guarded({"TurnOffBrick()"});
}

void tst_FrmMain::outputControls()
{
    QFETCH(QString, control);
    QFETCH(QStringList, expected);
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    auto *widget = p.main().findChild<QAbstractButton *>(control);
    QVERIFY2(widget, qPrintable(control));
    if (control.startsWith("CommandOut")) {
        // Any mouse button, with a shift key held, and released away from the button.
        QTest::mousePress(widget, Qt::RightButton, Qt::ShiftModifier);
        QTest::mouseRelease(widget, Qt::RightButton, {}, QPoint(-50, -50));
    } else {
        QTest::mouseClick(widget, Qt::LeftButton);
    }
    QCOMPARE(p.take(), expected);
    if (control == "CommandOutLeft_1")
        QVERIFY(p.main().output->OptionRwd[1]->isChecked());
    if (control == "CheckOutOn_2") {
        QVERIFY(!p.main().output->CommandOutLeft[2]->isEnabled());
        QVERIFY(!p.main().output->CommandOutRight[2]->isEnabled());
        QTest::mouseClick(widget, Qt::LeftButton);
        QCOMPARE(p.take(), guarded({"Off(\"2\")"}));
        QVERIFY(p.main().output->CommandOutLeft[2]->isEnabled());
    }
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
}

void tst_FrmMain::arrowButtonsFromKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("focusLeaves"); // the focus moves on instead of the key's release
    QTest::newRow("Space") << int(Qt::Key_Space) << false;
    QTest::newRow("Return") << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << false;
    QTest::newRow("Space, then Tab away") << int(Qt::Key_Space) << true;
}

void tst_FrmMain::arrowButtonsFromKeyboard()
{
    QFETCH(int, key);
    QFETCH(bool, focusLeaves);
    Program p;
    p.module.Main();
    p.options().close();
    p.main().activateWindow();
    ArrowButton *arrow = p.main().output->CommandOutRight[0];
    arrow->setFocus();
    QTRY_VERIFY(arrow->hasFocus());
    p.take();

    const auto keyEvent = [&](QEvent::Type type, bool repeat) {
        QKeyEvent e(type, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(arrow, &e);
    };
    keyEvent(QEvent::KeyPress, false);
    QVERIFY(arrow->isDown());
    // The key's repeats keep the output running without a call.
    for (int i = 0; i < 3; ++i) {
        keyEvent(QEvent::KeyRelease, true);
        keyEvent(QEvent::KeyPress, true);
    }
    QCOMPARE(p.take(), guarded({"SetFwd(\"0\")"}) + guarded({"SetFwd(\"0\")", "On(\"0\")"}));
    if (focusLeaves)
        p.main().output->CommandBrake->setFocus();
    else
        keyEvent(QEvent::KeyRelease, false);
    QTRY_VERIFY(!arrow->isDown());
    QCOMPARE(p.take(), guarded({"Off(\"0\")"}));
    // A release after the focus has gone stops nothing more.
    keyEvent(QEvent::KeyRelease, false);
    QCOMPARE(p.take(), QStringList{});
}

void tst_FrmMain::outputControlsWhileHeld()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.main().Sending(false);
    p.settings().holdTransmission = true;
    p.main().statusPanel->setText(QStringLiteral("Status"));
    p.take();
    OutputControl &out = *p.main().output;
    QTest::mousePress(out.CommandOutLeft[0], Qt::LeftButton);
    QVERIFY(out.OptionRwd[0]->isChecked()); // the window still follows the press
    QTest::mouseRelease(out.CommandOutLeft[0], Qt::LeftButton);
    QTest::mouseClick(out.CheckOutOn[1], Qt::LeftButton);
    QVERIFY(!out.CommandOutRight[1]->isEnabled());
    QTest::mouseClick(out.CommandBrake, Qt::LeftButton);
    QTest::mouseClick(p.main().sounds->OptionSound[3], Qt::LeftButton);
    out.SliderOutput[2]->setValue(6);
    QCOMPARE(p.take(), QStringList{});
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Status"));
}

void tst_FrmMain::outputBoxFollowsFailure()
{
    // A box whose call failed shows what the output does: unticked again, its arrows usable.
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    p.messages.texts.clear();
    OutputControl &out = *p.main().output;
    p.spirit.failing.insert(SpiritOp::On);
    QTest::mouseClick(out.CheckOutOn[0], Qt::LeftButton);
    QVERIFY(!out.CheckOutOn[0]->isChecked());
    QVERIFY(out.CommandOutLeft[0]->isEnabled());
    QCOMPARE(p.messages.texts.size(), 1);
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
    p.spirit.failing.remove(SpiritOp::On);
    QTest::mouseClick(out.CheckOutOn[0], Qt::LeftButton);
    QVERIFY(out.CheckOutOn[0]->isChecked());
    QVERIFY(!out.CommandOutLeft[0]->isEnabled());
    // Turning it off fails: it still runs, and the box says so.
    p.spirit.failing.insert(SpiritOp::Off);
    QTest::mouseClick(out.CheckOutOn[0], Qt::LeftButton);
    QVERIFY(out.CheckOutOn[0]->isChecked());
    QVERIFY(!out.CommandOutLeft[0]->isEnabled());
}

void tst_FrmMain::sliderScrollAndChange()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    QSlider *slider = p.main().output->SliderOutput[0];
    // A drag shows each position at once and sends the new value when it ends.
    slider->setSliderDown(true);
    slider->setSliderPosition(5);
    QCOMPARE(p.main().output->LabelSpeed[0]->text(), QStringLiteral("5"));
    slider->setSliderPosition(7);
    QCOMPARE(p.main().output->LabelSpeed[0]->text(), QStringLiteral("7"));
    QCOMPARE(p.take(), QStringList{});
    slider->setSliderDown(false);
    QCOMPARE(p.take(), QStringList{"SetPower(\"0\", 2, 7)"});
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
    // The range is 1 to 7: power 0 is never sent.
    slider->setValue(0);
    QCOMPARE(p.take(), QStringList{"SetPower(\"0\", 2, 1)"});
}

void tst_FrmMain::sliderKeysAndWheel_data()
{
    QTest::addColumn<int>("key"); // 0: the wheel
    QTest::addColumn<int>("wheel");
    QTest::addColumn<int>("power"); // from 3; the lowest power is at the top
    QTest::newRow("Up moves up") << int(Qt::Key_Up) << 0 << 2;
    QTest::newRow("Down moves down") << int(Qt::Key_Down) << 0 << 4;
    QTest::newRow("Page Up moves up") << int(Qt::Key_PageUp) << 0 << 2;
    QTest::newRow("Home to the top") << int(Qt::Key_Home) << 0 << 1;
    QTest::newRow("wheel up moves up") << 0 << 120 << 2;
    QTest::newRow("wheel down moves down") << 0 << -120 << 4;
}

void tst_FrmMain::sliderKeysAndWheel()
{
    QFETCH(int, key);
    QFETCH(int, wheel);
    QFETCH(int, power);
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    QSlider *slider = p.main().output->SliderOutput[0];
    QCOMPARE(slider->value(), 3);
    if (key) {
        QTest::keyClick(slider, Qt::Key(key));
    } else {
        const QPointF at(slider->width() / 2.0, slider->height() / 2.0);
        QWheelEvent event(at, slider->mapToGlobal(at), QPoint(), QPoint(0, wheel), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(slider, &event);
    }
    QCOMPARE(slider->value(), power);
    QCOMPARE(p.take(), QStringList{QStringLiteral("SetPower(\"0\", 2, %1)").arg(power)});
    QCOMPARE(p.main().output->LabelSpeed[0]->text(), QString::number(power));
}

void tst_FrmMain::sensorChoices_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("call");
    QTest::newRow("pct on input 3") << "ComboSensormode_2" << 4 << "SetSensorMode(2, 4, 1)";
    QTest::newRow("raw on input 3") << "ComboSensormode_2" << 0 << "SetSensorMode(2, 0, 0)";
    QTest::newRow("angles on input 1") << "ComboSensormode_0" << 7 << "SetSensorMode(0, 7, 0)";
    QTest::newRow("rotation on input 1") << "ComboSensortype_0" << 4 << "SetSensorType(0, 4)";
    QTest::newRow("none on input 2") << "ComboSensortype_1" << 0 << "SetSensorType(1, 0)";
}

void tst_FrmMain::sensorChoices()
{
    QFETCH(QString, combo);
    QFETCH(int, index);
    QFETCH(QString, call);
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    auto *box = p.main().findChild<QComboBox *>(combo);
    QVERIFY(box);
    box->setCurrentIndex(index);
    emit box->activated(index);
    QCOMPARE(p.take(), guarded({call}));
    p.settings().holdTransmission = true;
    emit box->activated(index);
    QCOMPARE(p.take(), QStringList{});
}

void tst_FrmMain::typedTextChoosesNothing_data()
{
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("leave"); // the typing ends by leaving the field, else by Return
    // Each text is an entry of its list, or the start of one that a completer would fill in.
    QTest::newRow("mode, Return") << "ComboSensormode_0" << "edges" << false;
    QTest::newRow("mode completed, Tab") << "ComboSensormode_1" << "e" << true;
    QTest::newRow("type, Return") << "ComboSensortype_2" << "rotation" << false;
    QTest::newRow("COM port, Return") << "ComboComport" << "3" << false;
    QTest::newRow("slot, Tab") << "ComboPrognumber" << "5" << true;
}

void tst_FrmMain::typedTextChoosesNothing()
{
    QFETCH(QString, combo);
    QFETCH(QString, typed);
    QFETCH(bool, leave);
    Program p;
    p.module.Main();
    p.take();
    auto *box = p.main().findChild<QComboBox *>(combo);
    if (!box)
        box = p.options().findChild<QComboBox *>(combo);
    QVERIFY(box && box->lineEdit());
    const int chosen = box->currentIndex();
    QSignalSpy activated(box, &QComboBox::activated);
    QVERIFY(activated.isValid());
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), typed);
    if (leave)
        emit box->lineEdit()->editingFinished(); // what Tab or a click elsewhere does
    else
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(activated.count(), 0);
    QCOMPARE(box->currentIndex(), chosen);
    QCOMPARE(p.settings().comPort, qint16(1));
    QCOMPARE(p.settings().programSlot, qint16(2));
    // Return may close the options dialog, which applies the unchanged settings; no sensor call.
    for (const QString &line : p.take())
        QVERIFY2(!line.startsWith("SetSensor") && line != "ComPort = 3", qPrintable(line));
}

void tst_FrmMain::startUpWithMissingDevice()
{
    // The real control on its link threads, port 1 on a tower that is not plugged in: the
    // start-up's many calls all fail, and that is said once.
    BrickBackends backends;
    const auto env = [](const QString &name) {
        return name == QLatin1String("TARVEX_COM1") ? QStringLiteral("/nonexistent/ttyUSB7") : QString();
    };
    RoutingSpirit spirit(backends.factory(), env, LinkThreading::PerPort);
    test::RecordingMessages messages;
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(10, 0, 0))};
    CountingBusyIndicator busy;
    ModuleMain module(&spirit, &messages, &clock, &busy, &backends.virtualBricks());
    module.Main();
    // Said once, in the status bar, once all the start-up's calls have been answered; no box.
    QLabel *status = module.mainWindow()->statusPanel;
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QLatin1String("/nonexistent/ttyUSB7")), 10000);
    QVERIFY2(status->text().contains(QLatin1String("does not exist")), qPrintable(status->text()));
    QCOMPARE(messages.texts, QStringList{});
    // The system check's questions that follow say nothing more either.
    module.mainWindow()->CheckSystem();
    QTest::qWait(300);
    QCOMPARE(messages.texts, QStringList{});
    QVERIFY(status->text().contains(QLatin1String("/nonexistent/ttyUSB7")));
}

void tst_FrmMain::pollTicks()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    SensorWatch &watch = *p.main().sensors;
    watch.TimerPoll_Timer();
    QCOMPARE(p.take(), QStringList{}); // "Polling" is unchecked at start
    QTest::mouseClick(watch.CheckPolling, Qt::LeftButton);
    p.spirit.pollAnswers << 1 << -300 << 32767;
    watch.TimerPoll_Timer();
    QCOMPARE(p.take(), (QStringList{"Poll(9, 0)", "Poll(9, 1)", "Poll(9, 2)"}));
    QCOMPARE(watch.TextInput[0]->text(), QStringLiteral("1"));
    QCOMPARE(watch.TextInput[1]->text(), QStringLiteral("-300"));
    QCOMPARE(watch.TextInput[2]->text(), QStringLiteral("32767"));
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
    p.settings().holdTransmission = true;
    watch.TimerPoll_Timer();
    QCOMPARE(p.take(), QStringList{});
    QCOMPARE(watch.TextInput[1]->text(), QStringLiteral("-300"));
    QVERIFY(watch.TimerPoll->isActive());
    QCOMPARE(watch.TimerPoll->interval(), 100);
    // Polls that fail leave no number behind: the values are stale, not 0, until read again.
    p.settings().holdTransmission = false;
    p.spirit.failing.insert(SpiritOp::Poll);
    QSignalSpy read(&watch, &SensorWatch::valueRead);
    watch.TimerPoll_Timer();
    for (int n = 0; n < 3; ++n)
        QCOMPARE(watch.TextInput[n]->text(), QStringLiteral("?"));
    QVERIFY(!watch.TextInput[0]->toolTip().isEmpty());
    QCOMPARE(read.count(), 0);
    // Said once in the status bar, where the system check's findings follow, and no box.
    QVERIFY(p.main().statusPanel->text().startsWith(QStringLiteral("The sensors cannot be read: ")));
    QVERIFY(p.take().contains(QStringLiteral("IsTowerAlive()")));
    watch.TimerPoll_Timer();
    QCOMPARE(p.take(), (QStringList{"Poll(9, 0)", "Poll(9, 1)", "Poll(9, 2)"})); // no second system check
    QVERIFY(p.messages.texts.isEmpty());
    p.spirit.failing.remove(SpiritOp::Poll);
    p.spirit.pollAnswers << 0 << 5 << 1;
    watch.TimerPoll_Timer();
    QCOMPARE(watch.TextInput[0]->text(), QStringLiteral("0"));
    QCOMPARE(watch.TextInput[1]->text(), QStringLiteral("5"));
    QVERIFY(watch.TextInput[0]->toolTip().isEmpty());
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
}

void tst_FrmMain::inputChangeMessage()
{
    Program p;
    p.module.Main();
    emit p.spirit.inputChange(0, 100);
    emit p.spirit.inputChange(2, 1);
    QCOMPARE(p.messages.texts, (QStringList{"Input change 0100", "Input change 21"}));
}

void tst_FrmMain::systemCheck()
{
    Program p;
    p.module.Main();
    p.options().close();
    p.take();
    frmMain &m = p.main();
    QTest::mouseClick(m.CheckSystemcheck, Qt::LeftButton);
    QVERIFY(m.TimerSystemcheck->isActive());
    QCOMPARE(m.TimerSystemcheck->interval(), 1000);
    QCOMPARE(m.LabelTowerAlive->text(), QStringLiteral("Tower?")); // nothing until the first tick
    p.spirit.aliveAnswers[SpiritOp::IsBrickAlive] << false;
    m.TimerSystemcheck_Timer();
    QCOMPARE(p.take(), (QStringList{"IsTowerAlive()", "IsBrickAlive()", "IsTowerConnected()"}));
    QCOMPARE(m.LabelTowerAlive->text(), QStringLiteral("Tower alive"));
    QCOMPARE(m.LabelPBrickAlive->text(), QStringLiteral("PBrick lost!"));
    QCOMPARE(m.Connected->text(), QStringLiteral("Tower connected"));
    QCOMPARE(m.statusPanel->text(), QStringLiteral("Idle"));
    p.spirit.aliveAnswers[SpiritOp::IsTowerAlive] << false;
    p.spirit.aliveAnswers[SpiritOp::IsTowerConnected] << false;
    m.TimerSystemcheck_Timer();
    QCOMPARE(m.LabelTowerAlive->text(), QStringLiteral("Tower down!"));
    QCOMPARE(m.LabelPBrickAlive->text(), QStringLiteral("PBrick responds"));
    QCOMPARE(m.Connected->text(), QStringLiteral("Tower not connected!"));
    p.take();
    p.settings().holdTransmission = true;
    m.TimerSystemcheck_Timer();
    QCOMPARE(p.take(), QStringList{});
    QTest::mouseClick(m.CheckSystemcheck, Qt::LeftButton);
    QVERIFY(!m.TimerSystemcheck->isActive());
    QCOMPARE(m.Connected->text(), QStringLiteral("Tower not connected!"));
}

void tst_FrmMain::sendingTexts()
{
    Program p;
    p.module.Main();
    QMetaObject::invokeMethod(&p.main(), [&] { p.main().Sending(bool(-1)); });
    QCoreApplication::processEvents();
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Sending"));
    p.main().Sending(false);
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
}

void tst_FrmMain::statusBarTwice()
{
    Program p;
    p.module.Main();
    const QSize size = p.main().size();
    // The controls stay where they are: a hidden bar leaves an empty strip.
    const auto places = [&p] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> rects;
        for (QWidget *w : {static_cast<QWidget *>(p.main().CommandTurnoff),
                           static_cast<QWidget *>(p.main().output->CommandBrake)})
            rects << QRect(w->mapTo(&p.main(), QPoint(0, 0)), w->size());
        return rects;
    };
    const QList<QRect> before = places();
    p.main().mnuViewStatusBar->trigger();
    QVERIFY(!p.main().sbStatusBar->isVisible());
    QVERIFY(!p.main().mnuViewStatusBar->isChecked());
    QCOMPARE(p.main().size(), size);
    QCOMPARE(places(), before);
    p.main().mnuViewStatusBar->trigger();
    QVERIFY(p.main().sbStatusBar->isVisible());
    QVERIFY(p.main().mnuViewStatusBar->isChecked());
    QCOMPARE(places(), before);
    QCOMPARE(p.main().datePanel->text(), QLocale().toString(QDate(2026, 12, 13), QLocale::ShortFormat));
}

void tst_FrmMain::helpAndAbout()
{
    Program p;
    p.module.Main();
    // Contents opens the manual at its top; Search the same window, ready to find.
    p.main().mnuHelpContents->trigger();
    FrmHelp *help = p.main().help();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QVERIFY(help->TextManual->toPlainText().startsWith(QStringLiteral("Tarvex help")));
    QVERIFY(help->TextManual->toPlainText().contains(QStringLiteral("Hold all transmission")));
    p.main().mnuHelpSearch->trigger();
    QCOMPARE(p.main().help(), help);
    QVERIFY(p.messages.texts.isEmpty());
    // Found, found again from the top, and not found.
    QVERIFY(help->findNext(QStringLiteral("beginoftask")));
    const auto at = [help] { return help->TextManual->textCursor().position(); };
    const int first = at();
    int steps = 0;
    do {
        QVERIFY(help->findNext(QStringLiteral("beginoftask")));
    } while (at() != first && ++steps < 50);
    QCOMPARE(at(), first); // past the last place it starts from the top again
    QVERIFY(steps > 0);
    QVERIFY(!help->findNext(QStringLiteral("no such words here")));
    QCOMPARE(help->LabelFound->text(), QStringLiteral("Not found"));
    QCOMPARE(help->TextManual->textCursor().position(), first);
    // Each entry of the contents leads to its heading.
    const QString manual = FrmHelp::manualText();
    static const QRegularExpression link(QStringLiteral("\\]\\(#([a-z-]+)\\)"));
    int links = 0;
    for (auto it = link.globalMatch(manual); it.hasNext(); ++links)
        QVERIFY2(help->showSection(it.next().captured(1)), qPrintable(manual));
    QVERIFY(links >= 5);
    QVERIFY(!help->showSection(QStringLiteral("no-such-heading")));

    p.take();
    QString version, title;
    QTimer::singleShot(0, [&] {
        frmAbout *about = p.module.about();
        version = about->lblVersion->text();
        title = about->lblTitle->text();
        QTest::mouseClick(about->CommandAboutOCX, Qt::LeftButton);
        QTest::keyClick(about, Qt::Key_Escape);
    });
    p.main().mnuHelpAbout->trigger();
    QCOMPARE(version, QStringLiteral("Version 1.0.2"));
    QCOMPARE(title, QStringLiteral("Tarvex"));
    QCOMPARE(p.module.about()->windowTitle(), QStringLiteral("About Tarvextest"));
    QCOMPARE(p.take(), QStringList{"AboutBox()"});
    QVERIFY(!p.module.about()->isVisible());
}

void tst_FrmMain::failureReportedOnceAndStatusRestored()
{
    Program p;
    p.spirit.failing = {SpiritOp::OpenLink, SpiritOp::SelectProgramSlot, SpiritOp::SetSensorType};
    p.spirit.aliveAnswers[SpiritOp::IsTowerAlive] << false;
    p.spirit.aliveAnswers[SpiritOp::IsTowerConnected] << false;
    p.module.Main();
    // At start-up no box holds the splash: the status bar and the system check tell it.
    QCOMPARE(p.messages.texts, QStringList{});
    QVERIFY2(p.main().statusPanel->text().contains("OpenLink"), qPrintable(p.main().statusPanel->text()));
    QCOMPARE(p.main().statusPanel->toolTip(), p.main().statusPanel->text());
    QCOMPARE(p.main().LabelTowerAlive->text(), QStringLiteral("Tower down!"));
    QCOMPARE(p.main().Connected->text(), QStringLiteral("Tower not connected!"));
    QCOMPARE(p.busy.depth(), 0);
    QVERIFY(p.main().isVisible());

    // Later, one box for a burst of failures; the next call clears the start-up report.
    p.options().close();
    QCOMPARE(p.messages.texts.size(), 1);
    QVERIFY(p.messages.texts[0].contains("OpenLink"));
    QTest::mouseClick(p.main().CommandTurnoff, Qt::LeftButton);
    QCOMPARE(p.main().statusPanel->text(), QStringLiteral("Idle"));
    QCOMPARE(p.main().statusPanel->toolTip(), QString());
}

void tst_FrmMain::downloadWindowFromMenu()
{
    Program p;
    p.module.Main();
    p.options().close();
    QVERIFY(p.main().mnuFileDownload->isEnabled());
    p.take();
    QString logText;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        auto *window = qobject_cast<FrmDownload *>(QApplication::activeModalWidget());
        QVERIFY(window);
        modal = window->isModal() && window->parentWidget() == &p.main();
        QCOMPARE(p.module.context().downloadLog, window->log());
        // The control's events reach the open window's log.
        emit p.spirit.DownloadDone(0, 3);
        logText = window->log()->text();
        window->close();
    });
    p.main().mnuFileDownload->trigger();
    QVERIFY(modal);
    QVERIFY2(logText.endsWith(" Task 3: Download done. No error"), qPrintable(logText));
    QCOMPARE(p.module.context().downloadLog, nullptr);
    // With no window open the line goes nowhere, and nothing fails.
    emit p.spirit.DownloadDone(0, 4);
}

void tst_FrmMain::combicontrollerAndSwitchboardWindows()
{
    Program p;
    p.module.Main();
    frmMain &m = p.main();
    m.mnuViewCombicontroller->trigger();
    QPointer<FrmCombicontroller> combi = p.module.combicontroller();
    QVERIFY(combi && combi->isVisible());
    m.mnuViewCombicontroller->trigger(); // the same window again
    QCOMPARE(p.module.combicontroller(), combi.data());
    m.mnuExtraSwitchboard->trigger();
    m.mnuExtraSwitchboard->trigger(); // a second switchboard beside the first
    const QList<QWidget *> loaded = m.loadedWindows();
    QCOMPARE(loaded.size(), 5);
    QCOMPARE(loaded.mid(0, 3), (QList<QWidget *>{&m, &p.options(), combi.data()}));
    QVERIFY(qobject_cast<FrmSwitch *>(loaded[3]) && qobject_cast<FrmSwitch *>(loaded[4]));
    QPointer<QWidget> first = loaded[3], second = loaded[4];

    // Closed and opened again, the combicontroller starts afresh.
    combi->close();
    QTRY_VERIFY(combi.isNull());
    m.mnuViewCombicontroller->trigger();
    QVERIFY(p.module.combicontroller());
    QCOMPARE(m.loadedWindows().last(), p.module.combicontroller());

    // Closing the main window unloads every other window; the options dialog applies its settings.
    p.take();
    m.close();
    QVERIFY(!p.options().isVisible());
    QTRY_VERIFY(first.isNull() && second.isNull());
    QCOMPARE(p.take().mid(0, 6), kOptionsCloseRcx);
}

QTEST_MAIN(tst_FrmMain)
#include "tst_frmmain.moc"
