#include "app/frmabout.h"

#include "app/programicon.h"
#include "link/spirit.h"
#include "services/messageservice.h"
#include "ui/outersize.h"
#include "ui/twips.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace tarvex {

frmAbout::frmAbout(const AppContext &ctx, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , m_ctx(ctx)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Tarvextest"));
    keepOuterSize(this, {twips(5655), twips(3630)});
    move(twips(1575), twips(1080));

    picIcon = new QLabel(this);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setPixmap(programIcon().pixmap(32, 32));
    lblTitle = new QLabel(this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    Label3 = new QLabel(QStringLiteral("beta"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    lblDescription = new QLabel(ProgramInfo::description(), this);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);
    Label2 = new QLabel(ProgramInfo::disclaimer(), this);
    Label2->setObjectName(QStringLiteral("Label2_0"));
    Label2->setWordWrap(true);
    QFont small = Label2->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    Label2->setFont(small);
    CommandAboutOCX = new QPushButton(QStringLiteral("About Spirit..."), this);
    CommandAboutOCX->setObjectName(QStringLiteral("CommandAboutOCX"));
    CommandAboutOCX->setAutoDefault(false);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);

    auto *grid = new QGridLayout(this);
    grid->addWidget(picIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(lblTitle, 0, 1, 1, 2);
    // "beta" stands right after the version.
    auto *versionRow = new QHBoxLayout;
    versionRow->addWidget(lblVersion);
    versionRow->addWidget(Label3);
    versionRow->addStretch(1);
    grid->addLayout(versionRow, 1, 1, 1, 2);
    grid->addWidget(lblDescription, 2, 1, 1, 2);
    grid->addWidget(Label2, 3, 0, 1, 3);
    grid->addWidget(CommandAboutOCX, 4, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(cmdOK, 4, 2, Qt::AlignRight);
    grid->setColumnStretch(1, 1);

    // OK is the default and the cancel button: Enter and Escape both close the box.
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(CommandAboutOCX, &QPushButton::clicked, this, &frmAbout::CommandAboutOCX_Click);
}

void frmAbout::Form_Load()
{
    lblVersion->setText(ProgramInfo::versionText());
    lblTitle->setText(ProgramInfo::title());
}

QString frmAbout::controlAboutText()
{
    return QStringLiteral("Spirit brick control for Tarvex\n\n"
                          "Talks to the RCX and the CyberMaster through an infrared or radio tower on a serial "
                          "port or the USB tower, or to the built-in virtual brick.");
}

void frmAbout::CommandAboutOCX_Click()
{
    // A control with an about box of its own shows it; ours has none, so the box is shown here.
    // Asked without waiting: the port may be busy with a job.
    const AppContext *ctx = &m_ctx;
    m_ctx.spirit->request({SpiritOp::AboutBox, {}}, this, [ctx](const CallResult &r) {
        if (!r.value.toBool() && ctx->messages)
            ctx->messages->show(controlAboutText(), MessageService::Icon::Information);
    });
}

} // namespace tarvex
