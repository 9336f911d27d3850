#pragma once

#include <QApplication>
#include <QWidget>

namespace korvane::test {

// Lays a widget out at a width, at the height it asks for there, and shows
// it offscreen so child geometry is final.
inline void layOut(QWidget *widget, int width)
{
    widget->resize(width, 10);
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    widget->resize(width, height);
    widget->show();
    QApplication::processEvents();
}

// A child's rectangle in its ancestor's coordinates.
inline QRect rectIn(const QWidget *child, const QWidget *ancestor)
{
    return QRect(child->mapTo(ancestor, QPoint(0, 0)), child->size());
}

} // namespace korvane::test

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>

namespace korvane::test {

// A left click at a point of the widget, as the window system delivers it.
inline void click(QWidget *widget, QPoint pos)
{
    const QPointF local(pos);
    const QPointF global(widget->mapToGlobal(pos));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

inline void keyClick(QWidget *widget, int key, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()> &condition, int ms = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Counts a signal's emissions and keeps the last argument.
template <typename T>
struct Recorder {
    int count = 0;
    T last{};
    void operator()(T value)
    {
        ++count;
        last = value;
    }
};

} // namespace korvane::test
