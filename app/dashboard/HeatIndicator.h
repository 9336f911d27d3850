#pragma once

#include "core/stability/Heat.h"

#include <QWidget>

#include <optional>

namespace korvane {

// The machine's heat level as a figure, with what it means when the system
// is slowing the machine down. Absent heat (no thermal zones to read) shows
// as unavailable.
class HeatIndicator : public QWidget {
    Q_OBJECT

public:
    explicit HeatIndicator(std::optional<Heat> heat, QWidget *parent = nullptr);

    using QWidget::update;
    // A new reading, shown in place.
    void update(std::optional<Heat> heat);

    static QString word(std::optional<Heat> heat);
    static QString accessibleText(std::optional<Heat> heat);
    static QString helpText();

private:
    class Metric *m_metric;
    class KitLabel *m_consequence;
};

} // namespace korvane
