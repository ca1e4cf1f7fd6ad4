#include "brickview/soundstrip.h"

#include "brickview/brickviewtext.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarvex {

namespace {

qint64 drawnEnd(const SoundRecord &s)
{
    return s.startsAtMs + (s.systemSound >= 0 ? SoundStrip::kSystemSoundDrawnMs : brickview::toneLengthMs(s));
}

} // namespace

SoundStrip::SoundStrip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SoundStrip"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Recent sounds"));
}

double SoundStrip::pitchPosition(int frequency)
{
    const double f = std::clamp(frequency, kLowestHz, kHighestHz);
    return std::log(f / kLowestHz) / std::log(double(kHighestHz) / kLowestHz);
}

std::vector<SoundRecord> SoundStrip::visibleSounds(const std::vector<SoundRecord> &sounds, qint64 nowMs)
{
    std::vector<SoundRecord> out;
    for (const SoundRecord &s : sounds) {
        // Queued sounds may start after now; they show once they begin.
        if (drawnEnd(s) > nowMs - kSpanMs && s.startsAtMs <= nowMs)
            out.push_back(s);
    }
    return out;
}

void SoundStrip::setSounds(const std::vector<SoundRecord> &sounds, qint64 nowMs)
{
    std::vector<SoundRecord> visible = visibleSounds(sounds, nowMs);
    const bool still = visible.empty() && m_visible.empty();
    if (still || (visible == m_visible && nowMs == m_nowMs)) {
        m_nowMs = nowMs;
        return;
    }
    m_visible = std::move(visible);
    m_nowMs = nowMs;
    update();
}

QSize SoundStrip::sizeHint() const
{
    const int h = fontMetrics().height();
    return {h * 24, h * 8};
}

QSize SoundStrip::minimumSizeHint() const
{
    const int h = fontMetrics().height();
    return {h * 10, h * 7};
}

void SoundStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillRect(frame, palette().color(QPalette::Base));
    const QColor ink = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);
    const int line = fontMetrics().height();

    const QRectF tones = frame.adjusted(2, 2, -2, -(line + 4));
    const QRectF systemLane(tones.left(), tones.bottom() + 2, tones.width(), line);
    const auto xOf = [&](qint64 ms) {
        return tones.left() + tones.width() * double(ms - (m_nowMs - kSpanMs)) / double(kSpanMs);
    };

    // One line a second, counted back from now.
    p.setPen(QPen(grid, 0.5, Qt::DotLine));
    for (qint64 t = m_nowMs - m_nowMs % 1000; t > m_nowMs - kSpanMs; t -= 1000)
        p.drawLine(QPointF(xOf(t), tones.top()), QPointF(xOf(t), systemLane.bottom()));
    p.setPen(QPen(grid, 0.5));
    p.drawLine(QPointF(tones.left(), systemLane.top() - 1), QPointF(tones.right(), systemLane.top() - 1));

    const double barHeight = std::max(4.0, tones.height() / 10);
    const auto yOf = [&](int frequency) {
        return tones.bottom() - barHeight - pitchPosition(frequency) * (tones.height() - barHeight);
    };
    // The pitch scale: a faint line at each decade.
    for (int f = kLowestHz; f <= kHighestHz; f *= 10) {
        const double y = yOf(f) + barHeight / 2;
        p.setPen(QPen(grid, 0.5, Qt::DotLine));
        p.drawLine(QPointF(tones.left(), y), QPointF(tones.right(), y));
        p.setPen(grid);
        const QString label = f >= 1000 ? tr("%1 kHz").arg(f / 1000) : tr("%1 Hz").arg(f);
        const double top = std::max(tones.top(), y - line);
        p.drawText(QRectF(tones.left() + 2, top, tones.width(), line), Qt::AlignLeft | Qt::AlignVCenter, label);
    }

    p.save();
    p.setClipRect(frame);
    const QColor tone = palette().color(QPalette::Highlight);
    for (const SoundRecord &s : m_visible) {
        const bool sounding = s.startsAtMs <= m_nowMs && m_nowMs < drawnEnd(s);
        const double x0 = xOf(s.startsAtMs);
        const double x1 = std::max(x0 + 2, xOf(drawnEnd(s)));
        QColor fill = tone;
        if (!sounding)
            fill.setAlphaF(0.55);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        if (s.systemSound >= 0) {
            const QRectF block(x0, systemLane.top() + 1, x1 - x0, systemLane.height() - 2);
            p.drawRect(block);
            p.setPen(ink);
            p.drawText(block.adjusted(2, 0, line, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       tr("S%1").arg(s.systemSound));
            continue;
        }
        const double y = yOf(s.frequency);
        const QRectF bar(x0, y, x1 - x0, barHeight);
        p.drawRect(bar);
        const QString label = tr("%1 Hz").arg(s.frequency);
        if (x1 - x0 > fontMetrics().horizontalAdvance(label) + 4) {
            p.setPen(ink);
            p.drawText(QPointF(x0 + 2, y > tones.top() + line ? y - 2 : bar.bottom() + line - 2), label);
        }
    }
    p.restore();

    p.setPen(grid);
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
}

} // namespace tarvex
