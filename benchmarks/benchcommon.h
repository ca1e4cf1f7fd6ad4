#pragma once

#include "services/messageservice.h"

#include <QTextStream>

namespace tarvex::bench {

/** The line's rate, and the bits a byte takes on it: start, 8 data, parity, stop. */
constexpr int kBaud = 2400;
constexpr int kBitsPerByte = 11;

/** Standard output, where every benchmark prints its figures. */
inline QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

/** Messages of the control printed among the figures instead of shown in boxes. */
class PrintedMessages : public MessageService {
public:
    void show(const QString &text, Icon) override { out() << "  message: " << text << Qt::endl; }
};

/** Milliseconds that `bytes` take on the line. */
inline double wireMs(qint64 bytes)
{
    return double(bytes) * kBitsPerByte * 1000.0 / kBaud;
}

} // namespace tarvex::bench
