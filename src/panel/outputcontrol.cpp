#include "panel/outputcontrol.h"

#include "link/brickcall.h"
#include "link/brickcodes.h"
#include "link/spirit.h"
#include "ui/twips.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QGridLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace tarvex {

namespace {
constexpr int kPowerMin = 1; // the window never sends power 0
constexpr int kPowerMax = 7;
constexpr int kPowerAtLoad = 3;

QString indexedName(const char *name, int n)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(n);
}
} // namespace

void ArrowButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // A second mouse button pressed while one is held belongs to the same press.
    // So does a mouse press while a key holds it.
    if ((event->buttons() & ~event->button()) != Qt::NoButton || m_heldKey != 0)
        return;
    setDown(true);
    emit mouseDown();
}

void ArrowButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->buttons() != Qt::NoButton || !isDown() || m_heldKey != 0)
        return;
    setDown(false);
    emit mouseUp();
}

void ArrowButton::mouseMoveEvent(QMouseEvent *event)
{
    // The button stays down while held, wherever the pointer goes.
    event->accept();
}

bool ArrowButton::isPressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void ArrowButton::keyPressEvent(QKeyEvent *event)
{
    if (!isPressKey(event->key()) || event->modifiers() & ~Qt::KeypadModifier) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // A held key repeats; a second key, or a key while the mouse holds the button, adds nothing.
    if (event->isAutoRepeat() || isDown())
        return;
    m_heldKey = event->key();
    setDown(true);
    emit mouseDown();
}

void ArrowButton::keyReleaseEvent(QKeyEvent *event)
{
    if (!isPressKey(event->key())) {
        QPushButton::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || event->key() != m_heldKey)
        return;
    m_heldKey = 0;
    setDown(false);
    emit mouseUp();
}

void ArrowButton::focusOutEvent(QFocusEvent *event)
{
    if (m_heldKey != 0) {
        m_heldKey = 0;
        setDown(false);
        emit mouseUp();
    }
    QPushButton::focusOutEvent(event);
}

OutputControl::OutputControl(const AppContext &ctx, QWidget *parent)
    : QGroupBox(QStringLiteral("Output"), parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("FrameOutput"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(twips(60), twips(60), twips(60), twips(60));
    outer->setSpacing(twips(60));
    auto *row = new QHBoxLayout;
    row->setSpacing(twips(60));
    outer->addLayout(row);

    static const char *const captions[3] = {"A", "B", "C"};
    for (int n = 0; n < 3; ++n) {
        auto *frame = new QGroupBox(QLatin1String(captions[n]), this);
        frame->setObjectName(indexedName("FrameA", n));
        FrameA[n] = frame;
        auto *grid = new QGridLayout(frame);
        grid->setContentsMargins(twips(40), twips(40), twips(40), twips(40));
        grid->setSpacing(twips(30));

        CommandOutLeft[n] = new ArrowButton(QStringLiteral("<-"), frame);
        CommandOutLeft[n]->setObjectName(indexedName("CommandOutLeft", n));
        CommandOutRight[n] = new ArrowButton(QStringLiteral("->"), frame);
        CommandOutRight[n]->setObjectName(indexedName("CommandOutRight", n));
        for (QPushButton *b : {CommandOutLeft[n], CommandOutRight[n]})
            b->setFixedWidth(twips(420));

        OptionRwd[n] = new QRadioButton(frame);
        OptionRwd[n]->setObjectName(indexedName("OptionRwd", n));
        OptionRwd[n]->setToolTip(QStringLiteral("Reverse"));
        CheckOutOn[n] = new QCheckBox(frame);
        CheckOutOn[n]->setObjectName(indexedName("CheckOutOn", n));
        CheckOutOn[n]->setToolTip(QStringLiteral("On"));
        OptionFwd[n] = new QRadioButton(frame);
        OptionFwd[n]->setObjectName(indexedName("OptionFwd", n));
        OptionFwd[n]->setToolTip(QStringLiteral("Forward"));
        // Each frame's two direction options form a group of their own.
        auto *group = new QButtonGroup(frame);
        group->addButton(OptionRwd[n]);
        group->addButton(OptionFwd[n]);

        LabelSpeed[n] = new QLabel(QStringLiteral("1"), frame);
        LabelSpeed[n]->setObjectName(indexedName("LabelSpeed", n));
        SliderOutput[n] = new QSlider(Qt::Vertical, frame);
        SliderOutput[n]->setObjectName(indexedName("SliderOutput", n));
        SliderOutput[n]->setRange(kPowerMin, kPowerMax);
        SliderOutput[n]->setSingleStep(1);
        SliderOutput[n]->setPageStep(1);
        SliderOutput[n]->setTickInterval(1);
        SliderOutput[n]->setTickPosition(QSlider::TicksRight);
        // The lowest power at the top, as the platform's vertical slider on the brick's home system shows it.
        SliderOutput[n]->setInvertedAppearance(true);
        // Keys and wheel move the thumb the way they point: Up and a wheel turned up move it up,
        // towards the lower power.
        SliderOutput[n]->setInvertedControls(true);
        SliderOutput[n]->setValue(kPowerMin);
        SliderOutput[n]->setFixedHeight(twips(900));
        // A drag reports its moves as scrolls and the new value once, when the thumb is let go.
        SliderOutput[n]->setTracking(false);

        grid->addWidget(CommandOutLeft[n], 0, 0, 1, 2);
        grid->addWidget(CommandOutRight[n], 0, 2, 1, 2);
        grid->addWidget(OptionRwd[n], 1, 0);
        grid->addWidget(CheckOutOn[n], 1, 1, 1, 2, Qt::AlignCenter);
        grid->addWidget(OptionFwd[n], 1, 3, Qt::AlignRight);
        grid->addWidget(LabelSpeed[n], 2, 0, 1, 2, Qt::AlignLeft | Qt::AlignBottom);
        grid->addWidget(SliderOutput[n], 2, 2, 1, 2, Qt::AlignRight);
        row->addWidget(frame);

        connect(CheckOutOn[n], &QCheckBox::clicked, this, [this, n] { CheckOutOn_Click(n); });
        connect(OptionFwd[n], &QRadioButton::clicked, this, [this, n] { OptionFwd_Click(n); });
        connect(OptionRwd[n], &QRadioButton::clicked, this, [this, n] { OptionRwd_Click(n); });
        connect(CommandOutLeft[n], &ArrowButton::mouseDown, this, [this, n] { CommandOutLeft_MouseDown(n); });
        connect(CommandOutRight[n], &ArrowButton::mouseDown, this, [this, n] { CommandOutRight_MouseDown(n); });
        connect(CommandOutLeft[n], &ArrowButton::mouseUp, this, [this, n] { CommandOut_MouseUp(n); });
        connect(CommandOutRight[n], &ArrowButton::mouseUp, this, [this, n] { CommandOut_MouseUp(n); });
        connect(SliderOutput[n], &QSlider::sliderMoved, this, [this, n] { SliderOutput_Scroll(n); });
        connect(SliderOutput[n], &QSlider::valueChanged, this, [this, n] { SliderOutput_Change(n); });
        // A change made without a drag (keys, wheel) shows its value too, so the label never lies.
        connect(SliderOutput[n], &QSlider::valueChanged, LabelSpeed[n], [this, n](int value) {
            if (!SliderOutput[n]->isSliderDown())
                LabelSpeed[n]->setText(QString::number(value));
        });
    }

    CommandBrake = new QPushButton(QStringLiteral("Emergency brake"), this);
    CommandBrake->setObjectName(QStringLiteral("CommandBrake"));
    QPalette red = CommandBrake->palette();
    red.setColor(QPalette::Button, QColor(0xff, 0x00, 0x00));
    red.setColor(QPalette::ButtonText, Qt::white);
    CommandBrake->setPalette(red);
    CommandBrake->setAutoFillBackground(true);
    CommandBrake->setStyleSheet(QStringLiteral("background-color: #e00000; color: white; font-weight: bold;"));
    outer->addWidget(CommandBrake);
    connect(CommandBrake, &QPushButton::clicked, this, &OutputControl::CommandBrake_Click);
}

void OutputControl::setUp()
{
    for (int n = 0; n < 3; ++n) {
        LabelSpeed[n]->setText(QString::number(kPowerAtLoad));
        SliderOutput[n]->setValue(kPowerAtLoad); // its change handling sends SetPower
        selectDirection(OptionFwd[n]);
        // Unselecting the reverse option sends nothing; the group has already done it.
        BrickCall(m_ctx, [&] {
            m_ctx.spirit->SetPower(codes::outputs::single(n), codes::source::Constant, kPowerAtLoad);
            m_ctx.spirit->SetFwd(codes::outputs::single(n));
        });
    }
}

void OutputControl::selectDirection(QRadioButton *option)
{
    // Selecting an option from code runs its click handling, as a user's click would.
    option->setChecked(true);
    const int n = int(std::find(OptionFwd.begin(), OptionFwd.end(), option) - OptionFwd.begin());
    if (n < 3)
        OptionFwd_Click(n);
    else
        OptionRwd_Click(int(std::find(OptionRwd.begin(), OptionRwd.end(), option) - OptionRwd.begin()));
}

void OutputControl::CheckOutOn_Click(int n)
{
    const bool on = CheckOutOn[n]->isChecked();
    // While an output runs from its box, its arrows are off so a release cannot stop it.
    CommandOutLeft[n]->setEnabled(!on);
    CommandOutRight[n]->setEnabled(!on);
    const SpiritCall call{on ? SpiritOp::On : SpiritOp::Off, {codes::outputs::single(n)}};
    BrickRequest(m_ctx, call, this, [this, n, on](const CallResult &r) {
        if (r.ok() || CheckOutOn[n]->isChecked() != on)
            return;
        // The brick did not take it: the box shows what the output does, not what was asked.
        const QSignalBlocker quiet(CheckOutOn[n]);
        CheckOutOn[n]->setChecked(!on);
        CommandOutLeft[n]->setEnabled(on);
        CommandOutRight[n]->setEnabled(on);
    });
}

void OutputControl::OptionFwd_Click(int n)
{
    BrickCall(m_ctx, [&] { m_ctx.spirit->SetFwd(codes::outputs::single(n)); });
}

void OutputControl::OptionRwd_Click(int n)
{
    BrickCall(m_ctx, [&] { m_ctx.spirit->SetRwd(codes::outputs::single(n)); });
}

void OutputControl::CommandOutLeft_MouseDown(int n)
{
    selectDirection(OptionRwd[n]);
    BrickCall(m_ctx, [&] {
        m_ctx.spirit->SetRwd(codes::outputs::single(n));
        m_ctx.spirit->On(codes::outputs::single(n));
    });
}

void OutputControl::CommandOutRight_MouseDown(int n)
{
    selectDirection(OptionFwd[n]);
    BrickCall(m_ctx, [&] {
        m_ctx.spirit->SetFwd(codes::outputs::single(n));
        m_ctx.spirit->On(codes::outputs::single(n));
    });
}

void OutputControl::CommandOut_MouseUp(int n)
{
    BrickCall(m_ctx, [&] { m_ctx.spirit->Off(codes::outputs::single(n)); });
}

void OutputControl::SliderOutput_Scroll(int n)
{
    LabelSpeed[n]->setText(QString::number(SliderOutput[n]->sliderPosition()));
}

void OutputControl::SliderOutput_Change(int n)
{
    if (!mayTransmit(m_ctx))
        return;
    // Sent without waiting for the brick, so the slider follows the hand.
    SpiritBatch unanswered(m_ctx.spirit, {});
    m_ctx.spirit->SetPower(codes::outputs::single(n), codes::source::Constant, qint16(SliderOutput[n]->value()));
}

void OutputControl::CommandBrake_Click()
{
    BrickCall(m_ctx, [&] {
        m_ctx.spirit->Off(codes::outputs::All);
        m_ctx.spirit->StopAllTasks();
    });
}

} // namespace tarvex
