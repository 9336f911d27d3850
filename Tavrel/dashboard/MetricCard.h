#pragma once

#include "Tavrel/kit/ThemeColor.h"

#include <QList>
#include <QWidget>

#include <optional>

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

    KitLabel *valueLabel() const { return m_value; }
    // Null while the placeholder shows.
    ChartView *trend() const { return m_trend; }
    KitLabel *placeholderLabel() const { return m_placeholder; }

private:
    KitLabel *m_value = nullptr;
    ChartView *m_trend = nullptr;
    KitLabel *m_placeholder = nullptr;
};

} // namespace korvane
