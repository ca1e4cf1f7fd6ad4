#pragma once

#include <QString>

namespace tarvex {

/**
 * Shows the program's messages: a box with an OK button and the title "Tarvex" in the program,
 * standard error in the command-line tool, a list in tests. `show` returns when the user has
 * closed the box.
 */
class MessageService {
public:
    enum class Icon { None, Information, Warning, Critical };

    virtual ~MessageService() = default;
    virtual void show(const QString &text, Icon icon = Icon::None) = 0;
};

} // namespace tarvex
