#pragma once

#include "services/messageservice.h"
#include "services/shownword.h"

#include <QStringList>

#include <cstdio>

namespace tarvex {

/**
 * A text as the command-line tool prints it: lines end in a line feed, and every other control
 * character is written as `\xHH`, so that nothing a script or a brick supplied can steer the
 * terminal. The text is written whole, a NUL included.
 */
inline void printToTerminal(const QString &text, std::FILE *stream)
{
    QStringList lines = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")).split(u'\n');
    for (QString &line : lines)
        line = escapeControls(line);
    const QByteArray bytes = lines.join(u'\n').toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

/** The command-line tool's messages: what the program shows in a box goes to standard error. */
class StderrMessages final : public MessageService {
public:
    void show(const QString &text, Icon = Icon::None) override { printToTerminal(text, stderr); }
};

} // namespace tarvex
