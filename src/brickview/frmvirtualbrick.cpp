#include "brickview/frmvirtualbrick.h"

#include "brick/virtual/virtualbrick.h"
#include "brickview/brickmemorymodel.h"
#include "brickview/brickviewtext.h"
#include "brickview/outputindicator.h"
#include "brickview/soundstrip.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLCDNumber>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace tarvex {

namespace {

/** Sets a text only when it differs, so an unchanged part of the window is not laid out again. */
template<typename Widget>
void setText(Widget *widget, const QString &text)
{
    if (widget->text() != text)
        widget->setText(text);
}

QString numbered(const char *name, int n)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(n);
}

} // namespace

FrmVirtualBrick::FrmVirtualBrick(VirtualBrick &brick, int port, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_brick(brick)
    , m_port(port)
{
    setObjectName(QStringLiteral("FrmVirtualBrick"));
    setWindowTitle(tr("Virtual brick - COM%1").arg(port));
    buildWindow();

    TimerRefresh = new QTimer(this);
    TimerRefresh->setObjectName(QStringLiteral("TimerRefresh"));
    TimerRefresh->setInterval(kRefreshIntervalMs);
    connect(TimerRefresh, &QTimer::timeout, this, &FrmVirtualBrick::refresh);

    refresh();
}

FrmVirtualBrick::~FrmVirtualBrick() = default;

FrmVirtualBrick *FrmVirtualBrick::showFor(VirtualBrick &brick, int port, QWidget *owner)
{
    // The program's one window onto a virtual brick; it deletes itself when closed.
    static QPointer<FrmVirtualBrick> s_window;
    if (s_window && s_window->port() != port) {
        s_window->close();
        s_window = nullptr;
    }
    if (!s_window) {
        s_window = new FrmVirtualBrick(brick, port, owner);
        s_window->setAttribute(Qt::WA_DeleteOnClose);
    }
    s_window->show();
    s_window->raise();
    s_window->activateWindow();
    return s_window;
}

// ---- building ----------------------------------------------------------------------------------

void FrmVirtualBrick::buildWindow()
{
    auto *left = new QVBoxLayout;
    left->addWidget(buildOutputs());
    auto *displayAndSounds = new QHBoxLayout;
    displayAndSounds->addWidget(buildDisplay());
    displayAndSounds->addWidget(buildSounds(), 1);
    left->addLayout(displayAndSounds);
    left->addWidget(buildSensors());
    left->addStretch(1);

    auto *right = new QVBoxLayout;
    right->addWidget(buildStatus());
    right->addWidget(buildMemory(), 1);

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addLayout(right, 2);
}

QWidget *FrmVirtualBrick::buildOutputs()
{
    auto *box = new QGroupBox(tr("Outputs"));
    box->setObjectName(QStringLiteral("FrameOutputs"));
    auto *grid = new QGridLayout(box);
    for (int n = 0; n < 3; ++n) {
        OutputIndicators[n] = new OutputIndicator(n);
        LabelOutput[n] = new QLabel;
        LabelOutput[n]->setObjectName(numbered("LabelOutput", n));
        LabelOutput[n]->setAlignment(Qt::AlignHCenter);
        grid->addWidget(OutputIndicators[n], 0, n);
        grid->addWidget(LabelOutput[n], 1, n);
        grid->setColumnStretch(n, 1);
    }
    return box;
}

QWidget *FrmVirtualBrick::buildDisplay()
{
    auto *box = new QGroupBox(tr("Display"));
    box->setObjectName(QStringLiteral("FrameDisplay"));
    auto *layout = new QVBoxLayout(box);
    LCDDisplay = new QLCDNumber;
    LCDDisplay->setObjectName(QStringLiteral("LCDDisplay"));
    LCDDisplay->setDigitCount(6); // "-32768"
    LCDDisplay->setSegmentStyle(QLCDNumber::Flat);
    LCDDisplay->setMinimumSize(fontMetrics().height() * 8, fontMetrics().height() * 3);
    LabelDisplay = new QLabel;
    LabelDisplay->setObjectName(QStringLiteral("LabelDisplay"));
    LabelDisplay->setAlignment(Qt::AlignHCenter);
    layout->addWidget(LCDDisplay);
    layout->addWidget(LabelDisplay);
    return box;
}

QWidget *FrmVirtualBrick::buildSounds()
{
    auto *box = new QGroupBox(tr("Sounds (last %1 s)").arg(SoundStrip::kSpanMs / 1000));
    box->setObjectName(QStringLiteral("FrameSounds"));
    auto *layout = new QVBoxLayout(box);
    StripSound = new SoundStrip;
    LabelSound = new QLabel;
    LabelSound->setObjectName(QStringLiteral("LabelSound"));
    layout->addWidget(StripSound);
    layout->addWidget(LabelSound);
    return box;
}

QWidget *FrmVirtualBrick::buildSensors()
{
    auto *box = new QGroupBox(tr("Sensors"));
    box->setObjectName(QStringLiteral("FrameSensors"));
    auto *grid = new QGridLayout(box);
    const QStringList headings{tr("Input"), tr("Set up as"), tr("Touch"), tr("Light"), QString(), tr("Count"),
                               tr("Programs read")};
    for (int c = 0; c < headings.size(); ++c) {
        auto *heading = new QLabel(headings[c]);
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        grid->addWidget(heading, 0, c);
    }
    for (int n = 0; n < 3; ++n) {
        const int row = n + 1;
        grid->addWidget(new QLabel(QString::number(n + 1)), row, 0);

        LabelSensorSetup[n] = new QLabel;
        LabelSensorSetup[n]->setObjectName(numbered("LabelSensorSetup", n));
        grid->addWidget(LabelSensorSetup[n], row, 1);

        CommandTouch[n] = new QPushButton(tr("Pressed"));
        CommandTouch[n]->setObjectName(numbered("CommandTouch", n));
        CommandTouch[n]->setCheckable(true);
        CommandTouch[n]->setToolTip(tr("Close the switch on input %1, as a pressed touch sensor does").arg(n + 1));
        connect(CommandTouch[n], &QPushButton::clicked, this, [this, n] { CommandTouch_Click(n); });
        grid->addWidget(CommandTouch[n], row, 2);

        SliderLight[n] = new QSlider(Qt::Horizontal);
        SliderLight[n]->setObjectName(numbered("SliderLight", n));
        SliderLight[n]->setRange(0, 100);
        SliderLight[n]->setPageStep(10);
        SliderLight[n]->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
        SliderLight[n]->setToolTip(tr("The light level on input %1, in percent").arg(n + 1));
        connect(SliderLight[n], &QSlider::valueChanged, this, [this, n] { SliderLight_Change(n); });
        grid->addWidget(SliderLight[n], row, 3);

        LabelLight[n] = new QLabel;
        LabelLight[n]->setObjectName(numbered("LabelLight", n));
        LabelLight[n]->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("100 %")));
        grid->addWidget(LabelLight[n], row, 4);

        SpinCount[n] = new QSpinBox;
        SpinCount[n]->setObjectName(numbered("SpinCount", n));
        SpinCount[n]->setRange(std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max());
        SpinCount[n]->setKeyboardTracking(false); // only a finished entry reaches the brick
        SpinCount[n]->setToolTip(
            tr("The value programs read on input %1: a rotation sensor's count, or any value to try").arg(n + 1));
        connect(SpinCount[n], &QSpinBox::valueChanged, this, [this, n] { SpinCount_Change(n); });
        grid->addWidget(SpinCount[n], row, 5);

        LabelSensorValue[n] = new QLabel;
        LabelSensorValue[n]->setObjectName(numbered("LabelSensorValue", n));
        grid->addWidget(LabelSensorValue[n], row, 6);
    }
    grid->setColumnStretch(3, 1);
    return box;
}

QWidget *FrmVirtualBrick::buildStatus()
{
    auto *box = new QGroupBox(tr("Brick"));
    box->setObjectName(QStringLiteral("FrameBrick"));
    auto *form = new QFormLayout(box);
    const auto label = [](const char *name) {
        auto *l = new QLabel;
        l->setObjectName(QLatin1String(name));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };

    LabelBrick = label("LabelBrick");
    CommandPower = new QPushButton;
    CommandPower->setObjectName(QStringLiteral("CommandPower"));
    connect(CommandPower, &QPushButton::clicked, this, &FrmVirtualBrick::CommandPower_Click);
    auto *brickRow = new QHBoxLayout;
    brickRow->addWidget(LabelBrick, 1);
    brickRow->addWidget(CommandPower);
    form->addRow(tr("Brick:"), brickRow);

    LabelFirmware = label("LabelFirmware");
    LabelFirmware->setWordWrap(true);
    ComboFirmware = new QComboBox;
    ComboFirmware->setObjectName(QStringLiteral("ComboFirmware"));
    ComboFirmware->addItem(tr("3.09 (RCX 1.0)"), int(RcxFirmware::V309));
    ComboFirmware->addItem(tr("3.28 (RCX 2.0)"), int(RcxFirmware::V328));
    ComboFirmware->setToolTip(tr("The firmware the virtual RCX runs. Changing it starts the brick afresh: "
                                 "its programs, variables and datalog are cleared, as by a firmware download."));
    connect(ComboFirmware, &QComboBox::activated, this, &FrmVirtualBrick::ComboFirmware_Change);
    form->addRow(tr("Firmware:"), LabelFirmware);
    auto *firmwareRow = new QHBoxLayout;
    firmwareRow->addWidget(ComboFirmware);
    firmwareRow->addStretch(1);
    LabelFirmwareChoice = new QLabel(tr("Runs:"));
    form->addRow(LabelFirmwareChoice, firmwareRow);
    LabelSlot = label("LabelSlot");
    form->addRow(tr("Program slot:"), LabelSlot);
    LabelTasks = label("LabelTasks");
    LabelTasks->setWordWrap(true);
    form->addRow(tr("Running tasks:"), LabelTasks);
    LabelTime = label("LabelTime");
    form->addRow(tr("Brick time:"), LabelTime);
    LabelMessage = label("LabelMessage");
    form->addRow(tr("Last message:"), LabelMessage);
    LabelRemote = label("LabelRemote");
    LabelRemote->setWordWrap(true);
    LabelRemote->setToolTip(tr("The buttons of the last remote-control message the brick heard"));
    form->addRow(tr("Remote:"), LabelRemote);
    LabelDatalog = label("LabelDatalog");
    form->addRow(tr("Memory:"), LabelDatalog);
    LabelLink = label("LabelLink");
    LabelLink->setWordWrap(true);
    form->addRow(tr("Link:"), LabelLink);
    LabelFaults = label("LabelFaults");
    LabelFaults->setWordWrap(true);
    form->addRow(tr("Refused:"), LabelFaults);
    LabelStopped = label("LabelStopped");
    LabelStopped->setWordWrap(true);
    form->addRow(tr("Stopped:"), LabelStopped);
    return box;
}

QWidget *FrmVirtualBrick::buildMemory()
{
    auto *box = new QGroupBox(tr("Variables and timers"));
    box->setObjectName(QStringLiteral("FrameMemory"));
    auto *layout = new QVBoxLayout(box);
    m_memory = new BrickMemoryModel(this);
    TableMemory = new QTableView;
    TableMemory->setObjectName(QStringLiteral("TableMemory"));
    TableMemory->setModel(m_memory);
    TableMemory->verticalHeader()->hide();
    TableMemory->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TableMemory->horizontalHeader()->setSectionResizeMode(BrickMemoryModel::NameColumn, QHeaderView::ResizeToContents);
    TableMemory->horizontalHeader()->setStretchLastSection(true);
    TableMemory->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableMemory->setAlternatingRowColors(true);
    TableMemory->setMinimumHeight(fontMetrics().height() * 12);
    layout->addWidget(TableMemory);
    return box;
}

// ---- following the brick -----------------------------------------------------------------------

void FrmVirtualBrick::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    TimerRefresh->start();
}

void FrmVirtualBrick::hideEvent(QHideEvent *event)
{
    // A hidden window costs the brick nothing.
    TimerRefresh->stop();
    QWidget::hideEvent(event);
}

void FrmVirtualBrick::refresh()
{
    BrickSnapshot s = m_brick.snapshot();
    showSnapshot(s);
    m_shown = std::move(s);
}

void FrmVirtualBrick::showSnapshot(const BrickSnapshot &s)
{
    const bool cyberMaster = s.kind == BrickKind::CyberMaster;
    for (int n = 0; n < 3; ++n) {
        OutputIndicators[n]->setState(s.outputs[n]);
        QString text = brickview::outputText(s.outputs[n]);
        if (cyberMaster && n < 2)
            text += tr("\ntacho %1").arg(s.tachoCounters[n]);
        setText(LabelOutput[n], text);
    }

    const QString display = brickview::displayText(s);
    if (!m_shown || brickview::displayText(*m_shown) != display)
        LCDDisplay->display(display);
    setText(LabelDisplay, brickview::displayCaption(s));

    StripSound->setSounds(s.sounds, s.timeMs);
    QString sound = tr("No sound yet");
    if (!s.sounds.empty()) {
        const SoundRecord &last = s.sounds.back();
        sound = tr("%1: %2").arg(brickview::timeText(last.startsAtMs), brickview::soundText(last));
    }
    if (s.soundsDropped > 0)
        sound += tr(" (%n dropped: the sound queue was full)", nullptr, s.soundsDropped);
    setText(LabelSound, sound);

    showSensorControls(s);

    setText(LabelBrick, brickview::brickText(s));
    setText(CommandPower, s.poweredOn ? tr("Turn off") : tr("Turn on"));
    setText(LabelFirmware, brickview::firmwareText(s));
    // A CyberMaster's firmware is in ROM: there is nothing to choose.
    ComboFirmware->setVisible(!cyberMaster);
    LabelFirmwareChoice->setVisible(!cyberMaster);
    const int firmwareIndex = ComboFirmware->findData(int(s.firmware));
    if (ComboFirmware->currentIndex() != firmwareIndex) {
        const QSignalBlocker block(ComboFirmware);
        ComboFirmware->setCurrentIndex(firmwareIndex);
    }
    setText(LabelSlot, brickview::slotText(s));
    setText(LabelTasks, brickview::tasksText(s));
    setText(LabelTime, brickview::timeText(s.timeMs));
    setText(LabelMessage, QString::number(s.message));
    setText(LabelRemote, brickview::remoteText(s));
    QString memory = tr("%1 bytes free").arg(s.freeMemory);
    if (s.datalogSize > 0)
        memory += tr("; datalog %1 of %2 entries").arg(s.datalog.size()).arg(s.datalogSize);
    setText(LabelDatalog, memory);
    setText(LabelLink, tr("%1 requests, %2 repeats answered again, %3 damaged")
                           .arg(s.messagesHandled)
                           .arg(s.duplicatesIgnored)
                           .arg(s.badFrames));
    setText(LabelFaults, s.faults.isEmpty() ? tr("nothing") : s.faults.back());
    setText(LabelStopped, s.lastUnknownInstruction.isEmpty() ? tr("no task stopped at an unknown instruction")
                                                             : s.lastUnknownInstruction);
    const QString allFaults = s.faults.join(QLatin1Char('\n'));
    if (LabelFaults->toolTip() != allFaults)
        LabelFaults->setToolTip(allFaults);

    m_memory->setValues(s);
}

void FrmVirtualBrick::showSensorControls(const BrickSnapshot &s)
{
    for (int n = 0; n < 3; ++n) {
        const SensorState &sensor = s.sensors[n];
        setText(LabelSensorSetup[n], brickview::sensorSetupText(sensor));
        setText(LabelSensorValue[n], brickview::sensorValueText(sensor));

        // Touch and light both act on the input's reading: each shows what the reading is now
        // (full light, too, pulls the reading to the bottom, as a closed switch does).
        const bool pressed = sensor.raw <= brickview::kTouchPressedRaw;
        if (CommandTouch[n]->isChecked() != pressed) {
            const QSignalBlocker block(CommandTouch[n]);
            CommandTouch[n]->setChecked(pressed);
        }
        const int percent = brickview::rawToLightPercent(sensor.raw);
        if (!SliderLight[n]->isSliderDown() && SliderLight[n]->value() != percent) {
            const QSignalBlocker block(SliderLight[n]);
            SliderLight[n]->setValue(percent);
        }
        setText(LabelLight[n], tr("%1 %").arg(SliderLight[n]->value()));
        // The count follows the brick unless the user is typing one.
        if (!SpinCount[n]->hasFocus() && SpinCount[n]->value() != sensor.value) {
            const QSignalBlocker block(SpinCount[n]);
            SpinCount[n]->setValue(sensor.value);
        }
    }
}

// ---- the user's controls -----------------------------------------------------------------------

void FrmVirtualBrick::CommandTouch_Click(int n)
{
    const int raw = CommandTouch[n]->isChecked() ? brickview::kTouchPressedRaw : brickview::kTouchReleasedRaw;
    m_brick.machine().setSensorRaw(n, raw);
    refresh();
}

void FrmVirtualBrick::SliderLight_Change(int n)
{
    m_brick.machine().setSensorRaw(n, brickview::lightPercentToRaw(SliderLight[n]->value()));
    setText(LabelLight[n], tr("%1 %").arg(SliderLight[n]->value()));
    // While the slider is dragged, the next tick shows the rest; a step or a click shows it now.
    if (!SliderLight[n]->isSliderDown())
        refresh();
}

void FrmVirtualBrick::SpinCount_Change(int n)
{
    m_brick.machine().setSensorValue(n, qint16(SpinCount[n]->value()));
    refresh();
}

void FrmVirtualBrick::ComboFirmware_Change(int index)
{
    m_brick.setFirmware(RcxFirmware(ComboFirmware->itemData(index).toInt()));
    refresh();
}

void FrmVirtualBrick::CommandPower_Click()
{
    m_brick.machine().setPoweredOn(!m_brick.machine().isPoweredOn());
    refresh();
}

} // namespace tarvex
