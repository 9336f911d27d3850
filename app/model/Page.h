#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// The pages of the main window, in sidebar order. A page travels in links and
// notifications by its raw value, which is why that value never changes even
// where the title people read does.
enum class Page {
    overview,
    agents,
    autopilot,
    investigation,
    disk,
    ports,
    metrics,
    workloads,
    focus,
    timeline,
    alerts,
    recover,
    settings,
};

// The page's identifier ("Your Mac", "Agents", ...).
QString rawValue(Page page);
// The title the sidebar shows; the raw value except for `overview`.
QString title(Page page);
// A symbol name for the icon registry.
QString icon(Page page);
// Only an exact, case-sensitive raw value names a page.
std::optional<Page> pageFromRawValue(const QString &raw);
const QList<Page> &allPages();

} // namespace korvane
