#pragma once

#include <QChartView>
#include <QLocale>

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

    // A time axis with about five labels and no grid line or tick. Its
    // labels show seconds while its range is too short to tell them apart
    // by the minute (the first readings after a start).
    static QDateTimeAxis *timeAxis();
    // The labels' format for a range of `spanMs` shown with `ticks` labels.
    static QString timeFormat(qint64 spanMs, int ticks, const QLocale &locale = QLocale());
    // The axis's labels in the caption font and the secondary colour.
    static void styleLabels(QAbstractAxis *axis, const QPalette &palette);

protected:
    void changeEvent(QEvent *event) override;

private:
    Style m_style;
};

} // namespace korvane
