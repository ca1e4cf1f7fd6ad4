#include "brick/transport/scriptedtransport.h"

#include "brick/protocol/framecodec.h"

namespace tarvex {

bool ScriptedTransport::open()
{
    if (m_openFails) {
        m_error = QStringLiteral("Cannot open the port");
        return false;
    }
    m_open = true;
    return true;
}

bool ScriptedTransport::write(const QByteArray &bytes)
{
    if (!m_open) {
        m_error = QStringLiteral("The link is not open");
        return false;
    }
    m_writes.append(bytes);
    if (m_next >= m_steps.size()) {
        m_mismatches << QStringLiteral("unexpected write %1 after the script ended").arg(hexBytes(bytes));
        return true;
    }
    const Step &step = m_steps.at(m_next++);
    if (step.expect != bytes) {
        m_mismatches << QStringLiteral("wrote %1, expected %2").arg(hexBytes(bytes), hexBytes(step.expect));
        return true;
    }
    m_pending += step.reply;
    return true;
}

QByteArray ScriptedTransport::read(std::chrono::milliseconds timeout)
{
    if (m_pending.isEmpty())
        m_waitedMs += timeout.count(); // the time a real link would have waited in vain
    return std::exchange(m_pending, {});
}

} // namespace tarvex
