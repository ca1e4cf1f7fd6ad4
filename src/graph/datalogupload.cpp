#include "graph/datalogupload.h"

#include "link/spirit.h"

namespace tarvex {

DatalogUpload::DatalogUpload(Spirit *spirit, QObject *parent)
    : QObject(parent)
    , m_spirit(spirit)
{
}

bool DatalogUpload::start()
{
    if (m_running || !m_spirit)
        return false;
    m_running = true;
    m_total = 0;
    m_entries.clear();
    ask(0, 1);
    return true;
}

void DatalogUpload::ask(int first, int count)
{
    m_spirit->request({SpiritOp::UploadDatalog, {qint16(first), qint16(count)}}, this,
                      [this, first, count](const CallResult &r) { answered(first, count, r); });
}

void DatalogUpload::answered(int first, int count, const CallResult &result)
{
    if (!result.ok()) {
        fail(QStringLiteral("The datalog could not be read: %1").arg(result.errorString));
        return;
    }
    // Only a control that talks to a brick answers with the reply's bytes; a trace or a
    // recorder answers with its success alone.
    if (result.value.typeId() != QMetaType::QByteArray) {
        fail(QStringLiteral("The datalog could not be read: no brick answers on this port."));
        return;
    }
    const QByteArray data = result.value.toByteArray();
    if (data.size() != count * datalog::kEntryBytes) {
        fail(QStringLiteral("The datalog could not be read: the brick sent %1 bytes for %2 entries.")
                 .arg(data.size())
                 .arg(count));
        return;
    }
    datalog::Reply reply;
    QString error;
    if (!datalog::decodeReply(data, first, reply, &error)) {
        fail(QStringLiteral("The datalog could not be read: %1").arg(error));
        return;
    }
    if (first == 0) {
        m_total = reply.length.value_or(0);
        emit progress(0, m_total);
    } else {
        m_entries += reply.entries;
        emit progress(int(m_entries.size()), m_total);
    }
    const int next = int(m_entries.size()) + 1;
    if (next > m_total) {
        m_running = false;
        emit finished(m_entries);
        return;
    }
    ask(next, std::min(kGroupEntries, m_total - next + 1));
}

void DatalogUpload::fail(const QString &text)
{
    m_running = false;
    m_entries.clear();
    emit failed(text);
}

} // namespace tarvex
