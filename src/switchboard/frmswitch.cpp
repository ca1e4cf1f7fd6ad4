#include "switchboard/frmswitch.h"

#include "ui/twips.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace tarvex {

namespace {

using namespace std::chrono_literals;
constexpr auto kExchangeInterval = 500ms;

// Placement in twips: the row labels at the left edge, the CyberMaster's frame, the column of
// buttons between the frames, the RCX's frame; the check box and the texts below.
constexpr int kWindowWidth = 6000;
constexpr int kWindowHeight = 4680;
constexpr int kFrameTop = 240;
constexpr int kFrameWidth = 1800;
constexpr int kFrameHeight = 2520;
constexpr std::array<int, 2> kFrameLeft{1320, 3960};
constexpr int kMiddleLeft = 3240;
// Rows inside a frame.
constexpr int kRowVar1 = 360;
constexpr int kRowCopy = 840;
constexpr int kRowVar2 = 1320;
constexpr int kRowMessage = 1920;
constexpr int kBoxHeight = 315;

QString indexed(const char *name, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index);
}

} // namespace

FrmSwitch::FrmSwitch(AppContext &ctx, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_model(ctx)
{
    setObjectName(QStringLiteral("FrmSwitch"));
    setWindowTitle(QStringLiteral("CM to MS Switchboard"));
    setFixedSize(twips(kWindowWidth), twips(kWindowHeight));

    const std::array<const char *, 3> rowLabels{"Variable A", "Variable B", "Message"};
    const std::array<int, 3> rows{kRowVar1, kRowVar2, kRowMessage};
    for (size_t r = 0; r < rows.size(); ++r) {
        auto *label = new QLabel(QString::fromLatin1(rowLabels[r]), this);
        label->setGeometry(twipsRect(120, kFrameTop + rows[r] + 30, 1140, 285));
    }

    const std::array<const char *, 2> frameTitles{"Cybermaster Unit", "Mindstorms RCX"};
    for (int u = 0; u < 2; ++u) {
        auto *frame = new QGroupBox(QString::fromLatin1(frameTitles[u]), this);
        frame->setObjectName(indexed("FrameUnit", u));
        frame->setGeometry(twipsRect(kFrameLeft[u], kFrameTop, kFrameWidth, kFrameHeight));

        TextVar1[u] = new QLineEdit(frame);
        TextVar1[u]->setObjectName(indexed("TextVar1", u));
        TextVar1[u]->setGeometry(twipsRect(120, kRowVar1, kFrameWidth - 240, kBoxHeight));

        const int copy = u == SwitchboardModel::kCyberMaster ? 2 : 3;
        CommandExchange[copy] = new QPushButton(QString::fromLatin1(u == 0 ? "^" : "V"), frame);
        CommandExchange[copy]->setGeometry(twipsRect(600, kRowCopy, 600, 360));

        TextVar2[u] = new QLineEdit(frame);
        TextVar2[u]->setObjectName(indexed("TextVar2", u));
        TextVar2[u]->setGeometry(twipsRect(120, kRowVar2, kFrameWidth - 240, kBoxHeight));

        TextMessage[u] = new QLineEdit(frame);
        TextMessage[u]->setObjectName(indexed("TextMessage", u));
        TextMessage[u]->setReadOnly(true);
        TextMessage[u]->setGeometry(twipsRect(120, kRowMessage, kFrameWidth - 240, kBoxHeight));

        connect(TextVar1[u], &QLineEdit::textEdited, this,
                [this, u](const QString &text) { m_model.varEdited(SwitchboardModel::Box::Var1, u, text); });
        connect(TextVar2[u], &QLineEdit::textEdited, this,
                [this, u](const QString &text) { m_model.varEdited(SwitchboardModel::Box::Var2, u, text); });
    }

    CommandExchange[1] = new QPushButton(QStringLiteral("->"), this);
    CommandExchange[1]->setGeometry(twipsRect(kMiddleLeft, kFrameTop + kRowVar1 - 30, 600, 375));
    CommandExchange[0] = new QPushButton(QStringLiteral("<-"), this);
    CommandExchange[0]->setGeometry(twipsRect(kMiddleLeft, kFrameTop + kRowVar2 - 30, 600, 375));
    for (int i = 0; i < int(CommandExchange.size()); ++i) {
        CommandExchange[i]->setObjectName(indexed("CommandExchange", i));
        connect(CommandExchange[i], &QPushButton::clicked, this, [this, i] { m_model.CommandExchange_Click(i); });
    }

    CommandGetMessage = new QPushButton(QStringLiteral("get"), this);
    CommandGetMessage->setObjectName(QStringLiteral("CommandGetMessage"));
    CommandGetMessage->setGeometry(twipsRect(kMiddleLeft, kFrameTop + kRowMessage - 30, 600, 375));
    connect(CommandGetMessage, &QPushButton::clicked, &m_model, &SwitchboardModel::CommandGetMessage_Click);

    CheckPolling = new QCheckBox(QStringLiteral("Continual exchange"), this);
    CheckPolling->setObjectName(QStringLiteral("CheckPolling"));
    CheckPolling->setGeometry(twipsRect(120, 2880, 2880, 300));
    connect(CheckPolling, &QCheckBox::clicked, this, [this](bool checked) { m_model.setContinualExchange(checked); });

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(twipsRect(120, 3300, kWindowWidth - 240, 60));

    auto *purpose = new QLabel(QStringLiteral("This switchboard can be used to exchange messages between Cybermaster "
                                              "and Mindstorms units. The computer acts as an intermediary."),
                               this);
    purpose->setWordWrap(true);
    purpose->setGeometry(twipsRect(120, 3420, kWindowWidth - 240, 600));
    auto *assumption = new QLabel(QStringLiteral("This assumes MS at COM1 and CM at COM2."), this);
    assumption->setGeometry(twipsRect(120, 4140, kWindowWidth - 240, 300));

    connect(&m_model, &SwitchboardModel::textShown, this, &FrmSwitch::showText);

    // The load: continual exchange off; no unit is selected and nothing is sent.
    m_model.setContinualExchange(false);
    CheckPolling->setChecked(false);

    TimerExchange = new QTimer(this);
    TimerExchange->setObjectName(QStringLiteral("TimerExchange"));
    TimerExchange->setInterval(kExchangeInterval);
    connect(TimerExchange, &QTimer::timeout, this, &FrmSwitch::TimerExchange_Timer);
    TimerExchange->start();
}

void FrmSwitch::TimerExchange_Timer()
{
    m_model.TimerExchange_Timer();
}

QLineEdit *FrmSwitch::box(SwitchboardModel::Box which, int unit) const
{
    const int u = unit == SwitchboardModel::kRcx ? 1 : 0;
    switch (which) {
    case SwitchboardModel::Box::Var1:
        return TextVar1[u];
    case SwitchboardModel::Box::Var2:
        return TextVar2[u];
    case SwitchboardModel::Box::Message:
        return TextMessage[u];
    }
    return nullptr;
}

void FrmSwitch::showText(SwitchboardModel::Box which, int unit, const QString &text)
{
    // setText does not count as the user's edit, so the box's change handling (already run by
    // the model) does not run twice.
    box(which, unit)->setText(text);
}

} // namespace tarvex
