#include "graph/datalog.h"

#include "link/brickcodes.h"

#include <QStringBuilder>
#include <QtEndian>

namespace tarvex::datalog {

namespace {
// Type byte ranges: a block of 32 numbers for each of variables, timers and sensors, and one
// code for the watch.
constexpr quint8 kVariableTypes = 0x00;
constexpr quint8 kTimerTypes = 0x20;
constexpr quint8 kSensorTypes = 0x40;
constexpr quint8 kTypeBlock = 0x20;
constexpr quint8 kWatchType = 0x80;
} // namespace

std::optional<std::pair<qint16, qint16>> sourceOfType(quint8 type)
{
    const qint16 number = qint16(type % kTypeBlock);
    switch (type - number) {
    case kVariableTypes:
        return std::pair{codes::source::Variable, number};
    case kTimerTypes:
        return std::pair{codes::source::Timer, number};
    case kSensorTypes:
        return std::pair{codes::source::SensorValue, number};
    default:
        break;
    }
    if (type == kWatchType)
        return std::pair{codes::source::Watch, qint16(0)};
    return std::nullopt;
}

bool decodeReply(QByteArrayView data, int first, Reply &reply, QString *error)
{
    reply = {};
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (first < 0)
        return fail(QStringLiteral("The datalog has no entry %1.").arg(first));
    if (data.size() % kEntryBytes != 0)
        return fail(QStringLiteral("The datalog reply has %1 bytes, which is not a whole number of entries.")
                        .arg(data.size()));
    for (qsizetype at = 0; at < data.size(); at += kEntryBytes) {
        const int index = first + int(at / kEntryBytes);
        const auto type = quint8(data[at]);
        const qint16 value = qFromLittleEndian<qint16>(data.data() + at + 1);
        if (index == 0) {
            // The size entry counts itself; a brick with no log may answer 0.
            reply.length = std::max(0, value - 1);
            continue;
        }
        Entry entry{index, kUnknownSource, qint16(type), value};
        if (const auto source = sourceOfType(type)) {
            entry.source = source->first;
            entry.number = source->second;
        }
        reply.entries.append(entry);
    }
    if (error)
        error->clear();
    return true;
}

QString sourceName(qint16 source)
{
    switch (source) {
    case codes::source::Variable:
        return QStringLiteral("variable");
    case codes::source::Timer:
        return QStringLiteral("timer");
    case codes::source::SensorValue:
        return QStringLiteral("sensor");
    case codes::source::Watch:
        return QStringLiteral("watch");
    default:
        return QStringLiteral("unknown");
    }
}

QString quantityName(qint16 source, qint16 number)
{
    if (source == codes::source::Watch)
        return sourceName(source);
    if (source == kUnknownSource)
        return QStringLiteral("type 0x%1").arg(number, 2, 16, QLatin1Char('0'));
    return sourceName(source) % u' ' % QString::number(number);
}

QString csvText(const QList<Entry> &entries)
{
    QString text = QStringLiteral("index,source,number,value\n");
    for (const Entry &e : entries) {
        text += QString::number(e.index) % u',' % QString::number(e.source) % u',' % QString::number(e.number)
                % u',' % QString::number(e.value) % u'\n';
    }
    return text;
}

} // namespace tarvex::datalog
