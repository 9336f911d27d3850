#pragma once

#include <QChartView>

#include <functional>

class QDateTimeAxis;

namespace korvane {

// A chart drawn straight onto its card: no background, frame, legend,
// margins or animation. Colours come from the theme, so `style` runs again
// whenever the palette changes (light or dark, another accent).
class ChartView : public QChartView {
    Q_OBJECT

public:
    using Style = std::function<void(QChart *chart, const QPalette &palette)>;

    explicit ChartView(Style style, QWidget *parent = nullptr);

    // Applies the style to the chart as it stands; call once it holds its series.
    void restyle();

    // A time axis with about five labels in hours and minutes and no grid
    // line or tick; while its range is short it shows fewer labels, so no
    // two of them read the same minute.
    static QDateTimeAxis *timeAxis();
    // How many labels a range of `spanMs` gets, at most `desired`.
    static int timeTickCount(qint64 spanMs, int desired);
    // The axis's labels in the caption font and the secondary colour.
    static void styleLabels(QAbstractAxis *axis, const QPalette &palette);

protected:
    void changeEvent(QEvent *event) override;

private:
    Style m_style;
};

} // namespace korvane
