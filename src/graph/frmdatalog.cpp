#include "graph/frmdatalog.h"

#include "graph/datalogtablemodel.h"

#include <QChart>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineSeries>
#include <QMap>
#include <QTableView>
#include <QValueAxis>

#include <algorithm>

namespace tarvex {

FrmDatalog::FrmDatalog(const QList<datalog::Entry> &entries, MessageService *messages, QWidget *owner)
    : ChartWindow(QStringLiteral("Datalog"), messages, owner)
{
    setObjectName(QStringLiteral("FrmDatalog"));
    m_table = new DatalogTableModel(this);
    TableEntries = new QTableView(this);
    TableEntries->setObjectName(QStringLiteral("TableEntries"));
    TableEntries->setModel(m_table);
    TableEntries->verticalHeader()->hide();
    TableEntries->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableEntries->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    TableEntries->setMinimumWidth(260);
    viewRow()->insertWidget(0, TableEntries);
    resize(860, 460);
    setEntries(entries);
}

void FrmDatalog::setEntries(const QList<datalog::Entry> &entries)
{
    m_table->setEntries(entries);
    plot();
}

const QList<datalog::Entry> &FrmDatalog::entries() const
{
    return m_table->entries();
}

QString FrmDatalog::csvText() const
{
    return datalog::csvText(entries());
}

QString FrmDatalog::fileBaseName() const
{
    return QStringLiteral("datalog");
}

void FrmDatalog::plot()
{
    QChart *c = chart();
    c->removeAllSeries();
    const QList<QAbstractAxis *> axes = c->axes();
    for (QAbstractAxis *axis : axes) {
        c->removeAxis(axis);
        delete axis;
    }

    auto *axisIndex = new QValueAxis(c);
    axisIndex->setTitleText(QStringLiteral("Entry"));
    axisIndex->setLabelFormat(QStringLiteral("%.0f"));
    axisIndex->setTickType(QValueAxis::TicksDynamic);
    axisIndex->setTickAnchor(0);
    auto *axisValue = new QValueAxis(c);
    axisValue->setTitleText(QStringLiteral("Value"));
    axisValue->setLabelFormat(QStringLiteral("%.0f"));
    axisValue->setTickType(QValueAxis::TicksDynamic);
    axisValue->setTickAnchor(0);
    c->addAxis(axisIndex, Qt::AlignBottom);
    c->addAxis(axisValue, Qt::AlignLeft);

    // One line per logged quantity, in the order the log first names them.
    QList<QPair<qint16, qint16>> order;
    QMap<QPair<qint16, qint16>, QLineSeries *> lines;
    for (const datalog::Entry &e : entries()) {
        const QPair<qint16, qint16> key{e.source, e.number};
        QLineSeries *&line = lines[key];
        if (!line) {
            line = new QLineSeries(c);
            line->setName(datalog::quantityName(e.source, e.number));
            line->setPointsVisible(true);
            order.append(key);
        }
        line->append(e.index, e.value);
    }
    for (const auto &key : std::as_const(order)) {
        c->addSeries(lines[key]);
        lines[key]->attachAxis(axisIndex);
        lines[key]->attachAxis(axisValue);
    }

    if (entries().isEmpty()) {
        c->setTitle(QStringLiteral("The datalog is empty."));
        axisIndex->setRange(0, 1);
        axisIndex->setTickInterval(1);
        axisValue->setRange(0, 1);
        axisValue->setTickInterval(1);
        return;
    }
    c->setTitle({});
    const auto byValue = [](const datalog::Entry &a, const datalog::Entry &b) { return a.value < b.value; };
    const auto byIndex = [](const datalog::Entry &a, const datalog::Entry &b) { return a.index < b.index; };
    const auto [lowest, highest] = std::minmax_element(entries().cbegin(), entries().cend(), byValue);
    const auto [first, last] = std::minmax_element(entries().cbegin(), entries().cend(), byIndex);
    const double margin = std::max(1.0, (highest->value - lowest->value) * 0.05);
    // Half an entry beyond each end, so the first and last points are not cut by the frame.
    axisIndex->setRange(first->index - 0.5, last->index + 0.5);
    axisIndex->setTickInterval(niceInterval(double(last->index - first->index) / 8));
    axisValue->setRange(lowest->value - margin, highest->value + margin);
    axisValue->setTickInterval(niceInterval((highest->value - lowest->value + 2 * margin) / 6));
}

} // namespace tarvex
