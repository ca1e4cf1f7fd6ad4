#pragma once

#include <QByteArray>

#include <optional>

/*
 * Operand encodings inside brick messages and bytecode.
 *
 *   value, 16-bit argument   src(1) lo hi          setvar var0 := 0      14 00 | 02 00 00
 *   value, 8-bit argument    src(1) arg(1)         power A, 3            13 01 | 02 03
 *   condition (5 bytes)      rel<<6|src1, src2, arg1 lo, arg1 hi, arg2
 *                                                   "5 >= var0"           42 00 05 00 00
 *
 * A condition is true when value1 REL value2 holds, REL being 0 "<=", 1 ">=", 2 "!=", 3 "==".
 * value2 has only an 8-bit argument, so a constant that does not fit in a byte must go first.
 *
 * Branch offsets are counted from the address of the offset field itself:
 *
 *   27 oo         jump near: oo = bit 7 backward, bits 0..6 distance (-127..127)
 *   72 lo hi      jump far:  lo = bit 7 backward + distance bits 0..6, hi = distance bits 7..14
 *   85 c c c c c oo   test near: oo unsigned, forward only (0..255)
 *   95 c c c c c lo hi   test far: two's complement LE16
 *   37 oo         loop-counter near: oo unsigned, forward only
 *   92 lo hi      loop-counter far: two's complement LE16
 *
 *   at 048: 27 87      field at 049, backward 7    -> 042
 *   at 006: 72 18 01   field at 007, 0x18 + 1*128   -> 159
 *   at 031: 95 42 00 02 00 00 F5 FF   field at 037, -11 -> 026
 */
namespace tarvex::operand {

/** Relation codes of a brick condition. */
enum class Relation : quint8 { LessOrEqual = 0, GreaterOrEqual = 1, NotEqual = 2, Equal = 3 };

inline void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

inline qint16 readLe16(const QByteArray &bytes, qsizetype at)
{
    return qint16(quint8(bytes.at(at)) | (quint8(bytes.at(at + 1)) << 8));
}

inline QByteArray value16(int source, int argument)
{
    QByteArray out;
    out.append(char(source));
    appendLe16(out, argument);
    return out;
}

inline QByteArray value8(int source, int argument)
{
    return QByteArray{} + char(source) + char(argument);
}

/** Whether an argument fits the 8-bit slot of a value (0..255). */
constexpr bool fitsByte(int argument) { return argument >= 0 && argument <= 0xFF; }

/** The five condition bytes. */
inline QByteArray condition(Relation relation, int source1, int argument1, int source2, int argument2)
{
    QByteArray out;
    out.append(char((quint8(relation) << 6) | (source1 & 0x3F)));
    out.append(char(source2));
    appendLe16(out, argument1);
    out.append(char(argument2));
    return out;
}

/** The relation that holds for (b, a) whenever `relation` holds for (a, b). */
constexpr Relation swapped(Relation relation)
{
    switch (relation) {
    case Relation::LessOrEqual:
        return Relation::GreaterOrEqual;
    case Relation::GreaterOrEqual:
        return Relation::LessOrEqual;
    default:
        return relation;
    }
}

/** Near jump offset byte for a distance from the offset field, if it fits (-127..127). */
constexpr std::optional<quint8> nearBranchOffset(int distance)
{
    if (distance < -127 || distance > 127)
        return std::nullopt;
    return distance < 0 ? quint8(0x80 | -distance) : quint8(distance);
}

/** Far jump offset bytes (lo, hi), if the distance fits (-32767..32767). */
constexpr std::optional<std::pair<quint8, quint8>> farBranchOffset(int distance)
{
    if (distance < -32767 || distance > 32767)
        return std::nullopt;
    const int magnitude = distance < 0 ? -distance : distance;
    return std::pair{quint8((distance < 0 ? 0x80 : 0) | (magnitude & 0x7F)), quint8(magnitude >> 7)};
}

constexpr int nearBranchDistance(quint8 offset) { return (offset & 0x80) ? -(offset & 0x7F) : offset; }
constexpr int farBranchDistance(quint8 lo, quint8 hi)
{
    const int magnitude = (lo & 0x7F) | (hi << 7);
    return (lo & 0x80) ? -magnitude : magnitude;
}

} // namespace tarvex::operand
