#include "graph/datalogtablemodel.h"

namespace tarvex {

DatalogTableModel::DatalogTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void DatalogTableModel::setEntries(const QList<datalog::Entry> &entries)
{
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int DatalogTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

int DatalogTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DatalogTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const datalog::Entry &e = m_entries[index.row()];
    if (role == Qt::TextAlignmentRole)
        return index.column() == SourceColumn ? QVariant() : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == SourceColumn)
        return QStringLiteral("Source code %1").arg(e.source);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case IndexColumn:
        return e.index;
    case SourceColumn:
        return QStringLiteral("%1 (%2)").arg(datalog::sourceName(e.source)).arg(e.source);
    case NumberColumn:
        return e.number;
    case ValueColumn:
        return e.value;
    default:
        return {};
    }
}

QVariant DatalogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case IndexColumn:
        return QStringLiteral("Index");
    case SourceColumn:
        return QStringLiteral("Source");
    case NumberColumn:
        return QStringLiteral("Number");
    case ValueColumn:
        return QStringLiteral("Value");
    default:
        return {};
    }
}

} // namespace tarvex
