#include "kit/LiveView.h"

#include <QLayout>
#include <QShowEvent>

namespace korvane {

namespace {

// Lays out at once what a refresh changed. A text or figure that changes size
// asks its enclosing layout to be redone in the next pass of the event loop,
// and that layout asks its own parent's in the pass after: one pass per
// level, and the window would be painted in between, once per level. Redone
// here, deepest first, every level is in place before the one paint.
void settleLayouts(QWidget *view)
{
    // Each widget comes before its descendants in this list; backwards, every
    // layout is redone after the layouts inside it.
    const QList<QWidget *> inside = view->findChildren<QWidget *>();
    for (auto it = inside.crbegin(); it != inside.crend(); ++it) {
        QWidget *widget = *it;
        if (QLayout *layout = widget->layout(); layout && widget->isVisible())
            layout->activate();
    }
    // The view itself, and every level above it up to its window.
    for (QWidget *widget = view; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        if (QLayout *layout = widget->layout(); layout && widget->isVisible())
            layout->activate();
    }
}

} // namespace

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
    if (isVisible())
        settleLayouts(this);
    Q_EMIT refreshed();
}

void LiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refreshNow();
}

} // namespace korvane
