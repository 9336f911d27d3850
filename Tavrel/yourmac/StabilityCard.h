#pragma once

#include "TavrelCore/stability/StabilityIssue.h"
#include "TavrelCore/stability/UnexpectedRestart.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace korvane {

// "Stability": what threatens the computer beyond memory use, with advice,
// and behind a disclosure the unexpected restarts of the last 7 days.
class StabilityCard {
public:
    static constexpr double recentSpan = 604'800; // 7 days

    struct Actions {
        // The low-disk hand-off button; null when this build has none.
        std::function<QWidget *()> diskHandoff;
        // The page keeps the history's open state across rebuilds.
        std::function<void(bool)> historyChanged;
    };

    // Null with no issue and no recent restart. `restarts` are the recent
    // ones, as the log returns them.
    static QWidget *make(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts,
                         bool showHistory, Actions actions, QWidget *parent = nullptr);

    static QString symbol(StabilityKind kind);
    static QString historyLabel(qsizetype count);
    static QString restartLine(const UnexpectedRestart &restart);
};

} // namespace korvane
