#pragma once

#include "download/nqcprogram.h"

#include <QWidget>

class QComboBox;
class QPlainTextEdit;

namespace tarvex {

/**
 * The listing window "Listing": what an NQC program put into the brick. The source on the left,
 * on the right the bytecode of the compiled image as our disassembler reads it, task by task and
 * sub by sub; choosing a task or sub in `ComboChunk` brings its code and its definition in the
 * source into view.
 */
class FrmListing : public QWidget {
    Q_OBJECT
public:
    explicit FrmListing(QWidget *parent = nullptr);

    /** Shows `program`, its first task chosen. */
    void showProgram(const NqcProgram &program);
    /** Brings task or sub `index` (in `ComboChunk`'s order) into view in both panes. */
    void ComboChunk_Click(int index);

private:
    QComboBox *m_chunks = nullptr;
    QPlainTextEdit *m_source = nullptr;
    QPlainTextEdit *m_listing = nullptr;
    NqcProgram m_program;
    QList<RcxChunk> m_shown; ///< the tasks and subs in `ComboChunk`'s order
};

} // namespace tarvex
