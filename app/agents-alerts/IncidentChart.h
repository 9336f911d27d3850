#pragma once

#include "app/model/Incidents.h"

#include <QWidget>

namespace korvane {

class ChartView;

// The readings around an incident's start: CPU as a line (0 to 100 %) or
// memory pressure as points (Normal, Elevated, Critical), with a dashed rule
// where the incident started.
class IncidentChart : public QWidget {
    Q_OBJECT

public:
    static constexpr int height = 128;

    explicit IncidentChart(const IncidentContext &incident, QWidget *parent = nullptr);

    // The y-axis label of a value: "Normal"/"Elevated"/"Critical" (clamped)
    // for memory, "50%" for CPU.
    static QString axisLabel(OutcomeFocus focus, int value);
    static QString accessibleLabel(OutcomeFocus focus);
    // Where the "Started" caption begins: after the start's rule, or before
    // it where it would run past the chart's edge.
    static qreal startLabelX(qreal ruleX, qreal labelWidth, qreal chartWidth);
    // What the last reading says.
    static QString accessibleValue(const IncidentContext &incident);

    ChartView *view() const { return m_view; }
    // How many readings became marks.
    int marks() const { return m_marks; }

private:
    ChartView *m_view;
    int m_marks = 0;
};

} // namespace korvane
