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

} // namespace tarvex::test
