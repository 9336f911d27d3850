#pragma once

#include <QList>
#include <QWidget>

namespace korvane {

// Metrics (or other views) side by side, aligned at the top, 16 apart; the
// metrics share the width equally.
class MetricRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int spacing = 16;

    explicit MetricRow(const QList<QWidget *> &content, QWidget *parent = nullptr);
};

} // namespace korvane
