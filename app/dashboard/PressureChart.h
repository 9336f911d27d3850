#pragma once

#include <QWidget>

class QLineSeries;
class QDateTimeAxis;

namespace korvane {

class AppModel;

// Memory pressure over the last 30 minutes as a stepped line over the levels
// Normal, Elevated and Critical; a placeholder until two readings are there.
// Fills the height its page gives it.
class PressureChart : public QWidget {
    Q_OBJECT

public:
    explicit PressureChart(const AppModel &model, QWidget *parent = nullptr);

    using QWidget::update;
    // A new reading: the line's points and the time range change in place.
    void update(const AppModel &model);

    // Null while the placeholder shows.
    class ChartView *chartView() const;

private:
    class EmptyState *m_empty = nullptr;
    class ChartView *m_chart = nullptr;
    QLineSeries *m_series = nullptr;
    QList<QLineSeries *> m_marks;
    QDateTimeAxis *m_time = nullptr;
};

} // namespace korvane
