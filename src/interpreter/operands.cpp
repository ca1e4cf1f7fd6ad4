#include "interpreter/operands.h"

#include "interpreter/scriptwords.h"

#include <limits>

namespace tarvex {

namespace {

struct Name {
    const char *name;
    int code;
};

constexpr Name kSourceNames[] = {
    {"variable", 0}, {"var", 0},         {"timer", 1},   {"number", 2},     {"con", 2},     {"outputport", 3},
    {"motsta", 3},   {"random", 4},      {"ran", 4},     {"tacc", 5},       {"tacs", 6},    {"motcur", 7},
    {"keys", 8},     {"sensor", 9},      {"senval", 9},  {"sentype", 10},   {"senmode", 11}, {"sensor_raw", 12},
    {"senraw", 12},  {"bool", 13},       {"minutes", 14}, {"watch", 14},    {"inmessage", 15}, {"pbmess", 15},
};

constexpr Name kRelationNames[] = {
    {"greater_than", 0}, {"gt", 0}, {"less_than", 1}, {"lt", 1},
    {"equal_to", 2},     {"eq", 2}, {"not_equal_to", 3}, {"ne", 3},
};

template<std::size_t N>
QString codeOf(const Name (&names)[N], const QString &word)
{
    for (const Name &n : names) {
        if (word == QLatin1String(n.name))
            return QString::number(n.code);
    }
    return word;
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

/**
 * Reads a decimal number at the front of `text` from `pos`: optional sign, at least one digit,
 * and optionally "." with at least one digit after it. On success `pos` is moved past the
 * number and the value, rounded half to even, is stored in `value` (limited to well outside
 * the 16-bit range so that it cannot overflow).
 */
bool readDecimal(const QString &text, qsizetype &pos, qint64 &value)
{
    qsizetype i = pos;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    const qsizetype digitsStart = i;
    qint64 magnitude = 0;
    constexpr qint64 kCap = qint64(1) << 40; // far beyond 16 bits; only "too big" matters then
    while (i < text.size() && isDigit(text.at(i))) {
        magnitude = std::min(kCap, magnitude * 10 + (text.at(i).unicode() - u'0'));
        ++i;
    }
    if (i == digitsStart)
        return false;

    if (i + 1 < text.size() && text.at(i) == u'.' && isDigit(text.at(i + 1))) {
        ++i;
        // Round half to even: the first fraction digit decides, unless it is a 5 with nothing
        // but zeros after it, which is the half.
        const int first = text.at(i).unicode() - u'0';
        ++i;
        bool moreThanZero = false;
        while (i < text.size() && isDigit(text.at(i))) {
            moreThanZero = moreThanZero || text.at(i) != u'0';
            ++i;
        }
        const bool up = first > 5 || (first == 5 && (moreThanZero || magnitude % 2 == 1));
        if (up)
            magnitude = std::min(kCap, magnitude + 1);
    }
    value = negative ? -magnitude : magnitude;
    pos = i;
    return true;
}

NumberReading inRange(qint64 value)
{
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        return {0, NumberError::OutOfRange};
    return {qint16(value), NumberError::None};
}

qsizetype skipBlanks(const QString &text, qsizetype pos)
{
    while (pos < text.size() && text.at(pos) == u' ')
        ++pos;
    return pos;
}

} // namespace

QString SourceCode(const QString &word)
{
    return codeOf(kSourceNames, word);
}

QString RelationCode(const QString &word)
{
    return codeOf(kRelationNames, word);
}

QString OutputList(const QString &word)
{
    QString list = word;
    ReplaceFirst(list, QStringLiteral("motor_a"), QStringLiteral("0"));
    ReplaceFirst(list, QStringLiteral("motor_b"), QStringLiteral("1"));
    ReplaceFirst(list, QStringLiteral("motor_c"), QStringLiteral("2"));
    ReplaceFirst(list, QStringLiteral("output_a"), QStringLiteral("0"));
    ReplaceFirst(list, QStringLiteral("output_b"), QStringLiteral("1"));
    ReplaceFirst(list, QStringLiteral("output_c"), QStringLiteral("2"));
    ReplaceAll(list, QStringLiteral("&"), QString());
    ReplaceAll(list, QStringLiteral(" "), QString());
    return list;
}

NumberReading StrictNumber(const QString &word)
{
    qsizetype pos = skipBlanks(word, 0);
    if (pos == word.size())
        return {0, NumberError::Missing};
    qint64 value = 0;
    if (!readDecimal(word, pos, value) || skipBlanks(word, pos) != word.size())
        return {0, NumberError::NotANumber};
    return inRange(value);
}

NumberReading LenientNumber(const QString &word)
{
    qsizetype pos = skipBlanks(word, 0);
    qint64 value = 0;
    if (!readDecimal(word, pos, value))
        return {0, NumberError::None};
    return inRange(value);
}

} // namespace tarvex
