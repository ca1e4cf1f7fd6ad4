#pragma once

#include <QString>

namespace tarvex {

/**
 * Writes `text` as UTF-8 to the file at `path`, replacing it only once the whole text is
 * written, so a failed save leaves an earlier file as it was. Fails with a reason in `error`.
 */
bool writeTextFile(const QString &path, const QString &text, QString *error = nullptr);

} // namespace tarvex
