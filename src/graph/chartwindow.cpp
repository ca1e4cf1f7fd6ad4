#include "graph/chartwindow.h"

#include "graph/textfile.h"
#include "services/messageservice.h"

#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvex {

ChartWindow::ChartWindow(const QString &title, MessageService *messages, QWidget *owner)
    : QWidget(owner, Qt::Window)
    , m_messages(messages)
{
    setWindowTitle(title);
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    ChartView = new QChartView(chart, this);
    ChartView->setObjectName(QStringLiteral("ChartView"));
    ChartView->setRenderHint(QPainter::Antialiasing);
    ChartView->setMinimumSize(480, 300);

    CommandSaveCsv = new QPushButton(QStringLiteral("Save CSV..."), this);
    CommandSaveCsv->setObjectName(QStringLiteral("CommandSaveCsv"));
    CommandSavePng = new QPushButton(QStringLiteral("Save PNG..."), this);
    CommandSavePng->setObjectName(QStringLiteral("CommandSavePng"));
    connect(CommandSaveCsv, &QPushButton::clicked, this, &ChartWindow::CommandSaveCsv_Click);
    connect(CommandSavePng, &QPushButton::clicked, this, &ChartWindow::CommandSavePng_Click);

    m_viewRow = new QHBoxLayout;
    m_viewRow->addWidget(ChartView, 1);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addStretch(1);
    m_buttonRow->addWidget(CommandSaveCsv);
    m_buttonRow->addWidget(CommandSavePng);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(m_viewRow, 1);
    layout->addLayout(m_buttonRow);
}

QChart *ChartWindow::chart() const
{
    return ChartView->chart();
}

double ChartWindow::niceInterval(double rough)
{
    for (double power = 1;; power *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (m * power >= rough)
                return m * power;
        }
    }
}

void ChartWindow::addButton(QPushButton *button)
{
    m_buttonRow->insertWidget(m_ownButtons++, button);
}

bool ChartWindow::saveCsv(const QString &path)
{
    QString error;
    if (writeTextFile(path, csvText(), &error))
        return true;
    report(error);
    return false;
}

bool ChartWindow::savePng(const QString &path)
{
    if (ChartView->grab().save(path, "PNG"))
        return true;
    report(QStringLiteral("Could not save %1.").arg(QDir::toNativeSeparators(path)));
    return false;
}

void ChartWindow::CommandSaveCsv_Click()
{
    const QString path = askSavePath(QStringLiteral("Save CSV"), QStringLiteral("CSV files (*.csv)"), QStringLiteral("csv"));
    if (!path.isEmpty())
        saveCsv(path);
}

void ChartWindow::CommandSavePng_Click()
{
    const QString path = askSavePath(QStringLiteral("Save PNG"), QStringLiteral("PNG images (*.png)"), QStringLiteral("png"));
    if (!path.isEmpty())
        savePng(path);
}

QString ChartWindow::askSavePath(const QString &caption, const QString &filter, const QString &suffix)
{
    QFileDialog dialog(this, caption, QDir::current().filePath(fileBaseName() + u'.' + suffix), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix); // before the overwrite question, so it asks about the real name
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void ChartWindow::report(const QString &text)
{
    if (m_messages)
        m_messages->show(text, MessageService::Icon::Warning);
}

} // namespace tarvex
