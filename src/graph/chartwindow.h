#pragma once

#include <QWidget>

class QChart;
class QChartView;
class QHBoxLayout;
class QPushButton;

namespace tarvex {

class MessageService;

/**
 * A window around one chart, with a row of buttons under it that ends in "Save CSV..." and
 * "Save PNG...". The sensor graph and the datalog view are both of this kind; each says what
 * its CSV text is and adds its own buttons and views.
 */
class ChartWindow : public QWidget {
    Q_OBJECT
public:
    ChartWindow(const QString &title, MessageService *messages, QWidget *owner = nullptr);

    QChart *chart() const;

    /** Writes the window's CSV text to `path`; a failure is shown as a message and gives false. */
    bool saveCsv(const QString &path);
    /** Saves the chart as drawn now, legend included, as a PNG image. */
    bool savePng(const QString &path);

    QChartView *ChartView = nullptr;
    QPushButton *CommandSaveCsv = nullptr;
    QPushButton *CommandSavePng = nullptr;

protected:
    /** The least of 1, 2 or 5 times a power of ten that is at least `rough` (and at least 1): a tick interval. */
    static double niceInterval(double rough);

    /** What "Save CSV..." writes. */
    virtual QString csvText() const = 0;
    /** The name the save dialogs offer, without a suffix. */
    virtual QString fileBaseName() const = 0;

    /** The row that holds the chart view; a window may put other views beside it. */
    QHBoxLayout *viewRow() const { return m_viewRow; }
    /** Adds a button at the left end of the button row, after those added before. */
    void addButton(QPushButton *button);

private:
    void CommandSaveCsv_Click();
    void CommandSavePng_Click();
    QString askSavePath(const QString &caption, const QString &filter, const QString &suffix);
    void report(const QString &text);

    MessageService *m_messages = nullptr;
    QHBoxLayout *m_viewRow = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    int m_ownButtons = 0;
};

} // namespace tarvex
