#pragma once

#include "graph/datalog.h"

#include <QAbstractTableModel>

namespace tarvex {

/** Datalog entries as a table: one row per entry, with the columns "Index", "Source", "Number" and "Value". */
class DatalogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { IndexColumn, SourceColumn, NumberColumn, ValueColumn, ColumnCount };

    explicit DatalogTableModel(QObject *parent = nullptr);

    void setEntries(const QList<datalog::Entry> &entries);
    const QList<datalog::Entry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<datalog::Entry> m_entries;
};

} // namespace tarvex
