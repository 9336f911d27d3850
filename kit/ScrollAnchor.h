#pragma once

#include <QObject>
#include <QWindow>
#include <QPointer>

class QScrollArea;
class QWidget;

namespace korvane {

// Keeps what the user is looking at still while content above it changes
// height: a card appearing or going above the viewport, a banner at the top
// of the page. It remembers the widget under the pointer (or at the top of
// the viewport) and, after each relayout of the content, scrolls by however
// far that widget moved. At the top of a page with the pointer elsewhere,
// or not moved over the window since the page was made, nothing is held, so new
// content simply shows and the page opens at its top. The content is kept at
// least as tall as what the view shows, so content going away below never
// pulls the view up (where asked for: setKeepsFloor).
class ScrollAnchor : public QObject {
    Q_OBJECT

public:
    explicit ScrollAnchor(QScrollArea *area);

    // Forgets the anchor: the next content starts where it is put.
    void reset();
    // Keeps the content at least as tall as what the view shows (for content
    // whose layout ends in a stretch, so the room added goes below it).
    void setKeepsFloor(bool keeps) { m_keepsFloor = keeps; }
    // The widget held in place, if any (tests read it).
    QWidget *anchor() const { return m_anchor; }

    // The scroll value that keeps an anchor seen at `wasY` in the viewport
    // there now that it lies at `nowY`; values are clamped to the range.
    static int heldValue(int value, int wasY, int nowY, int maximum);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchContent();
    void floor(bool lowerOnly = false);
    void watchWindow();
    void scheduleHold();
    void hold();
    void pick();
    int anchorY() const;

    QScrollArea *m_area;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_anchor;
    int m_anchorY = 0;
    QPointer<QWindow> m_window;
    bool m_pointerMoved = false;
    bool m_active = false;
    bool m_holdPending = false;
    bool m_adjusting = false;
    bool m_keepsFloor = false;
};

// Shows or hides a part that comes and goes with readings (a note, a line of
// a card). Once shown it keeps its place while hidden, so its going again
// moves nothing below it.
void showKeepingPlace(QWidget *part, bool shown);

} // namespace korvane
