#pragma once

#include "kit/ThemeColor.h"

#include <QList>
#include <QWidget>

#include <optional>

class QLineSeries;
class QValueAxis;

namespace korvane {

class ChartView;
class KitLabel;

// One machine metric as a small card: its name, the current value in large
// figures, a short trend line of recent readings and a caption; the help
// text explains the metric.
class MetricCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int trendHeight = 24;
    // The trend line's floor, a little under zero so a flat zero line shows.
    static constexpr double floor = -0.05;
    static constexpr qreal lineWidth = 1.5;

    MetricCard(const QString &title, const QString &value, const QString &caption, const QList<double> &values,
               std::optional<ThemeColor> color, double upper, QWidget *parent = nullptr);

    static QString helpText(const QString &title);
    // Shown instead of a trend line with fewer than two values.
    static QString placeholder(const QString &title);
    // Only the pressure card holds each value until the next one.
    static bool stepped(const QString &title);
    // The point size at which `text` fits `width` in `font`, going down in
    // whole points to no less than `smallest`; a long word ("Unavailable")
    // shrinks a little rather than being cut in a narrow card.
    static qreal fittedPointSize(const QFont &font, const QString &text, int width, qreal smallest);

    using QWidget::update;
    // A new reading: the figures and the trend's points change in place.
    void update(const QString &value, const QString &caption, const QList<double> &values,
                std::optional<ThemeColor> color, double upper);

    KitLabel *valueLabel() const { return m_value; }
    ChartView *trend() const { return m_trend; }
    KitLabel *placeholderLabel() const { return m_placeholder; }
    // Whether the trend line shows (else the placeholder does).
    bool showsTrend() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitValue();

    QString m_title;
    KitLabel *m_value = nullptr;
    KitLabel *m_caption = nullptr;
    ChartView *m_trend = nullptr;
    KitLabel *m_placeholder = nullptr;
    QLineSeries *m_series = nullptr;
    QValueAxis *m_x = nullptr;
    QValueAxis *m_y = nullptr;
    ThemeColor m_line;
};

} // namespace korvane
