#pragma once

#include "services/messageservice.h"

#include <QStringList>

#include <functional>

namespace tarvex::test {

/** A message service that keeps the texts instead of showing boxes. */
class RecordingMessages : public MessageService {
public:
    void show(const QString &text, Icon icon = Icon::None) override
    {
        texts << text;
        icons << icon;
        if (onShow)
            onShow(text);
    }
    bool ask(const QString &question) override
    {
        questions << question;
        return answer;
    }
    QStringList texts;
    QList<Icon> icons;
    QStringList questions;
    /** What every question is answered. */
    bool answer = true;
    /** Runs while the "box" is open, for tests that act at that moment. */
    std::function<void(const QString &)> onShow;
};

} // namespace tarvex::test
