#include "download/frmlisting.h"

#include "ui/twips.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStringList>
#include <QTextBlock>
#include <QVBoxLayout>

namespace tarvex {

namespace {

QPlainTextEdit *makePane(const QString &name, QWidget *parent)
{
    auto *pane = new QPlainTextEdit(parent);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return pane;
}

/** The source with its line numbers, as compiler messages count them. */
QString numberedSource(const QString &text)
{
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const int width = int(QString::number(lines.size()).size());
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        lines[i] = QStringLiteral("%1  %2").arg(i + 1, width).arg(line);
    }
    return lines.join(u'\n');
}

/** Puts line `line` (0-based) of `pane` at the top of its view and marks it. */
void bringLineIntoView(QPlainTextEdit *pane, int line)
{
    if (line < 0)
        return;
    QTextCursor cursor(pane->document()->findBlockByNumber(line));
    // Scrolled to the end first, so that the line lands at the top rather than at the bottom.
    pane->moveCursor(QTextCursor::End);
    pane->setTextCursor(cursor);
    pane->ensureCursorVisible();
    cursor.select(QTextCursor::LineUnderCursor);
    QTextEdit::ExtraSelection mark;
    mark.cursor = cursor;
    mark.format.setBackground(pane->palette().color(QPalette::Highlight).lighter(170));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    pane->setExtraSelections({mark});
}

} // namespace

FrmListing::FrmListing(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FrmListing"));
    setWindowTitle(QStringLiteral("Listing"));

    auto *top = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Task or sub"), this);
    label->setObjectName(QStringLiteral("LabelChunk"));
    top->addWidget(label);
    m_chunks = new QComboBox(this);
    m_chunks->setObjectName(QStringLiteral("ComboChunk"));
    label->setBuddy(m_chunks);
    top->addWidget(m_chunks, 1);

    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("SplitListing"));
    m_source = makePane(QStringLiteral("TextSource"), split);
    m_listing = makePane(QStringLiteral("TextListing"), split);
    split->addWidget(m_source);
    split->addWidget(m_listing);
    split->setChildrenCollapsible(false);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CommandClose"));
    bottom->addWidget(close);

    auto *window = new QVBoxLayout(this);
    window->addLayout(top);
    window->addWidget(split, 1);
    window->addLayout(bottom);
    resize(twips(12000), twips(7200));

    connect(m_chunks, &QComboBox::activated, this, &FrmListing::ComboChunk_Click);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

void FrmListing::showProgram(const NqcProgram &program)
{
    m_program = program;
    setWindowTitle(QStringLiteral("Listing - %1").arg(QFileInfo(program.filePath).fileName()));
    if (program.sourcePath.isEmpty())
        m_source->setPlainText(QStringLiteral("(No NQC source lies beside this compiled program.)"));
    else
        m_source->setPlainText(numberedSource(program.sourceText));
    m_listing->setPlainText(programListing(program.image));

    // Tasks first, then subs, as the listing has them.
    m_shown.clear();
    m_chunks->clear();
    for (const RcxChunkType type : {RcxChunkType::Task, RcxChunkType::Sub}) {
        for (const RcxChunk &chunk : program.image.chunks) {
            if (chunk.type == type) {
                m_shown.append(chunk);
                m_chunks->addItem(chunkHeading(chunk));
            }
        }
    }
    if (!m_shown.isEmpty()) {
        m_chunks->setCurrentIndex(0);
        ComboChunk_Click(0);
    }
}

void FrmListing::ComboChunk_Click(int index)
{
    if (index < 0 || index >= m_shown.size())
        return;
    const RcxChunk &chunk = m_shown.at(index);
    const QString heading = QStringLiteral("*** ") + chunkHeading(chunk);
    for (QTextBlock b = m_listing->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text() == heading) {
            bringLineIntoView(m_listing, b.blockNumber());
            break;
        }
    }
    if (!m_program.sourcePath.isEmpty())
        bringLineIntoView(m_source, definitionLine(m_program.sourceText, chunk));
}

} // namespace tarvex
