#pragma once

#include "brick/virtual/brickstate.h"

#include <QAbstractTableModel>

#include <array>

namespace tarvex {

/**
 * The brick's variables (32, or 48 on the RCX 2.0 firmware) and 4 timers as a table: one row
 * each, variables first, with the columns "Name" and "Value". Timers count in 1/10 s; their value
 * is the count, as `Poll` gives it.
 */
class BrickMemoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, ColumnCount };
    static constexpr int kVariableRows = 48; ///< at most
    static constexpr int kTimerRows = 4;

    explicit BrickMemoryModel(QObject *parent = nullptr);

    /** Takes the values of a snapshot; only rows whose value changed are reported as changed. */
    void setValues(const BrickSnapshot &snapshot);

    /** The row of variable n and of timer n. */
    static int variableRow(int n) { return n; }
    int timerRow(int n) const { return m_variables + n; }
    /** Variables the brick's firmware has: 32, or 48 on the RCX 2.0 firmware. */
    int variableCount() const { return m_variables; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::array<qint16, kVariableRows + kTimerRows> m_values{};
    int m_variables = 32;
};

} // namespace tarvex
