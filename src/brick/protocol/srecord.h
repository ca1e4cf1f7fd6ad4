#pragma once

#include <QByteArray>
#include <QString>

namespace tarvex {

/**
 * Where firmware lives in the brick's 16-bit address space: from 0x8000 to the top (0xFFFF); the
 * ROM below it stays. Every firmware file loads at the area's start.
 */
inline constexpr int kFirmwareAreaStart = 0x8000;
inline constexpr int kFirmwareAreaEnd = 0x10000;
/** The largest firmware image: the whole area. */
inline constexpr int kFirmwareAreaBytes = kFirmwareAreaEnd - kFirmwareAreaStart;
/** The ROM checks an image only below this address (the checksum window's end). */
inline constexpr int kFirmwareChecksumEnd = 0xCC00;

/** Why a firmware file could not be read. */
enum class SRecordError : quint8 {
    None,
    CannotRead,        ///< the file could not be opened or read
    BadRecord,         ///< a line is not a well-formed S-record, or of a kind the brick cannot load
    BadChecksum,       ///< a record's checksum byte does not match its bytes
    AddressOutOfRange, ///< data outside the brick's firmware window 0x8000..0xFFFF
    TooManySegments,   ///< data in more than two separate places
    NoData,            ///< no data records at all
};

/** A firmware image as it goes to the brick: contiguous bytes, where they start, where it runs. */
struct FirmwareImage {
    /** Address of the first data byte (0x8000 in every firmware file). */
    quint16 loadAddress = 0;
    /** Entry address from the S9 record; the load address when the file has none. */
    quint16 startAddress = 0;
    QByteArray data;

    /**
     * The checksum the brick verifies before it unlocks: the 16-bit sum of the image bytes that
     * lie below 0xCC00 (the brick's ROM sums only that window).
     */
    quint16 checksum() const;
};

/** What reading a firmware file gave. */
struct SRecordResult {
    FirmwareImage image;
    SRecordError error = SRecordError::None;
    QString errorString;
    int line = 0; ///< 1-based line of the error, 0 when it is not about one line

    bool ok() const { return error == SRecordError::None; }
};

/**
 * Reads Motorola S-records as firmware files use them: an S0 header, S1 data records (16-bit
 * addresses) and an S9 entry address; CRLF or LF line ends and blank lines are fine; S5 counts
 * are ignored. Data must lie in 0x8000..0xFFFF. Inside a segment, holes are filled with zeros; a
 * jump of 1024 bytes or more starts a second segment, which is packed right after the first (at
 * most two). A file whose S0 header reads "?LIB_VERSION_L00" has its trailing zero bytes removed.
 */
class SRecordReader {
public:
    static SRecordResult parse(const QByteArray &text);
    static SRecordResult readFile(const QString &fileName);
};

} // namespace tarvex
