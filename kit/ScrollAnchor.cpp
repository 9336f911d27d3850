#include "kit/ScrollAnchor.h"

#include <QCursor>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace korvane {

ScrollAnchor::ScrollAnchor(QScrollArea *area) : QObject(area), m_area(area)
{
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        floor();
        if (!m_adjusting)
            pick();
    });
    area->viewport()->installEventFilter(this);
    watchContent();
}

void ScrollAnchor::reset()
{
    floor();
    m_anchor.clear();
    m_active = false;
    // A pointer that has not moved over the window since the page was made
    // (it was on a sheet, or the window opened under it) points at nothing
    // on it: the page opens at its top, whatever comes in above.
    m_pointerMoved = false;
    watchContent();
}

int ScrollAnchor::heldValue(int value, int wasY, int nowY, int maximum)
{
    return std::clamp(value + (nowY - wasY), 0, std::max(maximum, 0));
}

void ScrollAnchor::watchContent()
{
    QWidget *content = m_area->widget();
    if (content == m_content)
        return;
    if (m_content)
        m_content->removeEventFilter(this);
    m_content = content;
    if (m_content)
        m_content->installEventFilter(this);
}

// The content is never shorter than what the view shows now: when a page's
// own work shrinks it for a while (a scan's results cleared before the new
// ones come), the view stays where it is instead of being pulled up to the
// new end. The room left below goes as the user scrolls up.
void ScrollAnchor::floor(bool lowerOnly)
{
    watchContent();
    if (!m_keepsFloor || !m_content)
        return;
    const int value = m_area->verticalScrollBar()->value();
    int floor = value > 0 ? value + m_area->viewport()->height() : 0;
    // A taller window shows more of the end rather than room below it.
    if (lowerOnly)
        floor = std::min(floor, m_content->minimumHeight());
    if (m_content->minimumHeight() != floor)
        m_content->setMinimumHeight(floor);
}

// Real pointer moves reach the window whatever widget lies under them, and
// none reach it while a sheet holds it.
void ScrollAnchor::watchWindow()
{
    QWindow *window = m_area->window()->windowHandle();
    if (!window || window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_window->installEventFilter(this);
}

bool ScrollAnchor::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::MouseMove)
            m_pointerMoved = true;
        return false;
    }
    if (watched == m_content) {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize) {
            // Nothing held yet (the pointer came to rest since): take what
            // is under it now, before this relayout moves it.
            if (!m_active && !m_holdPending)
                pick();
            scheduleHold();
        }
    } else if (watched == m_area->viewport()) {
        // The pointer coming in is the moment a click may follow: hold what
        // is under it from now on.
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
            pick();
        if (event->type() == QEvent::Resize)
            floor(true);
    }
    return false;
}

void ScrollAnchor::scheduleHold()
{
    if (m_holdPending)
        return;
    m_holdPending = true;
    // After the layout has placed the children.
    QTimer::singleShot(0, this, [this] {
        m_holdPending = false;
        hold();
    });
}

int ScrollAnchor::anchorY() const
{
    return m_anchor->mapTo(m_content, QPoint(0, 0)).y() - m_area->verticalScrollBar()->value();
}

void ScrollAnchor::hold()
{
    watchContent();
    if (m_active && m_anchor && m_content && m_content->isAncestorOf(m_anchor) && m_anchor->isVisible()) {
        QScrollBar *bar = m_area->verticalScrollBar();
        const int now = anchorY();
        if (now != m_anchorY) {
            m_adjusting = true;
            bar->setValue(heldValue(bar->value(), m_anchorY, now, bar->maximum()));
            m_adjusting = false;
        }
    }
    pick();
}

void ScrollAnchor::pick()
{
    watchContent();
    m_anchor.clear();
    if (!m_content)
        return;
    QWidget *viewport = m_area->viewport();
    watchWindow();
    // Where the pointer is costs a round trip to the window system: asked
    // only when it may be over the list, not at every reading at rest.
    const bool mayBeInside = m_pointerMoved && viewport->underMouse();
    const QPoint pointer = mayBeInside ? viewport->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool pointerInside = mayBeInside && viewport->rect().contains(pointer);
    m_active = pointerInside || m_area->verticalScrollBar()->value() > 0;
    if (!m_active)
        return;
    // The widget under the pointer, else the first one at the top of the
    // viewport (looking a little lower where the top falls in a gap).
    QList<QPoint> candidates;
    if (pointerInside)
        candidates.append(pointer);
    for (int y = 1; y < std::min(viewport->height(), 240); y += 12)
        candidates.append(QPoint(viewport->width() / 2, y));
    for (const QPoint &at : std::as_const(candidates)) {
        QWidget *found = m_content->childAt(m_content->mapFrom(viewport, at));
        if (found) {
            m_anchor = found;
            m_anchorY = anchorY();
            return;
        }
    }
}

void showKeepingPlace(QWidget *part, bool shown)
{
    if (shown && !part->sizePolicy().retainSizeWhenHidden()) {
        QSizePolicy policy = part->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        part->setSizePolicy(policy);
    }
    part->setVisible(shown);
}

} // namespace korvane
