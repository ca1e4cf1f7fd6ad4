#pragma once

#include "services/appcontext.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace tarvex {

/**
 * The options dialog: program slot, COM port, transmission, brick type and the hold. Each
 * choice goes into the link settings at once; every way of closing the dialog applies them to
 * the control and sets the link up again.
 */
class frmOptions : public QDialog {
    Q_OBJECT
public:
    explicit frmOptions(const AppContext &ctx, QWidget *parent = nullptr);

    /** Fills the controls from the settings, changing none of them. */
    void Form_Load();
    bool isLoaded() const { return m_loaded; }
    /** Closes the dialog as its close box does, applying the settings once. */
    void unload();

    QLabel *Label1 = nullptr;
    QComboBox *ComboPrognumber = nullptr;
    QLabel *Label2 = nullptr;
    QComboBox *ComboComport = nullptr;
    QCheckBox *CheckHold = nullptr;
    QGroupBox *FrameTransmode = nullptr;
    std::array<QRadioButton *, 3> OptionTransmode{};
    QGroupBox *FrameBrickType = nullptr;
    std::array<QRadioButton *, 2> OptionBrickType{};
    QPushButton *CommandOk = nullptr;

signals:
    /** The dialog was unloaded and has applied its settings. */
    void unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void OptionBrickType_Click(int choice);
    void Form_Unload();

    const AppContext &m_ctx;
    bool m_loaded = false;
    bool m_filling = false;
};

} // namespace tarvex
