#include "app/frmsplash.h"

#include "app/programicon.h"
#include "ui/twips.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace tarvex {

namespace {
QLabel *textLabel(QWidget *parent, const QString &text, double points, bool bold, const char *name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

frmSplash::frmSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmSplash"));
    setFixedSize(twips(6840), twips(3930));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(twips(60), twips(60), twips(60), twips(60));
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::Box);
    outer->addWidget(frame);

    auto *row = new QHBoxLayout(frame);
    auto *logo = new QLabel(frame);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(programIcon().pixmap(twips(1200), twips(1200)));
    row->addWidget(logo, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(textLabel(frame, QStringLiteral("The Tarvex developers"), 18, true, "lblCompanyProduct"));
    texts->addWidget(textLabel(frame, QStringLiteral("presents"), 12, true, "lblPresents"));
    texts->addWidget(textLabel(frame, QStringLiteral("Tarvex"), 32.25, true, "lblProductName"));
    texts->addWidget(textLabel(frame, QStringLiteral("Windows 95/98/NT"), 12, true, "lblPlatform"));
    texts->addWidget(textLabel(frame, QStringLiteral("Version 1.0 Beta"), 12, true, "lblVersion"));
    texts->addWidget(textLabel(frame,
                               QStringLiteral("NOTE: Opening this program takes a while when Programmable Brick is "
                                              "not present or not responding."),
                               8.25, false, "lblWarning"));
    texts->addWidget(textLabel(frame, QStringLiteral("If possible turn it on now."), 8.25, false, "lblTurnOn"));
    row->addLayout(texts, 1);
}

} // namespace tarvex
