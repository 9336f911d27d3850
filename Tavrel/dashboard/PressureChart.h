#pragma once

#include <QWidget>

namespace korvane {

class AppModel;

// Memory pressure over the last 30 minutes as a stepped line over the levels
// Normal, Elevated and Critical; a placeholder until two readings are there.
// Fills the height its page gives it.
class PressureChart : public QWidget {
    Q_OBJECT

public:
    explicit PressureChart(const AppModel &model, QWidget *parent = nullptr);

    // Null while the placeholder shows.
    class ChartView *chartView() const { return m_chart; }

private:
    class ChartView *m_chart = nullptr;
};

} // namespace korvane
