#pragma once

#include <QChartView>

#include <functional>

class QDateTimeAxis;

namespace korvane {

// A chart drawn straight onto its card: no background, frame, legend,
// margins or animation. Colours come from the theme, so `style` runs again
// whenever the palette changes (light or dark, another accent). The parts
// that stay put from reading to reading (axis labels, grid lines) are drawn
// from pixmaps of their own, made again only when their size, colour, text
// or the screen's pixel ratio changes, so a new line repaints only the line.
// A new reading's changes to the chart are painted with the rest of the
// window in its one repaint, not by the chart's scene on its own first.
class ChartView : public QChartView {
    Q_OBJECT

public:
    using Style = std::function<void(QChart *chart, const QPalette &palette)>;

    explicit ChartView(Style style, QWidget *parent = nullptr);

    // Applies the style to the chart as it stands; call once it holds its series.
    void restyle();

    // A time axis with up to six labels in hours and minutes and no grid
    // line or tick; its range is widened to round minutes (setTimeRange).
    static QDateTimeAxis *timeAxis();
    // How many labels a range of `spanMs` gets, at most `desired`.
    static int timeTickCount(qint64 spanMs, int desired);
    // A time range widened to whole steps of 1, 2, 5, 10, 15 or 30 minutes
    // or whole hours in local time, the smallest step that needs at most
    // `desired` labels, so every label falls on a round minute.
    struct TimeRange {
        qint64 first;
        qint64 last;
        int ticks;
        friend bool operator==(const TimeRange &, const TimeRange &) = default;
    };
    static TimeRange roundTimeRange(qint64 firstMs, qint64 lastMs, int desired, int utcOffsetSeconds);
    // Six labels at most: a two-hour window takes half-hour steps without
    // leaving a third of the chart empty.
    static constexpr int timeLabelsAtMost = 6;
    // Sets the axis to the range, widened to round minutes. An axis already
    // at that widened range is left alone: it is laid out again only when
    // its labels move, not at every reading.
    static void setTimeRange(QDateTimeAxis *axis, const QDateTime &first, const QDateTime &last,
                             int desired = timeLabelsAtMost);
    // The axis's labels in the caption font and the secondary colour.
    static void styleLabels(QAbstractAxis *axis, const QPalette &palette);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
};

} // namespace korvane
