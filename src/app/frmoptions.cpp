#include "app/frmoptions.h"

#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/linksetup.h"
#include "link/portmap.h"
#include "ui/outersize.h"
#include "ui/twips.h"
#include "ui/typedtext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarvex {

frmOptions::frmOptions(const AppContext &ctx, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Options"));
    keepOuterSize(this, {twips(4680), twips(2010)});
    move(twips(1575), twips(1080));

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(twips(90), twips(60), twips(90), twips(60));
    grid->setHorizontalSpacing(twips(90));
    grid->setVerticalSpacing(twips(20));

    Label1 = new QLabel(QStringLiteral("Program slot"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ComboPrognumber = new QComboBox(this);
    ComboPrognumber->setObjectName(QStringLiteral("ComboPrognumber"));
    Label2 = new QLabel(QStringLiteral("COM port"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    ComboComport = new QComboBox(this);
    ComboComport->setObjectName(QStringLiteral("ComboComport"));
    for (QComboBox *combo : {ComboPrognumber, ComboComport}) {
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        keepTypedTextFromChoosing(combo);
    }
    ComboPrognumber->setEditText(QStringLiteral("Program"));
    ComboComport->setEditText(QStringLiteral("COM port"));
    CheckHold = new QCheckBox(QStringLiteral("Hold all transmission"), this);
    CheckHold->setObjectName(QStringLiteral("CheckHold"));

    FrameTransmode = new QGroupBox(QStringLiteral("Transmission"), this);
    FrameTransmode->setObjectName(QStringLiteral("FrameTransmode"));
    auto *transLayout = new QVBoxLayout(FrameTransmode);
    auto *transGroup = new QButtonGroup(FrameTransmode);
    static const char *const transCaptions[3] = {"Infrared", "Cable", "Radio"};
    for (int k = 0; k < 3; ++k) {
        OptionTransmode[k] = new QRadioButton(QLatin1String(transCaptions[k]), FrameTransmode);
        OptionTransmode[k]->setObjectName(QStringLiteral("OptionTransmode_%1").arg(k));
        transGroup->addButton(OptionTransmode[k], k);
        transLayout->addWidget(OptionTransmode[k]);
        connect(OptionTransmode[k], &QRadioButton::clicked, this, [this, k] { m_ctx.settings->linkType = qint16(k); });
    }
    // A cable link does not exist for these bricks' towers.
    OptionTransmode[codes::linktype::Cable]->setEnabled(false);

    FrameBrickType = new QGroupBox(QStringLiteral("Brick"), this);
    FrameBrickType->setObjectName(QStringLiteral("FrameBrickType"));
    auto *brickLayout = new QVBoxLayout(FrameBrickType);
    auto *brickGroup = new QButtonGroup(FrameBrickType);
    static const char *const brickCaptions[2] = {"Cybermaster", "Mindstorms"};
    for (int k = 0; k < 2; ++k) {
        OptionBrickType[k] = new QRadioButton(QLatin1String(brickCaptions[k]), FrameBrickType);
        OptionBrickType[k]->setObjectName(QStringLiteral("OptionBrickType_%1").arg(k));
        brickGroup->addButton(OptionBrickType[k], k);
        brickLayout->addWidget(OptionBrickType[k]);
        connect(OptionBrickType[k], &QRadioButton::clicked, this, [this, k] { OptionBrickType_Click(k); });
    }
    brickLayout->addStretch();

    CommandOk = new QPushButton(QStringLiteral("OK"), this);
    CommandOk->setObjectName(QStringLiteral("CommandOk"));
    CommandOk->setDefault(true);
    CommandOk->setAutoDefault(true);

    grid->addWidget(Label1, 0, 0);
    grid->addWidget(ComboPrognumber, 1, 0);
    grid->addWidget(Label2, 2, 0);
    grid->addWidget(ComboComport, 3, 0);
    grid->addWidget(CheckHold, 4, 0, 1, 2);
    grid->addWidget(FrameTransmode, 0, 1, 4, 1);
    grid->addWidget(FrameBrickType, 0, 2, 4, 1);
    grid->addWidget(CommandOk, 4, 2);

    connect(ComboPrognumber, &QComboBox::activated, this, [this](int index) {
        if (!m_filling)
            m_ctx.settings->programSlot = qint16(index);
    });
    connect(ComboComport, &QComboBox::activated, this, [this](int index) {
        if (!m_filling)
            m_ctx.settings->comPort = qint16(index + 1);
    });
    connect(CheckHold, &QCheckBox::clicked, this, [this](bool checked) { m_ctx.settings->holdTransmission = checked; });
    connect(CommandOk, &QPushButton::clicked, this, &frmOptions::unload);
}

void frmOptions::Form_Load()
{
    const LinkSettings &s = *m_ctx.settings;
    m_filling = true;
    // Selecting the brick type here does not run its click handling: only a user's click
    // resets the transmission.
    if (s.brickType >= 0 && s.brickType < 2)
        OptionBrickType[s.brickType]->setChecked(true);
    if (s.linkType >= 0 && s.linkType < 3)
        OptionTransmode[s.linkType]->setChecked(true);
    CheckHold->setChecked(s.holdTransmission);
    ComboPrognumber->clear();
    for (int i = 1; i <= codes::kProgramSlots; ++i)
        ComboPrognumber->addItem(QString::number(i));
    ComboPrognumber->setCurrentIndex(s.programSlot);
    ComboComport->clear();
    for (int i = 1; i <= 4; ++i) {
        // Each port leads where its TARVEX_COMn says: a tower, a USB tower's device file, the
        // virtual brick; the tip tells which.
        ComboComport->addItem(QString::number(i));
        ComboComport->setItemData(i - 1, QStringLiteral("COM %1: %2").arg(i).arg(portTarget(i).description()), Qt::ToolTipRole);
    }
    ComboComport->setCurrentIndex(s.comPort - 1);
    m_filling = false;
    m_loaded = true;
}

void frmOptions::OptionBrickType_Click(int choice)
{
    LinkSettings &s = *m_ctx.settings;
    if (choice == codes::bricktype::Rcx) {
        s.brickType = codes::bricktype::Rcx;
        s.linkType = codes::linktype::Infrared;
    } else {
        s.brickType = codes::bricktype::CyberMaster;
        s.linkType = codes::linktype::Radio;
    }
    OptionTransmode[s.linkType]->setChecked(true);
}

void frmOptions::unload()
{
    close();
}

void frmOptions::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
    // Hides the dialog and ends a modal run; the dialog has no cancel, so this is always "accepted".
    QDialog::done(QDialog::Accepted);
}

void frmOptions::reject()
{
    // Escape closes the dialog like its close box: the settings are applied.
    close();
}

void frmOptions::Form_Unload()
{
    if (!m_loaded)
        return;
    m_loaded = false;
    optionsCloseLinkSetUp(m_ctx);
    emit unloaded();
}

} // namespace tarvex
