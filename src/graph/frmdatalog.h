#pragma once

#include "graph/chartwindow.h"
#include "graph/datalog.h"

class QTableView;

namespace tarvex {

class DatalogTableModel;

/**
 * The window "Datalog": the entries of a brick's datalog as a table and as a plot of value
 * against entry index, one line for each logged quantity, and "Save CSV...".
 */
class FrmDatalog : public ChartWindow {
    Q_OBJECT
public:
    FrmDatalog(const QList<datalog::Entry> &entries, MessageService *messages, QWidget *owner = nullptr);

    /** Shows these entries in place of the ones shown before. */
    void setEntries(const QList<datalog::Entry> &entries);
    const QList<datalog::Entry> &entries() const;

    QTableView *TableEntries = nullptr;

protected:
    QString csvText() const override;
    QString fileBaseName() const override;

private:
    void plot();

    DatalogTableModel *m_table = nullptr;
};

} // namespace tarvex
