#pragma once

#include "kit/ThemeColor.h"
#include "app/shell/RecoveryHooks.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// The deciding rules of the quick panel, apart from its widgets.
namespace MenuPanelRules {

struct Badge {
    QString text;
    ThemeColor color;

    bool operator==(const Badge &) const = default;
};

// `memoryLabel` is the fix model's word for the machine's memory.
Badge badge(bool paused, const std::optional<MachineDiagnosis> &diagnosis, const QString &memoryLabel);
// Findings with a fix and more than 0 bytes to free, in order.
QList<Finding> fixable(const QList<Finding> &findings);
// The forecast when it warns (warning or critical).
std::optional<MemoryForecast> alarm(const std::optional<MemoryForecast> &forecast);
// What a rescue of all published findings could free.
uint64_t rescueAmount(const QList<Finding> &findings);
// "Fix it" for one, else "Review N fixes".
QString reviewTitle(qsizetype fixableCount);
QString packSymbol(Pack pack);

} // namespace MenuPanelRules

} // namespace korvane
