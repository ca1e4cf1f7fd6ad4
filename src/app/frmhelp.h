#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QTextBrowser;

namespace tarvex {

/**
 * The help window: the program's manual (built into the program) with its contents as links,
 * and a find field. One window serves both help items; "Search For Help On..." opens it with
 * the find field ready.
 */
class FrmHelp : public QWidget {
    Q_OBJECT
public:
    explicit FrmHelp(QWidget *parent = nullptr);

    /** The manual's text as Markdown, read from the program's resources. */
    static QString manualText();

    /** Brings the window forward at the top of the manual. */
    void showContents();
    /** Brings the window forward with the find field focused and its text selected. */
    void showSearch();
    /**
     * Finds the next place after the cursor where `text` stands, from the top again when there is
     * none below; false (and said beside the field) when the manual holds it nowhere.
     */
    bool findNext(const QString &text);
    /** Scrolls to the heading whose anchor (as the contents' links name it) is `anchor`. */
    bool showSection(const QString &anchor);
    /** The anchor of a heading: "The script language" is "the-script-language". */
    static QString anchorOf(const QString &heading);

    QTextBrowser *TextManual = nullptr;
    QLineEdit *TextFind = nullptr;
    QLabel *LabelFound = nullptr;
};

} // namespace tarvex
