#include "app/frmhelp.h"

#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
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
    // The contents' links lead to the manual's headings; the manual names no outside address.
    TextManual->setOpenLinks(false);
    TextManual->setMarkdown(manualText());
    connect(TextManual, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { showSection(url.fragment()); });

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

QString FrmHelp::anchorOf(const QString &heading)
{
    // As the contents write them: lower case, spaces as hyphens, nothing but letters, digits
    // and hyphens.
    QString anchor;
    for (const QChar c : heading.toLower()) {
        if (c == u' ')
            anchor += u'-';
        else if (c.isLetterOrNumber() || c == u'-')
            anchor += c;
    }
    return anchor;
}

bool FrmHelp::showSection(const QString &anchor)
{
    QTextDocument *doc = TextManual->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || anchorOf(block.text()) != anchor)
            continue;
        QTextCursor at(block);
        TextManual->setTextCursor(at);
        // The heading at the top of the view.
        const qreal top = doc->documentLayout()->blockBoundingRect(block).top();
        TextManual->verticalScrollBar()->setValue(int(top));
        return true;
    }
    return false;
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
