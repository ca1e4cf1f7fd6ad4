#pragma once

#include "services/messageservice.h"

#include <cstdio>

namespace tarvex {

/** The command-line tool's messages: what the program shows in a box goes to standard error. */
class StderrMessages final : public MessageService {
public:
    void show(const QString &text, Icon = Icon::None) override
    {
        QString t = text;
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        std::fputs(t.toLocal8Bit().constData(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

} // namespace tarvex
