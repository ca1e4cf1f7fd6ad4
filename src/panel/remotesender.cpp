#include "panel/remotesender.h"

#include "link/brickcall.h"
#include "link/spirit.h"

namespace tarvex {

RemoteSender::RemoteSender(const AppContext &context, QObject *parent)
    : QObject(parent)
    , m_ctx(context)
{
    m_timer.setInterval(kRepeat);
    connect(&m_timer, &QTimer::timeout, this, &RemoteSender::repeat);
}

RemoteSender::~RemoteSender() = default;

void RemoteSender::press(quint16 button)
{
    if ((m_held & button) == button)
        return;
    if (!mayTransmit(m_ctx)) {
        emit failed(tr("Not sent: transmission is held (Options)"));
        return;
    }
    m_held |= button;
    send(m_held);
    m_timer.start();
}

void RemoteSender::release(quint16 button)
{
    if (!(m_held & button))
        return; // never sent as held
    m_held &= quint16(~button);
    if (m_held == 0)
        m_timer.stop();
    // Let go of while transmission was put on hold, it is still let go of at the brick.
    send(m_held);
}

void RemoteSender::releaseAll()
{
    release(m_held);
}

void RemoteSender::repeat()
{
    if (m_held == 0 || m_onTheirWay > 0 || !mayTransmit(m_ctx))
        return;
    send(m_held);
}

void RemoteSender::send(quint16 buttons)
{
    if (!m_ctx.spirit)
        return;
    ++m_onTheirWay;
    // A number argument travels in the 16-bit range: the beep's bit 15 as -32768.
    m_ctx.spirit->request({SpiritOp::SendRemote, {int(qint16(buttons))}}, this, [this, buttons](const CallResult &r) {
        --m_onTheirWay;
        if (r.ok())
            emit sent(buttons);
        else
            emit failed(tr("Not sent: %1").arg(r.errorString));
    });
}

} // namespace tarvex
