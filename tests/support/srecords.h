#pragma once

#include <QByteArray>

namespace tarvex::test {

/**
 * One Motorola S-record line with a 16-bit address: "S", the type, then in hex the count
 * (address, data and checksum bytes), the address, the data and the one's complement of the
 * byte sum of all of them, and CR LF.
 */
inline QByteArray sRecord(int type, int address, const QByteArray &data)
{
    QByteArray body;
    body.append(char(data.size() + 3));
    body.append(char(address >> 8));
    body.append(char(address & 0xFF));
    body.append(data);
    quint8 sum = 0;
    for (const char c : body)
        sum = quint8(sum + quint8(c));
    return "S" + QByteArray::number(type) + (body + char(~sum)).toHex().toUpper() + "\r\n";
}

/**
 * A firmware file as S-records: `size` bytes at 0x8000 that carry the phrase the brick's ROM
 * looks for before it unlocks new firmware, at offset 64; the other bytes follow a fixed pattern.
 */
inline QByteArray firmwareFile(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31 + 7) & 0xFF);
    const QByteArray phrase("Do you byte, when I knock?");
    image.replace(64, phrase.size(), phrase);
    QByteArray file = sRecord(0, 0, "tarvex");
    for (int off = 0; off < size; off += 32)
        file += sRecord(1, 0x8000 + off, image.mid(off, 32));
    return file + sRecord(9, 0x8000, {});
}

} // namespace tarvex::test
