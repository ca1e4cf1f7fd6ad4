#include "app/frmhelp.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace tarvex {

FrmHelp::FrmHelp(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FrmHelp"));
    setWindowTitle(QStringLiteral("Tarvex Help"));
    setAttribute(Qt::WA_DeleteOnClose, false);

    TextManual = new QTextBrowser(this);
    TextManual->setObjectName(QStringLiteral("TextManual"));
    // Links inside the manual move within it; the manual names no outside address.
    TextManual->setOpenLinks(true);
    TextManual->setOpenExternalLinks(false);
    TextManual->setMarkdown(manualText());

    auto *findLabel = new QLabel(QStringLiteral("&Find:"), this);
    TextFind = new QLineEdit(this);
    TextFind->setObjectName(QStringLiteral("TextFind"));
    TextFind->setClearButtonEnabled(true);
    findLabel->setBuddy(TextFind);
    auto *next = new QPushButton(QStringLiteral("Find &next"), this);
    next->setObjectName(QStringLiteral("CommandFindNext"));
    LabelFound = new QLabel(this);
    LabelFound->setObjectName(QStringLiteral("LabelFound"));
    auto *close = new QPushButton(QStringLiteral("&Close"), this);
    close->setObjectName(QStringLiteral("CommandClose"));

    auto *row = new QHBoxLayout;
    row->addWidget(findLabel);
    row->addWidget(TextFind, 1);
    row->addWidget(next);
    row->addWidget(LabelFound);
    row->addStretch();
    row->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(TextManual, 1);
    layout->addLayout(row);
    resize(720, 640);

    connect(TextFind, &QLineEdit::returnPressed, this, [this] { findNext(TextFind->text()); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(TextFind->text()); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &FrmHelp::showSearch);
}

QString FrmHelp::manualText()
{
    QFile file(QStringLiteral(":/help/manual.md"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("# Tarvex help\n\nThe manual is missing from this build of the program.");
    return QString::fromUtf8(file.readAll());
}

void FrmHelp::showContents()
{
    TextManual->moveCursor(QTextCursor::Start);
    TextManual->ensureCursorVisible();
    show();
    raise();
    activateWindow();
    TextManual->setFocus();
}

void FrmHelp::showSearch()
{
    show();
    raise();
    activateWindow();
    TextFind->setFocus();
    TextFind->selectAll();
}

bool FrmHelp::findNext(const QString &text)
{
    LabelFound->clear();
    if (text.trimmed().isEmpty())
        return false;
    if (TextManual->find(text))
        return true;
    // Nothing below the cursor: from the top again.
    const QTextCursor kept = TextManual->textCursor();
    TextManual->moveCursor(QTextCursor::Start);
    if (TextManual->find(text))
        return true;
    TextManual->setTextCursor(kept);
    LabelFound->setText(QStringLiteral("Not found"));
    return false;
}

} // namespace tarvex
