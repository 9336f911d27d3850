#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

namespace korvane {

// A long list of keyed lines that makes widgets only for the lines on screen.
// Every line has a kind, and every line of a kind has the same height, so the
// list knows its whole height and where each line lies from the kinds alone:
// a reading of five thousand lines costs an addition per line, and only the
// few lines in sight are made, filled and laid out. The owner says how a kind
// is made and how a line is filled; a kind without a widget (a divider, an
// inset) is drawn by the owner's painter under the widgets.
//
// A line that stays in sight keeps its widget from reading to reading, so
// hover, a pressed button and focus survive; the focused line keeps its
// widget when it scrolls out of sight, and Tab and Shift+Tab walk on through
// lines not yet made, scrolling them into view.
class VirtualRows : public QWidget {
    Q_OBJECT

public:
    struct Line {
        // What the line stands for; lines of widget-less kinds need none.
        QString key;
        int kind = 0;
        // The owner's indexes of what the line shows (an item, a part of it).
        int item = -1;
        int sub = -1;
        friend bool operator==(const Line &, const Line &) = default;
    };

    struct Kind {
        // Makes an empty widget for a line of this kind; none for a kind
        // that is only drawn.
        std::function<QWidget *()> make;
        // The height of a drawn kind; a made kind is as high as its widget's
        // size hint (measured once, again when fonts or style change).
        int height = 0;
    };

    // Fills a line's widget for the current lines (a new widget or a kept one).
    using Fill = std::function<void(QWidget *widget, const Line &line)>;
    // Draws under a line: its background, or the whole of a drawn kind.
    using Paint = std::function<void(QPainter &painter, const QRect &rect, const Line &line)>;

    explicit VirtualRows(QWidget *parent = nullptr);
    ~VirtualRows() override;

    // Kinds are numbered from 0 in the order they are added.
    int addKind(Kind kind);
    void setFill(Fill fill) { m_fill = std::move(fill); }
    void setPaint(Paint paint) { m_paint = std::move(paint); }

    // The lines for this reading: heights are added up, and the lines in
    // sight get their widgets (kept by key, made, filled).
    void setLines(QList<Line> lines);
    const QList<Line> &lines() const { return m_lines; }

    // The widget of the line with `key` while it has one (it is in sight or
    // focused), else null.
    QWidget *widget(const QString &key) const;
    // Where the line with `key` lies, in the list's coordinates (invalid when none).
    QRect lineRect(const QString &key) const;
    // Scrolls the page so the line with `key` is in sight, and makes its widget.
    QWidget *reveal(const QString &key);
    // How many lines have a widget now (tests read it).
    int madeCount() const { return int(m_made.size()); }
    // The index of the line at `y` in the list's coordinates (the last one
    // below the end), and of the line whose widget holds `widget` (-1 for none).
    int lineAt(int y) const;
    int lineOf(const QWidget *widget) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    int kindHeight(int kind) const;
    void measure();
    void relayout();
    // The part of the list the window shows, clipped by every scrolling
    // ancestor, in the list's coordinates.
    QRect seenRect() const;
    void place();
    void watchScrolling();
    void retire(QWidget *widget);
    void order(const QList<QWidget *> &shown);
    void scrollTo(int index);

    QList<Kind> m_kinds;
    mutable QList<int> m_heights; // per kind; -1 until measured
    QSize m_minimum;
    Fill m_fill;
    Paint m_paint;
    QList<Line> m_lines;
    QList<int> m_tops; // per line, plus the total at the end
    QHash<QString, int> m_index; // key -> line
    QHash<QString, QPointer<QWidget>> m_made;
    QSet<QString> m_fresh; // keys filled since the lines were last set
    QList<QPointer<QWidget>> m_tabOrder;
    QList<QPointer<QObject>> m_watched;
    bool m_placing = false;
};

} // namespace korvane
