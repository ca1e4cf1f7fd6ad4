#include "switchboard/boxvalue.h"

#include <cmath>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace tarvex {

namespace {

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

double radixNumber(const QString &digits, int radix)
{
    double value = 0;
    for (const QChar c : digits) {
        int d = radix;
        if (isDigit(c))
            d = c.unicode() - u'0';
        else if (c.toUpper() >= u'A' && c.toUpper() <= u'F')
            d = c.toUpper().unicode() - u'A' + 10;
        if (d >= radix)
            break;
        value = value * radix + d;
    }
    return value;
}

} // namespace

double boxNumber(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\n')
            s.append(c);
    }

    if (s.size() >= 2 && s[0] == u'&') {
        const QChar base = s[1].toUpper();
        if (base == u'H')
            return radixNumber(s.mid(2), 16);
        if (base == u'O')
            return radixNumber(s.mid(2), 8);
        return 0;
    }

    // The longest prefix of the form [sign] digits [. digits] [E|D [sign] digits].
    qsizetype i = 0;
    QByteArray number;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        number.append(char(s[i++].unicode()));
    bool mantissa = false;
    while (i < s.size() && isDigit(s[i])) {
        number.append(char(s[i++].unicode()));
        mantissa = true;
    }
    if (i < s.size() && s[i] == u'.') {
        number.append('.');
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            number.append(char(s[i++].unicode()));
            mantissa = true;
        }
    }
    if (!mantissa)
        return 0;
    if (i < s.size() && (s[i].toUpper() == u'E' || s[i].toUpper() == u'D')) {
        qsizetype j = i + 1;
        QByteArray exponent("e");
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            exponent.append(char(s[j++].unicode()));
        bool digits = false;
        while (j < s.size() && isDigit(s[j])) {
            exponent.append(char(s[j++].unicode()));
            digits = true;
        }
        if (digits)
            number.append(exponent);
    }
    // from_chars ignores the locale: the point is always the decimal separator.
    double value = 0;
    const char *begin = number.constData();
    const char *end = begin + number.size();
    if (*begin == '+')
        ++begin; // from_chars takes a minus sign only
    const auto [rest, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: the sign and the size are all that matter.
        // Its size is about 10 to the power (whole digits + exponent); a fraction's leading
        // zeros count negatively.
        const bool negative = number.startsWith('-');
        const qsizetype e = number.indexOf('e');
        const QByteArray mantissa = number.left(e < 0 ? number.size() : e);
        const long long exponent =
            e < 0 ? 0 : std::clamp(std::strtoll(number.constData() + e + 1, nullptr, 10), -1000000000LL, 1000000000LL);
        const qsizetype point = mantissa.indexOf('.');
        QByteArray whole = mantissa.left(point < 0 ? mantissa.size() : point);
        whole.replace('-', "").replace('+', "");
        while (whole.startsWith('0'))
            whole.remove(0, 1);
        long long magnitude = whole.size();
        if (magnitude == 0 && point >= 0) {
            const QByteArray fraction = mantissa.mid(point + 1);
            qsizetype zeros = 0;
            while (zeros < fraction.size() && fraction[zeros] == '0')
                ++zeros;
            magnitude = -zeros;
        }
        value = magnitude + exponent > 0 ? (negative ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    Q_UNUSED(rest)
    return value;
}

qint16 boxValue(const QString &text)
{
    const double value = boxNumber(text);
    if (std::isnan(value))
        return 0;
    if (value >= 32767.5)
        return std::numeric_limits<qint16>::max();
    if (value <= -32768.5)
        return std::numeric_limits<qint16>::min();
    // A half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4.
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double rounded = floor;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0))
        rounded = floor + 1;
    return qint16(rounded);
}

} // namespace tarvex
