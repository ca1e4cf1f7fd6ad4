#include "combi/frmcombicontroller.h"

#include "combi/settingsfile.h"
#include "ui/twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

namespace tarvex {

namespace {

// Placement in twips. The pages all lie at the same place inside the tab strip's client area;
// the hint frame lies below it.
constexpr int kWindowWidth = 7440;
constexpr int kWindowHeight = 5040;
constexpr int kStripLeft = 120;
constexpr int kStripTop = 120;
constexpr int kStripWidth = 7200;
constexpr int kClientHeight = 3720;
constexpr int kPageInset = 120;
constexpr int kHintTop = 4200;
constexpr int kHintHeight = 720;

// The pages in tab order: tab 1 the controls, tabs 2 to 7 the actions Left, Right, Front, Back,
// Action 1, Action 2 (so the tabs do not run in action order), tab 8 the save page.
constexpr std::array<int, kActions> kActionOfTab{action::Left,  action::Right,   action::Front,
                                                 action::Back, action::Action1, action::Action2};

QString actionName(int act)
{
    static const std::array<const char *, kActions> names{"Left", "Front", "Right", "Back", "Action 1", "Action 2"};
    return QString::fromLatin1(names[act]);
}

QString indexed(const char *name, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index);
}

} // namespace

FrmCombicontroller::FrmCombicontroller(AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_controller(ctx, QDir::currentPath())
{
    setObjectName(QStringLiteral("FrmCombicontroller"));
    setWindowTitle(QStringLiteral("Combicontroller"));

    TabStripCombi = new QTabBar(this);
    TabStripCombi->setObjectName(QStringLiteral("TabStripCombi"));
    TabStripCombi->setExpanding(false);
    TabStripCombi->setUsesScrollButtons(true);
    for (const char *caption : {"Controls", "Left", "Right", "Front", "Back", "Action 1", "Action 2", "Save"})
        TabStripCombi->addTab(QString::fromLatin1(caption));
    // All eight tabs stay in sight: with a large font the strip, and the window, grow wider.
    const int tabHeight = TabStripCombi->sizeHint().height();
    const int stripWidth = std::max(twips(kStripWidth), TabStripCombi->sizeHint().width());
    setFixedSize(stripWidth + twips(kWindowWidth - kStripWidth), twips(kWindowHeight));
    TabStripCombi->setGeometry(twips(kStripLeft), twips(kStripTop), stripWidth, tabHeight);

    m_tabClient = new QFrame(this);
    m_tabClient->setFrameShape(QFrame::StyledPanel);
    m_tabClient->setGeometry(twips(kStripLeft), twips(kStripTop) + tabHeight, stripWidth,
                             twips(kClientHeight) - tabHeight);

    buildControlsPage();
    for (int a = 0; a < kActions; ++a)
        buildSettingsPage(a);
    buildSavePage();

    FrameHint = new QGroupBox(QStringLiteral("Hint"), this);
    FrameHint->setObjectName(QStringLiteral("FrameHint"));
    FrameHint->setGeometry(twips(kStripLeft), twips(kHintTop), stripWidth, twips(kHintHeight));
    auto *hint = new QLabel(QStringLiteral("Use arrow keys on numeric keypads (numlock on)"), FrameHint);
    hint->setGeometry(twipsRect(240, 300, kStripWidth - 480, 300));

    // The load: the table at its defaults and shown, only the page "Controls" visible, slot 1
    // chosen, continuous mode off. Nothing goes to the brick.
    m_controller.ResetSettings();
    ShowSettings();
    for (int tab = 1; tab <= CombiController::kTabs; ++tab)
        pageOfTab(tab)->setVisible(tab == m_controller.currentTab());
    ComboSettingSlot->setCurrentIndex(0);
    m_controller.setSettingSlot(1);
    m_controller.setContinuousMode(false);
    CheckContinuous->setChecked(false);

    m_releaseTimer = new QTimer(this);
    m_releaseTimer->setSingleShot(true);
    connect(m_releaseTimer, &QTimer::timeout, this, &FrmCombicontroller::runPendingRelease);

    connect(TabStripCombi, &QTabBar::currentChanged, this, [this](int index) { TabStripCombi_Click(index + 1); });
    connect(&m_controller, &CombiController::settingsReplaced, this, &FrmCombicontroller::ShowSettings);

    // Key preview: the window sees every key before the focused control does (which still
    // gets it afterwards), whatever control that is.
    qApp->installEventFilter(this);
}

FrmCombicontroller::~FrmCombicontroller()
{
    qApp->removeEventFilter(this);
}

void FrmCombicontroller::setSettingsFolder(const QString &folder)
{
    m_controller.setSettingsFolder(folder);
}

void FrmCombicontroller::buildControlsPage()
{
    FrameControls = new QGroupBox(QStringLiteral("Controls"), this);
    FrameControls->setObjectName(QStringLiteral("FrameControls"));
    FrameControls->setGeometry(m_tabClient->geometry().adjusted(twips(kPageInset), twips(kPageInset),
                                                               -twips(kPageInset), -twips(kPageInset)));

    struct GoButton {
        const char *caption;
        QRect place;
    };
    // A cross of Front, Left, Right and Back, with "1" and "2" side by side to its right.
    const std::array<GoButton, kActions> buttons{{
        {"Left", twipsRect(480, 1200, 1095, 495)},
        {"Front", twipsRect(1680, 600, 1095, 495)},
        {"Right", twipsRect(2880, 1200, 1095, 495)},
        {"Back", twipsRect(1680, 1800, 1095, 495)},
        {"1", twipsRect(4560, 1200, 615, 495)},
        {"2", twipsRect(5280, 1200, 615, 495)},
    }};
    for (int k = 0; k < kActions; ++k) {
        CommandGo[k] = new QPushButton(QString::fromLatin1(buttons[k].caption), FrameControls);
        CommandGo[k]->setObjectName(indexed("CommandGo", k));
        CommandGo[k]->setGeometry(buttons[k].place);
    }

    CheckContinuous = new QCheckBox(QStringLiteral("Continuous mode"), FrameControls);
    CheckContinuous->setObjectName(QStringLiteral("CheckContinuous"));
    CheckContinuous->setGeometry(twipsRect(4560, 1800, 2160, 300));
    connect(CheckContinuous, &QCheckBox::clicked, this,
            [this](bool checked) { m_controller.setContinuousMode(checked); });
}

void FrmCombicontroller::buildSettingsPage(int act)
{
    auto *page = new QGroupBox(actionName(act), this);
    page->setObjectName(indexed("FrameSettings", act));
    page->setGeometry(FrameControls->geometry());
    FrameSettings[act] = page;

    for (int o = 0; o < kOutputs; ++o) {
        const int k = entryIndex(o, act);
        const int top = 480 + 720 * o;

        auto *letter = new QLabel(QString(QChar(u'A' + o)), page);
        letter->setGeometry(twipsRect(360, top + 60, 360, 300));

        SliderPower[k] = new QSlider(Qt::Horizontal, page);
        SliderPower[k]->setObjectName(indexed("SliderPower", k));
        SliderPower[k]->setRange(kMinPower, kMaxPower);
        SliderPower[k]->setSingleStep(1);
        SliderPower[k]->setPageStep(1);
        SliderPower[k]->setTickPosition(QSlider::TicksBelow);
        SliderPower[k]->setTickInterval(1);
        // The table takes the value when the slider settles; the label follows the drag.
        SliderPower[k]->setTracking(false);
        SliderPower[k]->setGeometry(twipsRect(840, top, 3600, 480));
        SliderPower[k]->setToolTip(tr("Power"));

        LabelPower[k] = new QLabel(QStringLiteral("0"), page);
        LabelPower[k]->setObjectName(indexed("LabelPower", k));
        LabelPower[k]->setGeometry(twipsRect(4560, top + 60, 360, 300));

        CheckIsOn[k] = new QCheckBox(page);
        CheckIsOn[k]->setObjectName(indexed("CheckIsOn", k));
        CheckIsOn[k]->setGeometry(twipsRect(5040, top + 60, 360, 300));
        CheckIsOn[k]->setToolTip(tr("On"));

        // Each pair sits in a small frame of its own, so the pairs choose independently.
        auto *direction = new QFrame(page);
        direction->setFrameShape(QFrame::StyledPanel);
        direction->setGeometry(twipsRect(5520, top - 30, 1080, 420));
        OptionRwd[k] = new QRadioButton(direction);
        OptionRwd[k]->setObjectName(indexed("OptionRwd", k));
        OptionRwd[k]->setGeometry(twipsRect(120, 60, 360, 300));
        OptionRwd[k]->setToolTip(tr("Reverse"));
        OptionFwd[k] = new QRadioButton(direction);
        OptionFwd[k]->setObjectName(indexed("OptionFwd", k));
        OptionFwd[k]->setGeometry(twipsRect(600, 60, 360, 300));
        OptionFwd[k]->setToolTip(tr("Forward"));

        connect(SliderPower[k], &QSlider::sliderMoved, LabelPower[k],
                [label = LabelPower[k]](int value) { label->setNum(value); });
        connect(SliderPower[k], &QSlider::valueChanged, this, [this, k](int value) {
            LabelPower[k]->setNum(value);
            m_controller.setPower(k, value);
        });
        connect(CheckIsOn[k], &QCheckBox::toggled, this, [this, k](bool on) { m_controller.setIsOn(k, on); });
        connect(OptionFwd[k], &QRadioButton::toggled, this, [this, k](bool on) {
            if (on)
                m_controller.setForward(k, true);
        });
        connect(OptionRwd[k], &QRadioButton::toggled, this, [this, k](bool on) {
            if (on)
                m_controller.setForward(k, false);
        });
    }
}

void FrmCombicontroller::buildSavePage()
{
    FrameSave = new QGroupBox(QStringLiteral("Save / load setting"), this);
    FrameSave->setObjectName(QStringLiteral("FrameSave"));
    FrameSave->setGeometry(FrameControls->geometry());

    auto *label = new QLabel(QStringLiteral("Setting nr."), FrameSave);
    label->setGeometry(twipsRect(480, 660, 1200, 300));

    ComboSettingSlot = new QComboBox(FrameSave);
    ComboSettingSlot->setObjectName(QStringLiteral("ComboSettingSlot"));
    ComboSettingSlot->setGeometry(twipsRect(1800, 600, 960, 390));
    for (int slot = 1; slot <= SettingsFile::kSlots; ++slot)
        ComboSettingSlot->addItem(QString::number(slot));
    label->setBuddy(ComboSettingSlot);
    connect(ComboSettingSlot, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_controller.setSettingSlot(index + 1); });

    CommandSave = new QPushButton(QStringLiteral("Save"), FrameSave);
    CommandSave->setObjectName(QStringLiteral("CommandSave"));
    CommandSave->setGeometry(twipsRect(480, 1320, 1455, 435));
    connect(CommandSave, &QPushButton::clicked, &m_controller, &CombiController::save);

    CommandLoad = new QPushButton(QStringLiteral("Load"), FrameSave);
    CommandLoad->setObjectName(QStringLiteral("CommandLoad"));
    CommandLoad->setGeometry(twipsRect(2160, 1320, 1455, 435));
    connect(CommandLoad, &QPushButton::clicked, &m_controller, &CombiController::load);

    CommandDefault = new QPushButton(QStringLiteral("Reset to default"), FrameSave);
    CommandDefault->setObjectName(QStringLiteral("CommandDefault"));
    CommandDefault->setGeometry(twipsRect(480, 1920, 3135, 435));
    connect(CommandDefault, &QPushButton::clicked, &m_controller, &CombiController::ResetSettings);
}

QWidget *FrmCombicontroller::pageOfTab(int tab) const
{
    if (tab == 1)
        return FrameControls;
    if (tab == CombiController::kTabs)
        return FrameSave;
    return FrameSettings[kActionOfTab[tab - 2]];
}

void FrmCombicontroller::TabStripCombi_Click(int tab)
{
    const int previous = m_controller.selectTab(tab);
    if (previous == 0)
        return;
    pageOfTab(previous)->hide();
    pageOfTab(tab)->show();
}

void FrmCombicontroller::ShowSettings()
{
    const ActionSettings table = m_controller.actionSettings();
    for (int k = 0; k < kEntries; ++k) {
        const OutputSetting &e = table[k];
        if (e.forward)
            OptionFwd[k]->setChecked(true);
        else
            OptionRwd[k]->setChecked(true);
        CheckIsOn[k]->setChecked(e.isOn != 0);
        SliderPower[k]->setValue(e.power);
        LabelPower[k]->setNum(e.power);
    }
}

bool FrmCombicontroller::isKeyReceiver(QObject *watched) const
{
    // A key event goes first to the window's focus widget (or the window itself) and then, if
    // that one ignores it, to its parents; only the first delivery counts.
    const auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    const QWidget *focus = focusWidget();
    return widget == (focus ? focus : this);
}

void FrmCombicontroller::keyPressed(const QKeyEvent &key)
{
    if (m_pendingRelease) {
        if (m_pendingRelease->key == key.key() && m_pendingRelease->timestamp == key.timestamp()) {
            // The second half of a repeat: the key was never let go.
            m_pendingRelease.reset();
            m_releaseTimer->stop();
            return;
        }
        runPendingRelease();
    }
    m_controller.keyDown(combiKeyCode(key.key(), key.modifiers().testFlag(Qt::KeypadModifier)));
}

void FrmCombicontroller::keyReleased(const QKeyEvent &key)
{
    // A held key is one press and one release; the repeats in between change nothing. Some
    // X servers repeat a held key as a release and a press with the same time stamp, and the
    // platform does not always mark them as repeats. So a release waits a moment: a press of
    // the same key with the same time stamp cancels it.
    runPendingRelease();
    m_pendingRelease = PendingRelease{key.key(), key.timestamp()};
    if (m_releaseSettleTime.count() > 0)
        m_releaseTimer->start(m_releaseSettleTime);
    else
        QMetaObject::invokeMethod(this, &FrmCombicontroller::runPendingRelease, Qt::QueuedConnection);
}

void FrmCombicontroller::setReleaseSettleTime(std::chrono::milliseconds time)
{
    m_releaseSettleTime = time;
}

void FrmCombicontroller::runPendingRelease()
{
    m_releaseTimer->stop();
    if (!m_pendingRelease)
        return;
    m_pendingRelease.reset();
    m_controller.keyUp();
}

bool FrmCombicontroller::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->isAutoRepeat() || !isKeyReceiver(watched))
            break;
        if (event->type() == QEvent::KeyPress)
            keyPressed(*key);
        else
            keyReleased(*key);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto it = std::find(CommandGo.begin(), CommandGo.end(), watched);
        if (it == CommandGo.end())
            break;
        // Any mouse button drives; the second press of a double click drives like the first.
        if (event->type() == QEvent::MouseButtonRelease)
            m_controller.release();
        else
            m_controller.goPressed(int(it - CommandGo.begin()));
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarvex
