#include "brickview/outputindicator.h"

#include "brickview/brickviewtext.h"

#include <QPainter>
#include <QPainterPath>

namespace tarvex {

namespace {

constexpr int kPowerSteps = 7; // power 0..7: seven steps above zero

QColor lampColour(OutputMode mode)
{
    switch (mode) {
    case OutputMode::On: return QColor(0x2e, 0xa0, 0x43);
    case OutputMode::Off: return QColor(0xc6, 0x28, 0x28);
    case OutputMode::Float: break;
    }
    return QColor(0x9e, 0x9e, 0x9e);
}

} // namespace

OutputIndicator::OutputIndicator(int number, QWidget *parent)
    : QWidget(parent)
    , m_number(number)
{
    setObjectName(QStringLiteral("OutputIndicator_%1").arg(number));
    setToolTip(brickview::outputText(m_state));
    setAccessibleName(tr("Output %1").arg(brickview::outputName(number)));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void OutputIndicator::setState(const OutputState &state)
{
    if (state == m_state)
        return;
    m_state = state;
    const QString text = brickview::outputText(state);
    setToolTip(text);
    setAccessibleDescription(text);
    update();
}

QSize OutputIndicator::sizeHint() const
{
    const int h = fontMetrics().height();
    return {h * 7, h * 4};
}

QSize OutputIndicator::minimumSizeHint() const
{
    const int h = fontMetrics().height();
    return {h * 5, h * 4};
}

void OutputIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int line = fontMetrics().height();
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);

    // The lamp with the output's letter.
    const qreal lampSize = std::min(area.height() * 0.62, area.width() * 0.4);
    const QRectF lamp(area.left(), area.top(), lampSize, lampSize);
    const QColor colour = lampColour(m_state.mode);
    p.setPen(QPen(colour.darker(140), 1.5));
    p.setBrush(colour);
    p.drawEllipse(lamp);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(Qt::white);
    p.drawText(lamp, Qt::AlignCenter, brickview::outputName(m_number));
    p.setFont(font());

    // The arrow: right for forward, left for reverse; solid when driven, hollow otherwise.
    const QRectF arrowArea(lamp.right() + line * 0.5, area.top(), area.right() - lamp.right() - line * 0.5, lampSize);
    const qreal midY = arrowArea.center().y();
    const qreal half = arrowArea.height() * 0.3;
    const qreal head = std::min(arrowArea.width() * 0.35, arrowArea.height() * 0.5);
    const qreal shaft = half * 0.45;
    const qreal l = arrowArea.left();
    const qreal r = arrowArea.right();
    QPainterPath arrow;
    if (m_state.forward) {
        arrow.moveTo(l, midY - shaft);
        arrow.lineTo(r - head, midY - shaft);
        arrow.lineTo(r - head, midY - half);
        arrow.lineTo(r, midY);
        arrow.lineTo(r - head, midY + half);
        arrow.lineTo(r - head, midY + shaft);
        arrow.lineTo(l, midY + shaft);
    } else {
        arrow.moveTo(r, midY - shaft);
        arrow.lineTo(l + head, midY - shaft);
        arrow.lineTo(l + head, midY - half);
        arrow.lineTo(l, midY);
        arrow.lineTo(l + head, midY + half);
        arrow.lineTo(l + head, midY + shaft);
        arrow.lineTo(r, midY + shaft);
    }
    arrow.closeSubpath();
    const QColor ink = palette().color(QPalette::WindowText);
    p.setPen(QPen(ink, 1.2));
    p.setBrush(m_state.mode == OutputMode::On ? QBrush(colour) : Qt::NoBrush);
    p.drawPath(arrow);

    // The power bar: one step per power level, filled up to the power.
    const qreal barTop = lamp.bottom() + line * 0.3;
    const qreal barHeight = std::max<qreal>(4, area.bottom() - barTop);
    const qreal gap = 2;
    const qreal stepWidth = (area.width() - gap * (kPowerSteps - 1)) / kPowerSteps;
    for (int i = 0; i < kPowerSteps; ++i) {
        const QRectF step(area.left() + i * (stepWidth + gap), barTop, stepWidth, barHeight);
        const bool filled = i < m_state.power;
        p.setPen(QPen(ink, 0.8));
        p.setBrush(filled ? QBrush(m_state.mode == OutputMode::On ? colour : palette().color(QPalette::Mid)) : Qt::NoBrush);
        p.drawRect(step);
    }
}

} // namespace tarvex
