#include "app/frmmain.h"

#include "app/frmhelp.h"
#include "download/firmwaredownload.h"
#include "graph/frmsensorgraph.h"
#include "link/brickcall.h"
#include "link/linksettings.h"
#include "link/linksetup.h"
#include "link/spirit.h"
#include "panel/frmremote.h"
#include "panel/outputcontrol.h"
#include "panel/sensorwatch.h"
#include "panel/soundcontrol.h"
#include "services/clock.h"
#include "services/messageservice.h"
#include "ui/outersize.h"
#include "ui/twips.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace tarvex {

namespace {
constexpr int kSystemCheckIntervalMs = 1000;
constexpr int kClockPanelRefreshMs = 1000;
constexpr int kOneInch = 1440; // twips
// Where the window opens on every run, in 1/1440 inch.
constexpr int kLeft = 1830;
constexpr int kTop = 870;
constexpr int kWidth = 5985;
constexpr int kHeight = 5670;
} // namespace

frmMain::frmMain(AppContext &ctx, QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                              | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Tarvex"));
    setAttribute(Qt::WA_QuitOnClose, false); // start-up decides when the program ends
    QFont font = this->font();
    font.setPointSizeF(8.25);
    setFont(font);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    auto *outer = new QVBoxLayout(central);
    m_clientBottomMargin = twips(30);
    outer->setContentsMargins(twips(60), 0, twips(60), m_clientBottomMargin);
    outer->setSpacing(twips(30));

    Line1 = new QFrame(central);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Sunken);
    outer->addWidget(Line1);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(twips(60));
    outer->addLayout(columns, 1);

    auto *left = new QVBoxLayout;
    left->setSpacing(twips(30));
    sensors = new SensorWatch(m_ctx, central);
    // A brick or line lost while polling is said once in panel 1, and the system check looks
    // at once; panel 1 says "Idle" again when the brick answers.
    connect(sensors, &SensorWatch::readingFailed, this, [this](const QString &why) {
        const QString text = why.isEmpty() ? QStringLiteral("The sensors cannot be read.")
                                           : QStringLiteral("The sensors cannot be read: %1").arg(why);
        statusPanel->setText(text);
        statusPanel->setToolTip(text);
        if (mayTransmit(m_ctx))
            CheckSystem();
    });
    connect(sensors, &SensorWatch::readingResumed, this, [this] {
        statusPanel->setToolTip(QString());
        statusPanel->setText(QStringLiteral("Idle"));
    });
    output = new OutputControl(m_ctx, central);
    left->addWidget(sensors);
    left->addWidget(output);
    columns->addLayout(left, 1);

    auto *right = new QVBoxLayout;
    right->setSpacing(twips(30));
    Frame1 = new QGroupBox(QStringLiteral("System check"), central);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    auto *check = new QGridLayout(Frame1);
    check->setContentsMargins(twips(60), twips(30), twips(60), twips(30));
    check->setVerticalSpacing(0);
    LabelTowerAlive = new QLabel(QStringLiteral("Tower?"), Frame1);
    LabelTowerAlive->setObjectName(QStringLiteral("LabelTowerAlive"));
    Connected = new QLabel(QStringLiteral("Connected?"), Frame1);
    Connected->setObjectName(QStringLiteral("Connected"));
    LabelPBrickAlive = new QLabel(QStringLiteral("Pbrick?"), Frame1);
    LabelPBrickAlive->setObjectName(QStringLiteral("LabelPBrickAlive"));
    LabelBattery = new QLabel(QStringLiteral("Battery:"), Frame1);
    LabelBattery->setObjectName(QStringLiteral("LabelBattery"));
    LabelPBBattery = new QLabel(QStringLiteral("?"), Frame1);
    LabelPBBattery->setObjectName(QStringLiteral("LabelPBBattery"));
    CheckSystemcheck = new QCheckBox(QStringLiteral("Checking"), Frame1);
    CheckSystemcheck->setObjectName(QStringLiteral("CheckSystemcheck"));
    check->addWidget(LabelTowerAlive, 0, 0, 1, 2);
    check->addWidget(Connected, 1, 0, 1, 2);
    check->addWidget(LabelPBrickAlive, 2, 0, 1, 2);
    check->addWidget(LabelBattery, 3, 0);
    check->addWidget(LabelPBBattery, 3, 1);
    check->addWidget(CheckSystemcheck, 4, 0, 1, 2);
    check->setColumnStretch(1, 1);
    right->addWidget(Frame1);

    sounds = new SoundControl(m_ctx, central);
    right->addWidget(sounds);
    right->addStretch(1);
    CommandTurnoff = new QPushButton(QStringLiteral("Turn off PBrick"), central);
    CommandTurnoff->setObjectName(QStringLiteral("CommandTurnoff"));
    right->addWidget(CommandTurnoff);
    columns->addLayout(right);

    TimerSystemcheck = new QTimer(this);
    TimerSystemcheck->setObjectName(QStringLiteral("TimerSystemcheck"));
    TimerSystemcheck->setInterval(kSystemCheckIntervalMs);
    connect(TimerSystemcheck, &QTimer::timeout, this, &frmMain::TimerSystemcheck_Timer);
    connect(CheckSystemcheck, &QCheckBox::clicked, this, &frmMain::CheckSystemcheck_Click);
    connect(CommandTurnoff, &QPushButton::clicked, this, &frmMain::CommandTurnoff_Click);

    buildMenus();
    buildStatusBar();

    connect(m_ctx.spirit, &Spirit::inputChange, this, &frmMain::inputChange);

    // The window opens at the same place and size on every run; width and height are those of
    // the outer edge, frame included.
    keepOuterSize(this, {twips(kWidth), twips(kHeight)});
    placeWindow();
    m_windows.append(this);
}

frmMain::~frmMain() = default;

void frmMain::placeWindow()
{
    // Left and top place the outer edge, frame included (move() does that).
    move(twips(kLeft), twips(kTop));
}

void frmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        placeWindow();
    }
}

void frmMain::buildMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("mnuFile"));
    mnuFileDownload = file->addAction(QStringLiteral("&Download..."));
    mnuFileDownload->setObjectName(QStringLiteral("mnuFileDownload"));
    mnuFileUploadDatalog = file->addAction(QStringLiteral("&Upload datalog..."));
    mnuFileUploadDatalog->setObjectName(QStringLiteral("mnuFileUploadDatalog"));
    file->addSeparator()->setObjectName(QStringLiteral("streep1"));
    mnuFileExit = file->addAction(QStringLiteral("E&xit"));
    mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));
    connect(mnuFileExit, &QAction::triggered, this, &QWidget::close);

    QMenu *view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("mnuView"));
    mnuViewCombicontroller = view->addAction(QStringLiteral("&Combicontroller"));
    mnuViewCombicontroller->setObjectName(QStringLiteral("mnuViewCombicontroller"));
    mnuViewVirtualBrick = view->addAction(QStringLiteral("&Virtual brick"));
    mnuViewVirtualBrick->setObjectName(QStringLiteral("mnuViewVirtualBrick"));
    mnuViewSensorGraph = view->addAction(QStringLiteral("Sensor &graph"));
    mnuViewSensorGraph->setObjectName(QStringLiteral("mnuViewSensorGraph"));
    connect(mnuViewSensorGraph, &QAction::triggered, this, &frmMain::mnuViewSensorGraph_Click);
    mnuViewRemote = view->addAction(QStringLiteral("&Remote"));
    mnuViewRemote->setObjectName(QStringLiteral("mnuViewRemote"));
    connect(mnuViewRemote, &QAction::triggered, this, [this] { trackWindow(FrmRemote::showFor(m_ctx, this)); });
    view->addSeparator()->setObjectName(QStringLiteral("streep2"));
    mnuViewStatusBar = view->addAction(QStringLiteral("Status &Bar"));
    mnuViewStatusBar->setObjectName(QStringLiteral("mnuViewStatusBar"));
    mnuViewStatusBar->setCheckable(true);
    mnuViewStatusBar->setChecked(true);
    // The check mark is set by the handler, after the bar, not by the toggle itself.
    connect(mnuViewStatusBar, &QAction::triggered, this, [this] {
        mnuViewStatusBar->setChecked(!mnuViewStatusBar->isChecked());
        mnuViewStatusBar_Click();
    });

    QMenu *extra = bar->addMenu(QStringLiteral("&Extra"));
    extra->setObjectName(QStringLiteral("mnuExtra"));
    mnuExtraSwitchboard = extra->addAction(QStringLiteral("CM <-> MS &Switchboard"));
    mnuExtraSwitchboard->setObjectName(QStringLiteral("mnuExtraSwitchboard"));
    extra->addSeparator()->setObjectName(QStringLiteral("streep"));
    mnuExtraOptions = extra->addAction(QStringLiteral("&Options..."));
    mnuExtraOptions->setObjectName(QStringLiteral("mnuExtraOptions"));
    connect(mnuExtraOptions, &QAction::triggered, this, &frmMain::optionsRequested);

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpContents = help->addAction(QStringLiteral("&Contents"));
    mnuHelpContents->setObjectName(QStringLiteral("mnuHelpContents"));
    mnuHelpSearch = help->addAction(QStringLiteral("&Search For Help On..."));
    mnuHelpSearch->setObjectName(QStringLiteral("mnuHelpSearch"));
    help->addSeparator()->setObjectName(QStringLiteral("mnuHelpBar1"));
    mnuHelpAbout = help->addAction(QStringLiteral("&About Tarvextest..."));
    mnuHelpAbout->setObjectName(QStringLiteral("mnuHelpAbout"));
    connect(mnuHelpContents, &QAction::triggered, this, [this] { mnuHelp_Click(false); });
    connect(mnuHelpSearch, &QAction::triggered, this, [this] { mnuHelp_Click(true); });
    connect(mnuHelpAbout, &QAction::triggered, this, &frmMain::aboutRequested);

    // These items open windows that this build may not offer; they stay disabled until it does.
    for (QAction *item : {mnuFileDownload, mnuFileUploadDatalog, mnuViewCombicontroller, mnuViewVirtualBrick, mnuExtraSwitchboard})
        item->setEnabled(false);
}

void frmMain::setOpener(QAction *item, std::function<void()> open)
{
    item->setEnabled(true);
    connect(item, &QAction::triggered, this, [open = std::move(open)] { open(); });
}

void frmMain::buildStatusBar()
{
    sbStatusBar = new QStatusBar(this);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbStatusBar->setSizeGripEnabled(false);
    setStatusBar(sbStatusBar);
    statusPanel = new QLabel(QStringLiteral("Status"), sbStatusBar);
    statusPanel->setObjectName(QStringLiteral("sbStatusBar_Panel1"));
    datePanel = new QLabel(sbStatusBar);
    datePanel->setObjectName(QStringLiteral("sbStatusBar_Panel2"));
    timePanel = new QLabel(sbStatusBar);
    timePanel->setObjectName(QStringLiteral("sbStatusBar_Panel3"));
    for (QLabel *panel : {datePanel, timePanel}) {
        panel->setMinimumWidth(twips(kOneInch));
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
    }
    // A long text (a start-up failure) is cut at the panel's edge instead of widening the bar.
    statusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusPanel->setFrameShape(QFrame::Panel);
    statusPanel->setFrameShadow(QFrame::Sunken);
    sbStatusBar->addWidget(statusPanel, 1);
    // Shown only while a long action (a firmware download, a script) tells how far it is.
    progressPanel = new QLabel(sbStatusBar);
    progressPanel->setObjectName(QStringLiteral("sbStatusBar_Progress"));
    progressPanel->setFrameShape(QFrame::Panel);
    progressPanel->setFrameShadow(QFrame::Sunken);
    // It gives way to the date and time: a long text is cut, never pushes them out.
    progressPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sbStatusBar->addWidget(progressPanel, 2);
    progressPanel->hide();
    sbStatusBar->addPermanentWidget(datePanel);
    sbStatusBar->addPermanentWidget(timePanel);
    m_clockTimer = new QTimer(this);
    m_clockTimer->setInterval(kClockPanelRefreshMs);
    connect(m_clockTimer, &QTimer::timeout, this, &frmMain::updateClockPanels);
    m_clockTimer->start();
    updateClockPanels();
}

void frmMain::updateClockPanels()
{
    const QDateTime now = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    const QLocale locale;
    datePanel->setText(locale.toString(now.date(), QLocale::ShortFormat));
    timePanel->setText(locale.toString(now.time(), QLocale::ShortFormat));
}

namespace {

/** Keeps the messages of the window's load instead of showing boxes over the splash. */
class LoadMessages final : public MessageService {
public:
    void show(const QString &text, Icon) override { texts << text; }
    QStringList texts;
};

} // namespace

void frmMain::Form_Load()
{
    // A link that does not open at start-up is reported in the status bar and the system
    // check, not in a box that holds start-up up behind the splash. On a control with link
    // threads the answers come after this returns: the messages are kept until the last of
    // the load's calls has been answered, and only the first is told.
    auto load = std::make_shared<LoadMessages>();
    MessageService *const messages = std::exchange(m_ctx.messages, load.get());
    const QPointer<frmMain> self(this);
    SpiritBatch loading(m_ctx.spirit, [self, load, messages] {
        if (!self)
            return;
        if (self->m_ctx.messages == load.get())
            self->m_ctx.messages = messages;
        if (load->texts.isEmpty())
            return;
        // Panel 1 shows as much of the report as fits; its tip holds all of it.
        self->statusPanel->setText(load->texts.first());
        self->statusPanel->setToolTip(load->texts.first());
        if (mayTransmit(self->m_ctx))
            self->CheckSystem();
    });
    mainWindowLinkSetUp(m_ctx);
    sensors->setUp();
    output->setUp();
}

void frmMain::Sending(bool Status)
{
    // A start-up failure stays in the status bar until the next call is sent.
    statusPanel->setToolTip(QString());
    statusPanel->setText(Status ? QStringLiteral("Sending") : QStringLiteral("Idle"));
    emit sendingCalled(Status);
}

void frmMain::CheckSystemcheck_Click()
{
    if (CheckSystemcheck->isChecked())
        TimerSystemcheck->start();
    else
        TimerSystemcheck->stop();
}

void frmMain::TimerSystemcheck_Timer()
{
    if (!mayTransmit(m_ctx))
        return;
    CheckSystem();
}

void frmMain::CheckSystem()
{
    if (m_checksPending > 0)
        return;
    const auto ask = [this](SpiritOp op, QLabel *label, QString (*text)(bool)) {
        ++m_checksPending;
        m_ctx.spirit->request({op, {}}, this, [this, label, text](const CallResult &r) {
            --m_checksPending;
            label->setText(text(r.value.toBool()));
        });
    };
    ask(SpiritOp::IsTowerAlive, LabelTowerAlive, &SystemCheckTexts::tower);
    ask(SpiritOp::IsBrickAlive, LabelPBrickAlive, &SystemCheckTexts::brick);
    ask(SpiritOp::IsTowerConnected, Connected, &SystemCheckTexts::connected);
}

void frmMain::showProgress(const QString &text)
{
    progressPanel->setText(text);
    progressPanel->setVisible(!text.isEmpty());
}

void frmMain::followFirmware(FirmwareDownload *firmware)
{
    connect(firmware, &FirmwareDownload::progress, this, [this](qint64 done, qint64 total, qint64 msLeft) {
        const QString left = FirmwareDownload::timeLeftText(msLeft);
        showProgress(QStringLiteral("Firmware %1%%2")
                         .arg(total > 0 ? done * 100 / total : 0)
                         .arg(left.isEmpty() ? QString() : QStringLiteral(", ") + left));
    });
    connect(firmware, &FirmwareDownload::runningChanged, this, [this](bool running) {
        showProgress(running ? QStringLiteral("Firmware: starting") : QString());
    });
}

void frmMain::CommandTurnoff_Click()
{
    BrickCall(m_ctx, [this] { m_ctx.spirit->TurnOffBrick(); });
}

void frmMain::mnuViewStatusBar_Click()
{
    // The window keeps its size and its controls their places: a hidden bar leaves an empty
    // strip, which the client area's bottom margin takes over while the bar is away.
    const bool show = !mnuViewStatusBar->isChecked();
    const QSize size = this->size();
    const int strip = sbStatusBar->isVisible() ? sbStatusBar->height() : 0;
    QMargins margins = centralWidget()->layout()->contentsMargins();
    margins.setBottom(m_clientBottomMargin + (show ? 0 : strip));
    centralWidget()->layout()->setContentsMargins(margins);
    sbStatusBar->setVisible(show);
    mnuViewStatusBar->setChecked(show);
    setFixedSize(size);
}

void frmMain::mnuViewSensorGraph_Click()
{
    // One graph, kept while the program runs: closing it only hides it, and it goes on
    // collecting the watch's readings, so opening it again shows the last ten minutes.
    if (!m_sensorGraph)
        m_sensorGraph = new FrmSensorGraph(*sensors, m_ctx, this);
    m_sensorGraph->show();
    m_sensorGraph->raise();
    m_sensorGraph->activateWindow();
    trackWindow(m_sensorGraph);
}

FrmHelp *frmMain::help() const
{
    return m_help;
}

void frmMain::mnuHelp_Click(bool search)
{
    // One help window, modeless, closed with the program's other windows.
    if (!m_help) {
        m_help = new FrmHelp(this);
        trackWindow(m_help);
    }
    if (search)
        m_help->showSearch();
    else
        m_help->showContents();
}

void frmMain::inputChange(qint16 Number, qint16 Value)
{
    if (m_ctx.messages)
        m_ctx.messages->show(QStringLiteral("Input change ") + QString::number(Number) + QString::number(Value));
}

void frmMain::trackWindow(QWidget *window)
{
    window->installEventFilter(this);
    if (window->isVisible() && !m_windows.contains(window))
        m_windows.append(window);
}

QList<QWidget *> frmMain::loadedWindows() const
{
    QList<QWidget *> list;
    for (const QPointer<QWidget> &w : m_windows) {
        if (w)
            list.append(w.data());
    }
    return list;
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *w = qobject_cast<QWidget *>(watched); w && w != this) {
        if (event->type() == QEvent::Show) {
            m_windows.removeAll(w);
            m_windows.append(w);
        } else if (event->type() == QEvent::Hide && !w->isMinimized()) {
            m_windows.removeAll(w);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Quitting during a firmware download leaves the brick without firmware: asked first, and
    // stopped between two blocks when the user agrees.
    if (!m_unloaded && m_ctx.firmware && m_ctx.firmware->isRunning()) {
        if (m_ctx.messages && !m_ctx.messages->ask(quitDuringFirmwareText())) {
            event->ignore();
            return;
        }
        m_ctx.firmware->cancel();
    }
    Form_Unload();
    event->accept();
    QMainWindow::closeEvent(event);
    emit programEnded();
}

QString frmMain::quitDuringFirmwareText()
{
    return QStringLiteral("A firmware download is running. If you quit now, the brick is left without firmware "
                          "until you download it again. Quit anyway?");
}

void frmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    TimerSystemcheck->stop();
    sensors->TimerPoll->stop();

    // 1. Every other loaded window, newest first; each runs its own unload handling.
    m_windows.removeAll(nullptr);
    for (qsizetype i = m_windows.size() - 1; i >= 1; --i) {
        if (i < m_windows.size() && m_windows[i])
            m_windows[i]->close();
    }

    // 2. The placement, unless minimised. Nothing reads it back.
    if (!isMinimized()) {
        const QRect frame = frameGeometry();
        QSettings store(QStringLiteral("Tarvex"), QStringLiteral("Tarvex"));
        store.beginGroup(QStringLiteral("Settings"));
        store.setValue(QStringLiteral("MainLeft"), QString::number(toTwips(frame.left())));
        store.setValue(QStringLiteral("MainTop"), QString::number(toTwips(frame.top())));
        store.setValue(QStringLiteral("MainWidth"), QString::number(toTwips(frame.width())));
        store.setValue(QStringLiteral("MainHeight"), QString::number(toTwips(frame.height())));
        store.endGroup();
        store.sync();
    }

    // 3. The link.
    linkClose(m_ctx);
}

} // namespace tarvex
