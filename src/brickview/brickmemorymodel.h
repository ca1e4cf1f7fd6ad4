#pragma once

#include "brick/virtual/brickstate.h"

#include <QAbstractTableModel>

#include <array>

namespace tarvex {

/**
 * The brick's 32 variables and 4 timers as a table: one row each, variables first, with the
 * columns "Name" and "Value". Timers count in 1/10 s; their value is the count, as `Poll` gives it.
 */
class BrickMemoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, ColumnCount };
    static constexpr int kVariableRows = 32;
    static constexpr int kTimerRows = 4;

    explicit BrickMemoryModel(QObject *parent = nullptr);

    /** Takes the values of a snapshot; only rows whose value changed are reported as changed. */
    void setValues(const BrickSnapshot &snapshot);

    /** The row of variable n and of timer n. */
    static int variableRow(int n) { return n; }
    static int timerRow(int n) { return kVariableRows + n; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::array<qint16, kVariableRows + kTimerRows> m_values{};
};

} // namespace tarvex
