#include "ui/outersize.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace tarvex {

namespace {

class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget *window, QSize outer)
        : QObject(window)
        , m_window(window)
        , m_outer(outer)
    {
        window->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                apply();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    void apply()
    {
        const QSize frame = m_window->frameGeometry().size() - m_window->geometry().size();
        QSize client = m_outer - frame;
        // Contents that need more room at the window's font get it rather than being cut off.
        if (const QLayout *layout = m_window->layout())
            client = client.expandedTo(layout->totalMinimumSize());
        if (m_window->minimumSize() != client || m_window->maximumSize() != client)
            m_window->setFixedSize(client);
    }

    QWidget *m_window;
    QSize m_outer;
};

} // namespace

void keepOuterSize(QWidget *window, QSize outer)
{
    new OuterSizeKeeper(window, outer);
}

} // namespace tarvex
