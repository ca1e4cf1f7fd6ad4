#pragma once

#include "brick/transport/transport.h"

#include <QList>
#include <QStringList>

namespace tarvex {

/**
 * A transport for tests: each expected write is answered with canned bytes, in order. A write
 * that differs from the next expected one is recorded as a mismatch (and answered with
 * nothing), so a test can show exactly where the conversation went wrong.
 */
class ScriptedTransport final : public Transport {
public:
    struct Step {
        QByteArray expect; ///< the bytes the host must write
        QByteArray reply;  ///< what comes back (empty: the reply is lost)
    };

    void expect(const QByteArray &write, const QByteArray &reply) { m_steps.append({write, reply}); }
    /** Bytes that arrive without a write (a message from another brick). */
    void inject(const QByteArray &bytes) { m_pending += bytes; }
    void setOpenFails(bool fails) { m_openFails = fails; }

    bool open() override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool write(const QByteArray &bytes) override;
    QByteArray read(std::chrono::milliseconds timeout) override;
    QString errorString() const override { return m_error; }

    /** Every write, in order. */
    const QList<QByteArray> &writes() const { return m_writes; }
    /** One line per unexpected write: what was written and what was expected. */
    const QStringList &mismatches() const { return m_mismatches; }
    /** Steps not yet used. */
    qsizetype remaining() const { return m_steps.size() - m_next; }
    /** Total milliseconds the host asked read() to wait. */
    qint64 waitedMs() const { return m_waitedMs; }

private:
    QList<Step> m_steps;
    qsizetype m_next = 0;
    QList<QByteArray> m_writes;
    QStringList m_mismatches;
    QByteArray m_pending;
    QString m_error;
    bool m_open = false;
    bool m_openFails = false;
    qint64 m_waitedMs = 0;
};

} // namespace tarvex
