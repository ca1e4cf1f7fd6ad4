#pragma once

#include <QString>
#include <QStringView>

namespace tarvex {

/** The most characters of a script's word that a message or a log line quotes. */
inline constexpr qsizetype kShownWordLength = 200;

/**
 * A text as the program's messages and log lines show it: every control character (C0, DEL
 * and C1) written as `\xHH`, so that nothing read from a file can steer a terminal or hide
 * the rest of a line.
 */
QString escapeControls(QStringView text);

/**
 * A word quoted from a script: its first kShownWordLength characters, then "…" when it is
 * longer, with its control characters escaped. A line of megabytes stays a short message and
 * a short log line.
 */
QString shownWord(QStringView word);

} // namespace tarvex
