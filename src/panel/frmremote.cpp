#include "panel/frmremote.h"

#include "brick/protocol/remotebuttons.h"
#include "brickview/brickviewtext.h"
#include "panel/remotesender.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvex {

namespace {

QString numbered(const char *name, int n)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(n);
}

QString outputLetter(int n)
{
    return QString(QChar(u'A' + n));
}

} // namespace

FrmRemote::FrmRemote(const AppContext &context, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_sender(new RemoteSender(context, this))
{
    setObjectName(QStringLiteral("FrmRemote"));
    setWindowTitle(tr("Remote"));

    auto *messages = new QGroupBox(tr("Messages"));
    messages->setObjectName(QStringLiteral("FrameMessages"));
    auto *messageRow = new QHBoxLayout(messages);
    for (int n = 0; n < 3; ++n) {
        CommandMessage[n] = button(numbered("CommandMessage", n), QString::number(n + 1), quint16(remote::Message1 << n),
                                   tr("Sends message %1 to the brick, as another brick would").arg(n + 1));
        messageRow->addWidget(CommandMessage[n]);
    }

    auto *motors = new QGroupBox(tr("Motors (while held)"));
    motors->setObjectName(QStringLiteral("FrameMotors"));
    auto *motorGrid = new QGridLayout(motors);
    for (int n = 0; n < 3; ++n) {
        const QString out = outputLetter(n);
        CommandForward[n] = button(numbered("CommandForward", n), tr("%1 forward").arg(out), remote::motorButton(n, true),
                                   tr("Runs output %1 forward while held, over what a program set").arg(out));
        CommandBackward[n] = button(numbered("CommandBackward", n), tr("%1 backward").arg(out), remote::motorButton(n, false),
                                    tr("Runs output %1 backward while held, over what a program set").arg(out));
        motorGrid->addWidget(CommandForward[n], 0, n);
        motorGrid->addWidget(CommandBackward[n], 1, n);
    }

    auto *programs = new QGroupBox(tr("Programs"));
    programs->setObjectName(QStringLiteral("FramePrograms"));
    auto *programGrid = new QGridLayout(programs);
    for (int n = 0; n < 5; ++n) {
        CommandProgram[n] = button(numbered("CommandProgram", n), tr("P%1").arg(n + 1), remote::programButton(n + 1),
                                   tr("Selects program %1 and runs it").arg(n + 1));
        programGrid->addWidget(CommandProgram[n], 0, n);
    }
    CommandStop = button(QStringLiteral("CommandStop"), tr("Stop"), remote::Stop, tr("Stops the program that runs"));
    CommandBeep = button(QStringLiteral("CommandBeep"), tr("Beep"), remote::Beep,
                         tr("The brick beeps: a check that it hears the remote"));
    programGrid->addWidget(CommandStop, 1, 0, 1, 3);
    programGrid->addWidget(CommandBeep, 1, 3, 1, 2);

    LabelSent = new QLabel(tr("Nothing sent yet"));
    LabelSent->setObjectName(QStringLiteral("LabelSent"));
    LabelSent->setWordWrap(true);
    connect(m_sender, &RemoteSender::sent, this, [this](quint16 buttons) {
        LabelSent->setText(buttons ? tr("Sent: %1").arg(brickview::remoteButtonsText(buttons)) : tr("Sent: all released"));
    });
    connect(m_sender, &RemoteSender::failed, LabelSent, &QLabel::setText);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(messages);
    layout->addWidget(motors);
    layout->addWidget(programs);
    layout->addWidget(LabelSent);
}

FrmRemote::~FrmRemote()
{
    // The buttons outlive this part of the window by a moment, and losing their focus then
    // releases them: they must not reach the sender through a window that is going.
    for (QPushButton *b : findChildren<QPushButton *>())
        disconnect(b, nullptr, m_sender, nullptr);
}

FrmRemote *FrmRemote::showFor(const AppContext &context, QWidget *owner)
{
    // One Remote window; closing it only hides it.
    static QPointer<FrmRemote> s_window;
    if (!s_window)
        s_window = new FrmRemote(context, owner);
    s_window->show();
    s_window->raise();
    s_window->activateWindow();
    return s_window;
}

QPushButton *FrmRemote::button(const QString &name, const QString &text, quint16 bit, const QString &tip)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setToolTip(tip);
    connect(b, &QPushButton::pressed, m_sender, [this, bit] { m_sender->press(bit); });
    connect(b, &QPushButton::released, m_sender, [this, bit] { m_sender->release(bit); });
    return b;
}

void FrmRemote::hideEvent(QHideEvent *event)
{
    // A window closed with a button still down lets it go: the brick stops what it drove.
    m_sender->releaseAll();
    QWidget::hideEvent(event);
}

} // namespace tarvex
