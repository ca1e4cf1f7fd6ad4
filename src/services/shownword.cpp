#include "services/shownword.h"

namespace tarvex {

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

QString escapeControls(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (isControl(c)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += QLatin1String("\\x");
            out += QLatin1Char(kHex[c >> 4]);
            out += QLatin1Char(kHex[c & 0xf]);
        } else {
            out += ch;
        }
    }
    return out;
}

QString shownWord(QStringView word)
{
    if (word.size() <= kShownWordLength)
        return escapeControls(word);
    return escapeControls(word.left(kShownWordLength)) + QChar(0x2026);
}

} // namespace tarvex
