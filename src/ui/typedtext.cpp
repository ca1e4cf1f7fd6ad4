#include "ui/typedtext.h"

#include <QComboBox>
#include <QLineEdit>

namespace tarvex {

void keepTypedTextFromChoosing(QComboBox *combo)
{
    // The completer fills in an entry as the user types ("e" becomes "edges")...
    combo->setCompleter(nullptr);
    // ...and when the edit field's typing ends, the combo box chooses the entry whose text it
    // holds and reports it as activated. Both connections of the edit field to the combo box
    // go: the edit field keeps its text and the chosen entry stays what it was.
    if (QLineEdit *edit = combo->lineEdit()) {
        QObject::disconnect(edit, SIGNAL(editingFinished()), combo, nullptr);
        QObject::disconnect(edit, SIGNAL(returnPressed()), combo, nullptr);
    }
}

} // namespace tarvex
