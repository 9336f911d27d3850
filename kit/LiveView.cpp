#include "kit/LiveView.h"

#include <QShowEvent>

namespace korvane {

LiveView::LiveView(QWidget *parent) : QWidget(parent) {}

void LiveView::sourceChanged()
{
    // A view that cannot be seen does no work; it remembers to catch up.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_pending.schedule();
}

void LiveView::refreshNow()
{
    m_pending.settle();
    m_stale = false;
    ++m_refreshes;
    refresh();
    Q_EMIT refreshed();
}

void LiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refreshNow();
}

} // namespace korvane
