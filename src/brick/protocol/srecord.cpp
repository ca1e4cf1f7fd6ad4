#include "brick/protocol/srecord.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <map>

namespace tarvex {

namespace {

/** A gap this large between data records starts a new segment instead of being zero-filled. */
constexpr int kSegmentGap = 1024;
constexpr int kMaxSegments = 2;
/** The header of the one firmware release whose files are padded with zeros to be dropped. */
constexpr char kPaddedHeader[] = "?LIB_VERSION_L00";

SRecordResult failure(SRecordError error, QString text, int line = 0)
{
    SRecordResult r;
    r.error = error;
    r.errorString = std::move(text);
    r.line = line;
    return r;
}

} // namespace

quint16 FirmwareImage::checksum() const
{
    const qsizetype window = std::clamp<qsizetype>(kFirmwareChecksumEnd - int(loadAddress), 0, data.size());
    quint16 sum = 0;
    for (qsizetype i = 0; i < window; ++i)
        sum = quint16(sum + quint8(data.at(i)));
    return sum;
}

SRecordResult SRecordReader::parse(const QByteArray &text)
{
    std::map<int, QByteArray> records; // address -> data, in address order
    bool padded = false;
    std::optional<int> entry;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        const int lineNo = n + 1;
        const QByteArray line = lines.at(n).trimmed();
        if (line.isEmpty())
            continue;
        auto bad = [&](const QString &why) {
            return failure(SRecordError::BadRecord, QStringLiteral("Line %1: %2").arg(lineNo).arg(why), lineNo);
        };
        if (line.size() < 4 || line.at(0) != 'S' || line.at(1) < '0' || line.at(1) > '9')
            return bad(QStringLiteral("not an S-record"));
        const QByteArray hex = line.mid(2);
        if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(quint8(c)); }))
            return bad(QStringLiteral("not hexadecimal"));
        const QByteArray bytes = QByteArray::fromHex(hex);
        const int count = quint8(bytes.at(0));
        if (count != bytes.size() - 1)
            return bad(QStringLiteral("the count %1 does not match the record's %2 bytes").arg(count).arg(bytes.size() - 1));
        // The checksum byte makes count + address + data + checksum come to 0xFF.
        quint8 sum = 0;
        for (const char b : bytes)
            sum = quint8(sum + quint8(b));
        if (sum != 0xFF) {
            return failure(SRecordError::BadChecksum, QStringLiteral("Line %1: record checksum does not match").arg(lineNo),
                           lineNo);
        }
        const char type = line.at(1);
        const int addressBytes = (type == '0' || type == '1' || type == '5' || type == '9') ? 2
            : (type == '2' || type == '8')                                                ? 3
            : (type == '3' || type == '7')                                                ? 4
                                                                                          : 0;
        if (addressBytes == 0)
            return bad(QStringLiteral("record type S%1 is not used in firmware files").arg(type));
        if (count < addressBytes + 1)
            return bad(QStringLiteral("record too short"));
        int address = 0;
        for (int i = 0; i < addressBytes; ++i)
            address = (address << 8) | quint8(bytes.at(1 + i));
        const QByteArray data = bytes.mid(1 + addressBytes, count - addressBytes - 1);
        switch (type) {
        case '0':
            padded = data == QByteArray(kPaddedHeader);
            break;
        case '1':
            if (data.isEmpty())
                break;
            if (address < kFirmwareAreaStart || address + data.size() > kFirmwareAreaEnd) {
                return failure(SRecordError::AddressOutOfRange,
                               QStringLiteral("Line %1: data at 0x%2 lies outside the firmware area 0x8000 to 0xFFFF")
                                   .arg(lineNo)
                                   .arg(address, 4, 16, QLatin1Char('0')),
                               lineNo);
            }
            records[address] += data; // a repeated address appends; overlaps are caught below
            break;
        case '2':
        case '3':
            return bad(QStringLiteral("S%1 data records have addresses beyond the brick's 16 bits").arg(type));
        case '5':
            break;
        default: // 7, 8, 9: entry address
            if (address >= kFirmwareAreaEnd)
                return bad(QStringLiteral("entry address beyond 16 bits"));
            entry = address;
        }
    }
    if (records.empty())
        return failure(SRecordError::NoData, QStringLiteral("The file holds no firmware data"));

    // Lay the records out: holes inside a segment are zeros, a large gap starts a new segment.
    FirmwareImage image;
    image.loadAddress = quint16(records.begin()->first);
    int segments = 1;
    int segmentStart = records.begin()->first;
    int segmentOffset = 0; // where the current segment begins in the image
    for (const auto &[address, data] : records) {
        int end = segmentStart + int(image.data.size()) - segmentOffset;
        if (address < end) {
            return failure(SRecordError::BadRecord,
                           QStringLiteral("Data records overlap at 0x%1").arg(address, 4, 16, QLatin1Char('0')));
        }
        if (address - end >= kSegmentGap) {
            if (++segments > kMaxSegments) {
                return failure(SRecordError::TooManySegments,
                               QStringLiteral("The data lies in more than %1 separate places").arg(kMaxSegments));
            }
            segmentStart = address;
            segmentOffset = int(image.data.size());
            end = address;
        }
        image.data.append(QByteArray(address - end, '\0'));
        image.data.append(data);
    }
    if (padded) {
        qsizetype size = image.data.size();
        while (size > 0 && image.data.at(size - 1) == '\0')
            --size;
        image.data.truncate(size);
    }
    image.startAddress = quint16(entry.value_or(image.loadAddress));
    SRecordResult r;
    r.image = std::move(image);
    return r;
}

SRecordResult SRecordReader::readFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failure(SRecordError::CannotRead, QStringLiteral("Cannot read %1: %2")
                                                     .arg(QFileInfo(fileName).absoluteFilePath(), file.errorString()));
    // Firmware files are a few hundred kilobytes; anything far larger is not one.
    constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
    if (file.size() > kMaxFileSize)
        return failure(SRecordError::BadRecord, QStringLiteral("%1 is too large to be a firmware file").arg(fileName));
    const QByteArray text = file.readAll();
    SRecordResult r = parse(text);
    if (!r.ok() && r.error != SRecordError::NoData)
        r.errorString = fileName + QLatin1String(": ") + r.errorString;
    return r;
}

} // namespace tarvex
