#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

/**
 * The brick's datalog as the program sees it, and the decoding of the brick's answer to an
 * upload.
 *
 * Upload datalog (`A4`, first(LE16), count(LE16)) answers with the complemented opcode and
 * then three bytes per entry asked for:
 *
 *     type(1) value(LE16, signed)
 *
 * The type byte says what was logged: `00`..`1F` variable n, `20`..`3F` timer n - 0x20,
 * `40`..`5F` sensor n - 0x40, `80` the watch. Entry 0 is not a logged value: its value is
 * the number of entries in the log counting itself, so an upload first asks for entry 0 alone
 * and then for entries 1 onwards in small groups. Example: a log of five values answers the
 * first request `A4 00 00 01 00` with `5B ff 06 00` (six entries including this one).
 */
namespace tarvex::datalog {

/** Bytes per entry in an upload reply: the type byte and a 16-bit value. */
inline constexpr int kEntryBytes = 3;

/** One logged value: its place in the log (from 1), what it is (source and number codes) and its value. */
struct Entry {
    int index = 0;
    qint16 source = 0;
    qint16 number = 0;
    qint16 value = 0;
    bool operator==(const Entry &) const = default;
};

/** Source code kept for a type byte that names no known source; its number is the type byte. */
inline constexpr qint16 kUnknownSource = -1;

/** An upload reply taken apart. */
struct Reply {
    QList<Entry> entries;
    /** The number of logged values, when the reply began with entry 0; it is not an entry itself. */
    std::optional<int> length;
};

/**
 * Decodes the data bytes of an upload reply (after the reply opcode) that answers a request for
 * entries from `first` on. Fails with a reason in `error` when the bytes do not split into whole
 * entries or `first` is negative. A type byte it does not know gives an entry with source
 * `kUnknownSource`, so that no logged value is lost.
 */
bool decodeReply(QByteArrayView data, int first, Reply &reply, QString *error = nullptr);

/** The source code and number that a type byte names, or nothing for an unknown type. */
std::optional<std::pair<qint16, qint16>> sourceOfType(quint8 type);

/** A short name of a source code as the datalog uses them: "variable", "timer", "sensor", "watch". */
QString sourceName(qint16 source);

/** The name of one logged quantity, such as "variable 3", "sensor 0" or "watch". */
QString quantityName(qint16 source, qint16 number);

/** The entries as CSV text: the header "index,source,number,value", then one row per entry. */
QString csvText(const QList<Entry> &entries);

} // namespace tarvex::datalog
