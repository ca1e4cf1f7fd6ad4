#include "services/shownword.h"

namespace tarvex {

QString shownWord(QStringView word)
{
    if (word.size() <= kShownWordLength)
        return word.toString();
    return word.left(kShownWordLength).toString() + QChar(0x2026);
}

} // namespace tarvex
