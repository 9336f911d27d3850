#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"

#include <QWidget>
#include <QList>

#include <optional>

namespace korvane {

// "Free memory now": everything that can be freed at once, marked safe or
// needing the user's OK, and one button that frees the safe ones one at a
// time. Rows and the button close the sheet before they hand on their work.
class RescueSheet : public QWidget {
    Q_OBJECT

public:
    static constexpr int width = 560;
    static constexpr int padding = 24;

    struct State {
        QList<Finding> rescuable;
        std::optional<MemoryForecast> forecast;
        qint64 scans = 0;
        bool fixing = false;
    };

    explicit RescueSheet(const State &state, QWidget *parent = nullptr);

    static QList<Finding> safeNow(const QList<Finding> &rescuable);
    // Only while a freeze threatens.
    static std::optional<QString> forecastLine(const std::optional<MemoryForecast> &forecast);
    // The main button's title; absent when fewer than two safe findings.
    static std::optional<QString> freeAllTitle(const QList<Finding> &rescuable);
    static QString rowStatus(const Finding &finding);

Q_SIGNALS:
    // "Close" (the presenting sheet maps Escape to the same).
    void closeRequested();
    void reviewRequested(const korvane::Finding &finding);
    void fixAllSafeRequested(const QList<korvane::Finding> &findings);
};

} // namespace korvane
