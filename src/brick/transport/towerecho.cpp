#include "brick/transport/towerecho.h"

#include <QLoggingCategory>

namespace tarvex {

Q_LOGGING_CATEGORY(lcEcho, "brick.serial", QtWarningMsg)

void TowerEcho::expect(const QByteArray &written)
{
    m_expected = written;
    m_written = written.size();
    m_received = 0;
    m_damaged = false;
}

void TowerEcho::clear()
{
    m_expected.clear();
}

QByteArray TowerEcho::take(QByteArray bytes)
{
    m_received += bytes.size();
    // The echo comes first and byte for byte; at the first difference it was damaged (or never
    // came), and what follows is left for the reply search, which steps over a stray echo.
    qsizetype n = 0;
    while (n < bytes.size() && !m_expected.isEmpty()) {
        if (bytes.at(n) != m_expected.at(0)) {
            ++m_mismatches;
            m_damaged = true;
            qCDebug(lcEcho) << "echo differs from what was sent at" << (m_written - m_expected.size());
            m_expected.clear();
            break;
        }
        m_expected.remove(0, 1);
        ++n;
    }
    bytes.remove(0, n);
    return bytes;
}

} // namespace tarvex
