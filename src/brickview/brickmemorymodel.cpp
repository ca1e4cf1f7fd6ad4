#include "brickview/brickmemorymodel.h"

namespace tarvex {

static_assert(BrickMemoryModel::kVariableRows == std::tuple_size_v<decltype(BrickSnapshot::variables)>);
static_assert(BrickMemoryModel::kTimerRows == std::tuple_size_v<decltype(BrickSnapshot::timers)>);

BrickMemoryModel::BrickMemoryModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void BrickMemoryModel::setValues(const BrickSnapshot &snapshot)
{
    const int variables = snapshot.kind == BrickKind::Rcx && snapshot.firmware == RcxFirmware::V328 ? 48 : 32;
    if (variables != m_variables) {
        beginResetModel();
        m_variables = variables;
        m_values.fill(0);
        endResetModel();
    }
    std::array<qint16, kVariableRows + kTimerRows> next{};
    std::copy(snapshot.variables.begin(), snapshot.variables.begin() + m_variables, next.begin());
    std::copy(snapshot.timers.begin(), snapshot.timers.end(), next.begin() + m_variables);

    // Report each run of changed rows as one range, so a view repaints only those.
    int row = 0;
    const int rows = rowCount();
    while (row < rows) {
        if (next[row] == m_values[row]) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < rows && next[row] != m_values[row]) {
            m_values[row] = next[row];
            ++row;
        }
        emit dataChanged(index(first, ValueColumn), index(row - 1, ValueColumn), {Qt::DisplayRole, Qt::ToolTipRole});
    }
}

int BrickMemoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_variables + kTimerRows;
}

int BrickMemoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BrickMemoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    const int row = index.row();
    const bool timer = row >= m_variables;
    const int n = timer ? row - m_variables : row;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return timer ? tr("Timer %1").arg(n) : tr("Variable %1").arg(n);
        return int(m_values[row]);
    case Qt::ToolTipRole:
        if (timer && index.column() == ValueColumn)
            return tr("%1 s").arg(m_values[row] / 10.0, 0, 'f', 1);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == ValueColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant BrickMemoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn: return tr("Name");
    case ValueColumn: return tr("Value");
    default: return {};
    }
}

} // namespace tarvex
