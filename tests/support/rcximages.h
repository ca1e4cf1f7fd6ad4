#pragma once

#include "brick/protocol/rcximage.h"

#include <QByteArray>

namespace tarvex::test {

/** A program image written out in the compiler's layout: header, padded chunks, symbols. */
inline QByteArray rcxImageBytes(const RcxImage &image)
{
    auto le16 = [](QByteArray &out, int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    QByteArray out("RCXI");
    le16(out, 0x0102);
    le16(out, int(image.chunks.size()));
    le16(out, int(image.symbols.size()));
    out.append(char(image.target));
    out.append('\0');
    for (const RcxChunk &c : image.chunks) {
        out.append(char(c.type));
        out.append(char(c.number));
        le16(out, int(c.data.size()));
        out += c.data;
        while (out.size() % 4 != 0)
            out.append('\0');
    }
    for (const RcxSymbol &s : image.symbols) {
        const QByteArray name = s.name.toLatin1() + '\0';
        out.append(char(s.type));
        out.append(char(s.number));
        le16(out, int(name.size()));
        out += name;
    }
    return out;
}

} // namespace tarvex::test
