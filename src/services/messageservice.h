#pragma once

#include <QString>

namespace tarvex {

/**
 * Shows the program's messages: a box with an OK button and the title "Tarvex" in the program,
 * standard error in the command-line tool, a list in tests. `show` returns when the user has
 * closed the box; `ask` puts a yes-or-no question and returns when it has been answered.
 */
class MessageService {
public:
    enum class Icon { None, Information, Warning, Critical };

    virtual ~MessageService() = default;
    virtual void show(const QString &text, Icon icon = Icon::None) = 0;
    /**
     * True when the user answers Yes. Where nobody can be asked (standard error, a log kept for
     * later) the answer is Yes: what asks goes ahead, as it would without the question.
     */
    virtual bool ask([[maybe_unused]] const QString &question) { return true; }
};

} // namespace tarvex
