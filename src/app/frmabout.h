#pragma once

#include "services/appcontext.h"
#include "services/programinfo.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace tarvex {

/** The about box: title, version, description, the disclaimer and the control's own about box. */
class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(const AppContext &ctx, QWidget *parent = nullptr);

    /** Sets the title and the version text, as each showing of the box does. */
    void Form_Load();

    QLabel *picIcon = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *lblDescription = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *CommandAboutOCX = nullptr;
    QPushButton *cmdOK = nullptr;

    /** Text shown when the control has no about box of its own. */
    static QString controlAboutText();

private:
    void CommandAboutOCX_Click();

    const AppContext &m_ctx;
};

} // namespace tarvex
