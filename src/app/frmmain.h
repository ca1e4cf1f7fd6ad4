#pragma once

#include "services/appcontext.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QTimer;

namespace tarvex {

class FrmSensorGraph;
class FrmHelp;
class FirmwareDownload;
class OutputControl;
class SensorWatch;
class SoundControl;

/**
 * The main window "Tarvex": the output control, the sensor watch, the system check, the sounds
 * and the turn-off, with the menus and the status bar. It hosts the program's one control
 * (`Spirit1`, given through the context) and the status procedure `Sending`.
 */
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit frmMain(AppContext &ctx, QWidget *parent = nullptr);
    ~frmMain() override;

    /** The window's load, before it is first shown: link set-up, sensor set-up, output set-up. */
    void Form_Load();

    /** Panel 1 of the status bar: "Sending" for true, "Idle" for false. */
    void Sending(bool Status);

    /**
     * The three questions of the system check, asked without waiting, each shown as soon as it
     * is answered; a check asked while the last one is still on the wire is skipped.
     */
    void CheckSystem();
    /**
     * The status bar's progress panel: what a long action has done so far ("Firmware 24%, 1 min
     * 52 s left", "Line 12 of 48"); an empty text hides it.
     */
    void showProgress(const QString &text);
    /** Shows the firmware download's progress in the status bar (see FirmwareDownload). */
    void followFirmware(FirmwareDownload *firmware);
    void TimerSystemcheck_Timer();

    /** Adds a window to the list of loaded windows; it leaves the list when it is hidden. */
    void trackWindow(QWidget *window);
    QList<QWidget *> loadedWindows() const;

    /** Installs what a menu item opens; until then the item stays disabled. */
    void setOpener(QAction *item, std::function<void()> open);

    AppContext &context() { return m_ctx; }

    OutputControl *output = nullptr;
    SensorWatch *sensors = nullptr;
    SoundControl *sounds = nullptr;
    QFrame *Line1 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *LabelTowerAlive = nullptr;
    QLabel *Connected = nullptr;
    QLabel *LabelPBrickAlive = nullptr;
    QLabel *LabelBattery = nullptr;
    QLabel *LabelPBBattery = nullptr;
    QCheckBox *CheckSystemcheck = nullptr;
    QTimer *TimerSystemcheck = nullptr;
    QPushButton *CommandTurnoff = nullptr;
    QStatusBar *sbStatusBar = nullptr;
    QLabel *statusPanel = nullptr;
    QLabel *progressPanel = nullptr;
    QLabel *datePanel = nullptr;
    QLabel *timePanel = nullptr;

    QAction *mnuFileDownload = nullptr;
    QAction *mnuFileUploadDatalog = nullptr;
    QAction *mnuFileExit = nullptr;
    QAction *mnuViewCombicontroller = nullptr;
    QAction *mnuViewStatusBar = nullptr;
    QAction *mnuViewVirtualBrick = nullptr;
    QAction *mnuViewSensorGraph = nullptr;
    QAction *mnuViewRemote = nullptr;
    QAction *mnuExtraSwitchboard = nullptr;
    QAction *mnuExtraOptions = nullptr;
    QAction *mnuHelpContents = nullptr;
    QAction *mnuHelpSearch = nullptr;
    QAction *mnuHelpAbout = nullptr;

    /** The help window, once a help item has opened it. */
    FrmHelp *help() const;
    /** The question put when the main window is closed during a firmware download. */
    static QString quitDuringFirmwareText();

signals:
    /** `Sending` was called with this status. */
    void sendingCalled(bool status);
    /** The options item was chosen; start-up shows its one options dialog. */
    void optionsRequested();
    /** The about item was chosen. */
    void aboutRequested();
    /** The window has closed and the program is to end. */
    void programEnded();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeWindow();
    void buildMenus();
    void buildStatusBar();
    void updateClockPanels();
    void mnuViewStatusBar_Click();
    void mnuViewSensorGraph_Click();
    /** Opens the help window: at its contents, or with its find field ready. */
    void mnuHelp_Click(bool search);
    void CommandTurnoff_Click();
    void CheckSystemcheck_Click();
    void inputChange(qint16 Number, qint16 Value);
    void Form_Unload();

    AppContext &m_ctx;
    QList<QPointer<QWidget>> m_windows;
    QPointer<FrmSensorGraph> m_sensorGraph;
    QPointer<FrmHelp> m_help;
    QTimer *m_clockTimer = nullptr;
    bool m_unloaded = false;
    bool m_placed = false;
    /** Below the client area's controls while the status bar shows; the bar's strip is added while it is hidden. */
    int m_clientBottomMargin = 0;
    int m_checksPending = 0;
};

} // namespace tarvex
