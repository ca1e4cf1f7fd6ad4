#pragma once

#include <QString>
#include <QStringView>

namespace tarvex {

/** The most characters of a script's word that a message or a log line quotes. */
inline constexpr qsizetype kShownWordLength = 200;

/**
 * A word quoted from a script: its first kShownWordLength characters, then "…" when it is
 * longer. A line of megabytes stays a short message and a short log line.
 */
QString shownWord(QStringView word);

} // namespace tarvex
