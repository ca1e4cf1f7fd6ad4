#pragma once

#include "brick/virtual/brickstate.h"

#include <QWidget>

#include <vector>

namespace tarvex {

/**
 * The brick's recent sounds on a strip that scrolls with brick time: the present at the right
 * edge, the last ten seconds to its left. A tone is a bar as long as it sounds, placed higher
 * the higher its pitch (on a musical, logarithmic scale); a system sound is a marked block on
 * the bottom lane. What is sounding now is drawn brighter.
 */
class SoundStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kSpanMs = 10'000;
    /** The pitch range of the scale; tones outside it sit at its edge. */
    static constexpr int kLowestHz = 100;
    static constexpr int kHighestHz = 10'000;
    /** How wide a system sound is drawn: the firmware keeps its real length to itself. */
    static constexpr qint64 kSystemSoundDrawnMs = 300;

    explicit SoundStrip(QWidget *parent = nullptr);

    /**
     * Shows `sounds` (oldest first) at brick time `nowMs`. Repaints only when something on the
     * strip moved or changed: with nothing in the last ten seconds, the strip stays still.
     */
    void setSounds(const std::vector<SoundRecord> &sounds, qint64 nowMs);

    /** Where a frequency sits on the pitch scale: 0 at the bottom, 1 at the top. */
    static double pitchPosition(int frequency);
    /** The sounds that reach into the span ending at `nowMs`. */
    static std::vector<SoundRecord> visibleSounds(const std::vector<SoundRecord> &sounds, qint64 nowMs);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<SoundRecord> m_visible;
    qint64 m_nowMs = 0;
};

} // namespace tarvex
