#include "panel/soundcontrol.h"

#include "link/brickcall.h"
#include "link/spirit.h"
#include "ui/twips.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarvex {

SoundControl::SoundControl(const AppContext &ctx, QWidget *parent)
    : QGroupBox(QStringLiteral("Play sound"), parent)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("FrameSounds"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(twips(60), twips(30), twips(60), twips(30));
    column->setSpacing(0);
    static const char *const captions[6] = {"Short", "Twice", "Down", "Up", "Low", "Fast up"};
    auto *group = new QButtonGroup(this);
    for (int k = 0; k < 6; ++k) {
        OptionSound[k] = new QRadioButton(QLatin1String(captions[k]), this);
        OptionSound[k]->setObjectName(QStringLiteral("OptionSound_%1").arg(k));
        group->addButton(OptionSound[k], k);
        column->addWidget(OptionSound[k]);
        // A sound plays when its option becomes selected; a click on the selected one plays nothing.
        connect(OptionSound[k], &QRadioButton::toggled, this, [this, k](bool on) {
            if (on && m_armed)
                OptionSound_Click(k);
        });
    }
    // "Short" is selected when the window opens; selecting it that way plays nothing.
    OptionSound[0]->setChecked(true);
    m_armed = true;
}

void SoundControl::OptionSound_Click(int k)
{
    BrickCall(m_ctx, [&] { m_ctx.spirit->PlaySystemSound(qint16(k)); });
}

} // namespace tarvex
