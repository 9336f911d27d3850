#include "kit/LiveView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsItem>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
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

namespace {

// Counts the layout requests and queued calls delivered while it lives.
class Deliveries : public QObject {
public:
    Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
    ~Deliveries() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

} // namespace

void LiveView::refreshNow()
{
    m_pending.settle();
    m_stale = false;
    ++m_refreshes;
    refresh();
    settleChanges();
    Q_EMIT refreshed();
}

void LiveView::settleChanges()
{
    // A changed size hint is laid out one level of nested widgets per pass
    // of the event loop, and a chart's scene hands its changes to the view
    // a pass later still; every pass that moved or changed something would
    // paint on its own. Done here, the reading's changes reach the screen
    // in one paint. Each round takes what the one before it asked for; a
    // round that delivered nothing ends it.
    if (!isVisible())
        return;
    // The queued calls of the charts: their scenes and what lives in them
    // (the chart, its series, axes and their helpers).
    QList<QPointer<QObject>> charts;
    for (QGraphicsView *view : findChildren<QGraphicsView *>()) {
        QGraphicsScene *scene = view->scene();
        if (!view->isVisible() || !scene)
            continue;
        charts.append(scene);
        for (QGraphicsItem *item : scene->items()) {
            QGraphicsObject *object = item->toGraphicsObject();
            if (!object)
                continue;
            charts.append(object);
            for (QObject *child : object->findChildren<QObject *>())
                charts.append(child);
        }
    }
    constexpr int roundsAtMost = 16;
    for (int round = 0; round < roundsAtMost; ++round) {
        Deliveries delivered;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (const QPointer<QObject> &object : std::as_const(charts))
            if (object)
                QCoreApplication::sendPostedEvents(object, QEvent::MetaCall);
        if (delivered.count == 0)
            break;
    }
}

void LiveView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refreshNow();
}

} // namespace korvane
