/*
 * Turns brick bytecode back into readable text. decode() measures one instruction with the request
 * length rule of the Rcx framing, copies its argument bytes and looks up its row in the chosen
 * instruction set; for operand kinds that branch, it also works out the absolute target.
 * instructionText() formats a decoded instruction by its operand kind, with values passing through
 * valueText() and addresses printed three digits wide. disassemble() walks the code straight from
 * address 0, one decode per instruction, and stops at the first instruction that runs past the
 * end.
 */
#include "brick/protocol/disassembler.h"

#include "brick/protocol/framecodec.h"
#include "brick/protocol/opcodes.h"
#include "brick/protocol/operands.h"

#include <QStringList>

namespace tarvex {

namespace {

// Each of the low three bits adds its letter in the fixed order A, B, C, whatever order the bits
// were set in, and higher bits are ignored; for example 0x05 gives "AC", and a mask with none of
// the three bits gives "-".
QString outputLetters(quint8 mask)
{
    QString s;
    if (mask & 1)
        s += u'A';
    if (mask & 2)
        s += u'B';
    if (mask & 4)
        s += u'C';
    return s.isEmpty() ? QStringLiteral("-") : s;
}

// Pads with zeros to three digits so the addresses in a listing line up, so 22 prints as "022"; an
// address of 1000 or more prints all its digits.
QString address(int a) { return QStringLiteral("%1").arg(a, 3, 10, QLatin1Char('0')); }

// Reads the byte unsigned, so 0xFF gives 255 and not -1; the index must lie inside the array.
int u8(const QByteArray &a, int i) { return quint8(a.at(i)); }

} // namespace

// Source 2 is a constant, so only its number is shown. Sources 8, 14 and 15 name a single value,
// so their number is dropped. Every other source from 0 to 15 puts its name before the number, for
// example source 9 with number 1 gives "sensor1". Anything outside the table gives a form like
// "src20:3".
QString Disassembler::valueText(int source, int number)
{
    static const char *const names[] = {"var", "timer", "", "output", "random", "tacho", "tachospeed", "current",
                                        "program", "sensor", "sensortype", "sensormode", "raw", "bool", "watch",
                                        "message"};
    if (source == 2)
        return QString::number(number);
    if (source == 8 || source == 14 || source == 15)
        return QLatin1String(names[source]);
    if (source >= 0 && source < 16)
        return QLatin1String(names[source]) + QString::number(number);
    return QStringLiteral("src%1:%2").arg(source).arg(number);
}

// The bytes after the opcode are passed to the length rule so that transfer data can read its own
// length field. The result is empty when `at` is outside the code, when the code ends before that
// field, or when the arguments run past the end.
std::optional<int> Disassembler::instructionLength(const QByteArray &code, int at)
{
    if (at < 0 || at >= code.size())
        return std::nullopt;
    const quint8 op = quint8(code.at(at));
    const std::optional<int> args =
        FrameCodec::requestPayloadLength(op, QByteArrayView(code).sliced(at + 1), Framing::Rcx);
    if (!args || at + 1 + *args > code.size())
        return std::nullopt;
    return 1 + *args;
}

std::optional<DecodedInstruction> Disassembler::decode(const QByteArray &code, int at, InstructionSet set)
{
    const std::optional<int> length = instructionLength(code, at);
    if (!length)
        return std::nullopt;
    DecodedInstruction d;
    d.address = at;
    d.length = *length;
    d.opcode = quint8(code.at(at));
    d.arguments = code.mid(at + 1, *length - 1);
    // For an opcode the set does not know, info stays null and the switch treats the operand kind
    // as None, so target stays -1 and instructionText() prints the raw bytes.
    d.info = findInstruction(d.opcode, set);
    const QByteArray &a = d.arguments;
    switch (d.info ? d.info->operands : Operands::None) {
    case Operands::BranchNear:
        // Jump and loop-counter offsets count from the byte after the opcode; the helpers turn the
        // offset bytes into a distance.
        d.target = at + 1 + operand::nearBranchDistance(quint8(a.at(0)));
        break;
    case Operands::BranchFar:
        d.target = at + 1 + operand::farBranchDistance(quint8(a.at(0)), quint8(a.at(1)));
        break;
    case Operands::LoopNear:
        d.target = at + 1 + u8(a, 0);
        break;
    case Operands::LoopFar:
        d.target = at + 1 + operand::readLe16(a, 0);
        break;
    case Operands::TestNear:
        // The offset of a test counts from its own offset byte, which follows the opcode and five
        // condition bytes. For example, a test at 11 with offset 5 targets 11 + 6 + 5 = 22.
        d.target = at + 6 + u8(a, 5);
        break;
    case Operands::TestFar:
        d.target = at + 6 + operand::readLe16(a, 5);
        break;
    // RCX 2.0. Decrement-and-jump counts from its offset field after the variable, in the
    // branches' sign-magnitude form. Acquire and monitor count from their offset field too; nqc
    // only ever emits forward handlers there, so whether the firmware reads the far offsets as
    // two's complement or sign-magnitude is not confirmed: both read a forward offset alike.
    case Operands::DecVarNear:
        // Here the variable is in a[0] and the offset in a[1], so the offset counts from at + 2.
        d.target = at + 2 + operand::nearBranchDistance(quint8(a.at(1)));
        break;
    case Operands::DecVarFar:
        d.target = at + 2 + operand::farBranchDistance(quint8(a.at(1)), quint8(a.at(2)));
        break;
    case Operands::Acquire:
        d.target = at + 2 + operand::readLe16(a, 1);
        break;
    case Operands::MonitorNear:
        // The value here is source a[0] and a 16-bit number in a[1..2], which puts the offset at
        // a[3] and its base at at + 4.
        d.target = at + 4 + u8(a, 3);
        break;
    case Operands::MonitorFar:
        d.target = at + 4 + operand::readLe16(a, 3);
        break;
    default:
        break;
    }
    return d;
}

QString Disassembler::instructionText(const DecodedInstruction &d)
{
    const OpcodeInfo *info = d.info;
    const QByteArray &a = d.arguments;
    if (!info)
        return QStringLiteral("byte %1").arg(hexBytes(QByteArray(1, char(d.opcode)) + a));
    const QString m = QString::fromLatin1(info->mnemonic.data(), qsizetype(info->mnemonic.size()));
    auto le16 = [&a](int i) { return int(operand::readLe16(a, i)); };
    auto with = [&m](const QString &rest) { return m + u' ' + rest; };
    switch (info->operands) {
    case Operands::None:
        return m;
    case Operands::Byte:
        return with(QString::number(u8(a, 0)));
    case Operands::Outputs: {
        const quint8 b = quint8(a.at(0));
        // The toggle bit is masked off so that a toggled direction command still prints direction
        // words. Bits 6 and 7 choose the word, and both set prints "?"; for example, a byte of
        // 0x87 on a non-direction opcode prints "ABC, on".
        const bool direction = (d.opcode & ~kToggleBit) == opcode::SetDirection;
        const quint8 flags = b & 0xC0;
        const char *word = direction ? (flags == 0x80 ? "fwd" : flags == 0x40 ? "flip" : flags == 0 ? "rev" : "?")
                                     : (flags == 0x80 ? "on" : flags == 0x40 ? "off" : flags == 0 ? "float" : "?");
        return with(outputLetters(b & 0x07) + QLatin1String(", ") + QLatin1String(word));
    }
    case Operands::Motors:
        return with(outputLetters(quint8(a.at(0)) & 0x07));
    case Operands::PowerValue:
        return with(outputLetters(quint8(a.at(0)) & 0x07) + QLatin1String(", ") + valueText(u8(a, 1), u8(a, 2)));
    case Operands::VarValue16:
        return with(QStringLiteral("var%1, %2").arg(u8(a, 0)).arg(valueText(u8(a, 1), le16(2))));
    case Operands::Value16:
        return with(valueText(u8(a, 0), le16(1)));
    case Operands::Value8:
        return with(valueText(u8(a, 0), u8(a, 1)));
    case Operands::Tone:
        return with(QStringLiteral("%1, %2").arg(le16(0)).arg(u8(a, 2)));
    case Operands::TwoBytes:
        return with(QStringLiteral("%1, %2").arg(u8(a, 0)).arg(u8(a, 1)));
    case Operands::Word16:
        return with(QString::number(le16(0)));
    case Operands::BranchNear:
    case Operands::BranchFar:
    case Operands::LoopNear:
    case Operands::LoopFar:
        return with(address(d.target));
    case Operands::TestNear:
    case Operands::TestFar: {
        static const char *const relations[] = {"<=", ">=", "!=", "=="};
        // The top two bits of a[0] pick the relation. Its low six bits are the source of the first
        // value, whose 16-bit number is in a[2..3]. The second value has its source in a[1] and
        // its number in a[4].
        const int rel = u8(a, 0) >> 6;
        const QString v1 = valueText(u8(a, 0) & 0x3F, le16(2));
        const QString v2 = valueText(u8(a, 1), u8(a, 4));
        return with(QStringLiteral("%1 %2 %3, %4").arg(v1, QLatin1String(relations[rel]), v2, address(d.target)));
    }
    case Operands::VarByte:
        return with(QStringLiteral("var%1, %2").arg(u8(a, 0)).arg(u8(a, 1)));
    case Operands::ThreeBytes:
        return with(QStringLiteral("%1, %2, %3").arg(u8(a, 0)).arg(u8(a, 1)).arg(u8(a, 2)));
    case Operands::FourBytes:
        return with(QStringLiteral("%1, %2, %3, %4").arg(u8(a, 0)).arg(u8(a, 1)).arg(u8(a, 2)).arg(u8(a, 3)));
    case Operands::SetGeneric:
        return with(valueText(u8(a, 0), u8(a, 1)) + QLatin1String(", ") + valueText(u8(a, 2), le16(3)));
    case Operands::Acquire:
        return with(QStringLiteral("%1, %2").arg(u8(a, 0)).arg(address(d.target)));
    case Operands::MonitorNear:
    case Operands::MonitorFar:
        return with(valueText(u8(a, 0), le16(1)) + QLatin1String(", ") + address(d.target));
    case Operands::UserDisplay:
        return with(valueText(u8(a, 2), le16(3)) + QStringLiteral(", %1").arg(u8(a, 1)));
    case Operands::DecVarNear:
    case Operands::DecVarFar:
        return with(QStringLiteral("var%1, %2").arg(u8(a, 0)).arg(address(d.target)));
    default:
        // Operand kinds with no format of their own print their argument bytes in hex.
        return with(hexBytes(a));
    }
}

QString Disassembler::disassemble(const QByteArray &code, InstructionSet set)
{
    QStringList lines;
    int at = 0;
    // The walk is linear and does not follow branches, so any data bytes inside the code are read
    // as instructions. An empty array gives an empty string.
    while (at < code.size()) {
        const std::optional<DecodedInstruction> d = decode(code, at, set);
        if (!d) {
            // The bytes that cannot make a whole instruction are shown in hex, and the walk ends
            // there.
            lines << address(at) + QLatin1String(" truncated ") + hexBytes(QByteArrayView(code).sliced(at));
            break;
        }
        lines << address(at) + u' ' + instructionText(*d);
        // The length always includes the opcode, so the walk always moves forward.
        at += d->length;
    }
    return lines.join(u'\n');
}

} // namespace tarvex
