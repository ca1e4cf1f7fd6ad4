#include "brick/host/memorymaptext.h"

#include "brick/protocol/opcodes.h"
#include "link/brickcodes.h"

#include <QList>
#include <QStringList>

namespace tarvex {

QString memoryMapText(const QByteArray &data)
{
    QList<int> words;
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        words << ((quint8(data.at(i)) << 8) | quint8(data.at(i + 1))); // big-endian words
    auto hex = [](int w) { return QStringLiteral("%1").arg(w, 4, 16, QLatin1Char('0')).toUpper(); };
    auto range = [&](int from, int count) {
        QStringList out;
        for (int i = from; i < from + count && i < words.size(); ++i)
            out << hex(words.at(i));
        return out.join(u' ');
    };
    QStringList lines;
    const int subs = codes::kProgramSlots * kSubsRcx;
    const int tasks = codes::kProgramSlots * kTasksRcx;
    if (words.size() >= subs + tasks) {
        // Sub start addresses of the five programs, then their task start addresses, then the
        // datalog and free-memory pointers.
        for (int p = 0; p < codes::kProgramSlots; ++p)
            lines << QStringLiteral("Program %1 subs: %2").arg(p + 1).arg(range(p * kSubsRcx, kSubsRcx));
        for (int p = 0; p < codes::kProgramSlots; ++p)
            lines << QStringLiteral("Program %1 tasks: %2").arg(p + 1).arg(range(subs + p * kTasksRcx, kTasksRcx));
        lines << QStringLiteral("Datalog and free memory: %1").arg(range(subs + tasks, int(words.size()) - subs - tasks));
    } else {
        lines << QStringLiteral("Memory map: %1").arg(range(0, int(words.size())));
    }
    return lines.join(u'\n');
}

} // namespace tarvex
