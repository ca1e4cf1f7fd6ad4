/*
 * Turns the bytes of a compiled program image into an RcxImage, or into an error kind with a
 * sentence naming the first problem found. readFile opens the file, refuses anything over 1 MiB
 * and hands the bytes to parse. parse checks the header, then reads every chunk, checking it
 * against the target's task and sub limits and against the chunks before it, then reads every
 * symbol. Last, it gives each chunk the name of the first symbol with the same type and number.
 */
#include "brick/protocol/rcximage.h"

#include "brick/protocol/operands.h"

#include <QFile>

#include <set>
#include <utility>

namespace tarvex {

namespace {

constexpr char kSignature[] = "RCXI";
constexpr int kFormatVersion = 0x0102;
constexpr int kHeaderBytes = 12;
constexpr int kChunkHeadBytes = 4; // type, number, 16-bit length
constexpr int kSymbolHeadBytes = 4;
constexpr int kChunkAlignment = 4;
/** Symbol types: a task or sub's name carries the chunk's type; a variable's has its own. */
constexpr int kVariableSymbol = 2;

// The returned image stays default-constructed, so callers must test ok() before using it.
RcxImageResult failure(RcxImageError error, QString text)
{
    RcxImageResult r;
    r.error = error;
    r.errorString = std::move(text);
    return r;
}

// Callers pass a lower-case clause that completes "The program image is damaged: ...".
RcxImageResult damaged(QString text)
{
    return failure(RcxImageError::Damaged, QStringLiteral("The program image is damaged: %1.").arg(text));
}

QString chunkName(RcxChunkType type, int number)
{
    switch (type) {
    case RcxChunkType::Task:
        return QStringLiteral("task %1").arg(number);
    case RcxChunkType::Sub:
        return QStringLiteral("sub %1").arg(number);
    case RcxChunkType::Sound:
        return QStringLiteral("sound %1").arg(number);
    case RcxChunkType::Animation:
        return QStringLiteral("animation %1").arg(number);
    }
    // Reached only for a value outside the enum; parse never passes one, because it refuses types
    // above Animation first.
    return QString();
}

} // namespace

// Linear scan that returns the first type-2 symbol with this number.
QString RcxImage::variableName(int number) const
{
    for (const RcxSymbol &s : symbols) {
        if (s.type == kVariableSymbol && s.number == number)
            return s.name;
    }
    return {};
}

// Counts only chunk contents, without heads or padding, and includes sound and animation chunks.
int RcxImage::codeSize() const
{
    int size = 0;
    for (const RcxChunk &c : chunks)
        size += int(c.data.size());
    return size;
}

QString RcxImageReader::targetName(RcxTarget target)
{
    switch (target) {
    case RcxTarget::Rcx:
        return QStringLiteral("RCX");
    case RcxTarget::CyberMaster:
        return QStringLiteral("CyberMaster");
    case RcxTarget::Scout:
        return QStringLiteral("Scout");
    case RcxTarget::Rcx2:
        return QStringLiteral("RCX 2.0");
    case RcxTarget::Spybotics:
        return QStringLiteral("Spybotics");
    case RcxTarget::Swan:
        return QStringLiteral("Swan");
    }
    // Reached only for a byte cast into the enum beyond Swan.
    return QStringLiteral("target %1").arg(int(target));
}

InstructionSet RcxImageReader::instructionSet(RcxTarget target)
{
    switch (target) {
    case RcxTarget::Rcx:
        return InstructionSet::Rcx1;
    case RcxTarget::CyberMaster:
        return InstructionSet::CyberMaster;
    // Covers Scout, RCX 2.0, Spybotics and Swan alike.
    default:
        return InstructionSet::Rcx2;
    }
}

int RcxImageReader::taskLimit(RcxTarget target)
{
    // The RCX holds 10 tasks and 8 subs in each program slot, with either firmware; the
    // CyberMaster 4 of each.
    switch (target) {
    case RcxTarget::Rcx:
    case RcxTarget::Rcx2:
        return 10;
    case RcxTarget::CyberMaster:
        return 4;
    // 0 turns the number check in parse off for this target.
    default:
        return 0;
    }
}

int RcxImageReader::subLimit(RcxTarget target)
{
    switch (target) {
    case RcxTarget::Rcx:
    case RcxTarget::Rcx2:
        return 8;
    case RcxTarget::CyberMaster:
        return 4;
    default:
        return 0;
    }
}

RcxImageResult RcxImageReader::parse(const QByteArray &bytes)
{
    // Tested before any length rule, so a short file that is not an image is reported as
    // NotAnImage rather than Damaged.
    if (bytes.size() < 4 || !bytes.startsWith(kSignature))
        return failure(RcxImageError::NotAnImage,
                       QStringLiteral("This is not a compiled program image: it does not begin with \"RCXI\"."));
    if (bytes.size() < kHeaderBytes)
        return damaged(QStringLiteral("its header is cut short (%1 of %2 bytes)").arg(bytes.size()).arg(kHeaderBytes));
    // readLe16 is signed, so the quint16 cast keeps the range 0..65535; bytes 02 01 give 0x0102.
    const int version = quint16(operand::readLe16(bytes, 4));
    if (version != kFormatVersion)
        return failure(RcxImageError::NotAnImage,
                       QStringLiteral("The program image has format version 0x%1; only 0x0102 is known.")
                           .arg(version, 4, 16, QLatin1Char('0')));
    const int chunkCount = quint16(operand::readLe16(bytes, 6));
    const int symbolCount = quint16(operand::readLe16(bytes, 8));
    // Byte 11, the reserved byte, is never checked.
    const quint8 target = quint8(bytes.at(10));
    if (target > quint8(RcxTarget::Swan))
        return damaged(QStringLiteral("its target byte %1 names no known brick").arg(target));

    RcxImageResult result;
    RcxImage &image = result.image;
    image.target = RcxTarget(target);
    const int tasks = taskLimit(image.target);
    const int subs = subLimit(image.target);
    // Keyed by type and number, so task 0 and sub 0 may both appear, but a second task 0 may not.
    std::set<std::pair<int, int>> seen;
    qsizetype at = kHeaderBytes;
    for (int n = 0; n < chunkCount; ++n) {
        // Comparing the remaining bytes, rather than adding to at, keeps every read below inside
        // the array.
        if (bytes.size() - at < kChunkHeadBytes)
            return damaged(QStringLiteral("it ends before chunk %1 of %2").arg(n + 1).arg(chunkCount));
        const quint8 type = quint8(bytes.at(at));
        const int number = quint8(bytes.at(at + 1));
        const int length = quint16(operand::readLe16(bytes, int(at + 2)));
        if (type > quint8(RcxChunkType::Animation))
            return damaged(QStringLiteral("chunk %1 has the unknown type %2").arg(n + 1).arg(type));
        const auto chunkType = RcxChunkType(type);
        const QString what = chunkName(chunkType, number);
        // E.g. at = 12 in a 20-byte file leaves 4 content bytes, so a length of 9 is refused.
        if (bytes.size() - at - kChunkHeadBytes < length)
            return damaged(QStringLiteral("%1 should hold %2 bytes, but the file ends after %3")
                               .arg(what)
                               .arg(length)
                               .arg(bytes.size() - at - kChunkHeadBytes));
        // For an RCX, tasks 0..9 and subs 0..7 pass; task 10 is refused.
        if ((chunkType == RcxChunkType::Task && tasks > 0 && number >= tasks)
            || (chunkType == RcxChunkType::Sub && subs > 0 && number >= subs)) {
            return damaged(QStringLiteral("the %1 has no %2 (it holds %3 tasks and %4 subs)")
                               .arg(targetName(image.target), what)
                               .arg(tasks)
                               .arg(subs));
        }
        if (!seen.insert({type, number}).second)
            return damaged(QStringLiteral("it holds %1 twice").arg(what));
        // The name stays empty here; it is filled once all symbols are read.
        image.chunks.append({chunkType, number, bytes.mid(at + kChunkHeadBytes, length), {}});
        at += kChunkHeadBytes + length;
        // Padding to the next multiple of 4, unless the file's end comes first (the last chunk
        // of an image without symbols need not be padded).
        const qsizetype padding = (kChunkAlignment - (length % kChunkAlignment)) % kChunkAlignment;
        // Clamping keeps at at the end of the file, so a last unpadded chunk passes the
        // trailing-bytes check.
        at = std::min(at + padding, bytes.size());
    }
    for (int n = 0; n < symbolCount; ++n) {
        if (bytes.size() - at < kSymbolHeadBytes)
            return damaged(QStringLiteral("it ends before symbol %1 of %2").arg(n + 1).arg(symbolCount));
        RcxSymbol symbol;
        symbol.type = quint8(bytes.at(at));
        symbol.number = quint8(bytes.at(at + 1));
        const int length = quint16(operand::readLe16(bytes, int(at + 2)));
        at += kSymbolHeadBytes;
        // The stored length counts the terminating zero, so a length of 0 is refused and the zero
        // must be the final byte. Zero bytes before it are not checked.
        if (length < 1 || bytes.size() - at < length || bytes.at(at + length - 1) != '\0')
            return damaged(QStringLiteral("symbol %1 of %2 is cut short or has no end").arg(n + 1).arg(symbolCount));
        // The name is decoded as Latin-1, without its zero byte.
        symbol.name = QString::fromLatin1(bytes.mid(at, length - 1));
        at += length;
        image.symbols.append(symbol);
    }
    // Every byte must belong to the header, a chunk, padding or a symbol.
    if (at != bytes.size())
        return damaged(QStringLiteral("%1 bytes follow its last symbol").arg(bytes.size() - at));
    // The match uses the chunk's type code as the symbol type, so a task finds type 0 and a sub
    // finds type 1. A chunk with no matching symbol keeps an empty name.
    for (RcxChunk &chunk : image.chunks) {
        for (const RcxSymbol &s : std::as_const(image.symbols)) {
            // A sound's name has the variables' type, by a number (64 on) no variable has.
            if (s.type == int(chunk.type) && s.number == chunk.number) {
                chunk.name = s.name;
                break;
            }
        }
    }
    return result;
}

RcxImageResult RcxImageReader::readFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failure(RcxImageError::CannotRead,
                       QStringLiteral("The program image %1 could not be read: %2.").arg(fileName, file.errorString()));
    // An image is a few kilobytes at most; a file far larger is not one.
    constexpr qint64 kLargest = 1 << 20;
    // Reading one byte past the cap tells a file of exactly 1 MiB from a larger one without
    // reading the whole file.
    const QByteArray bytes = file.read(kLargest + 1);
    if (bytes.size() > kLargest)
        return failure(RcxImageError::NotAnImage,
                       QStringLiteral("%1 is too large to be a compiled program image.").arg(fileName));
    return parse(bytes);
}

} // namespace tarvex
