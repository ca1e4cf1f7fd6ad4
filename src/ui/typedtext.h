#pragma once

class QComboBox;

namespace tarvex {

/**
 * Makes what is typed into an editable combo box's edit field choose nothing: no completion,
 * and no entry taken over when the typing ends (Return, Tab or a click elsewhere). Only an
 * entry chosen from the list (by mouse, the arrow keys or the wheel) is reported as activated.
 * Call it after `setEditable(true)`.
 */
void keepTypedTextFromChoosing(QComboBox *combo);

} // namespace tarvex
