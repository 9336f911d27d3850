#pragma once

#include "kit/ThemeColor.h"
#include "core/alerts/MemoryForecast.h"

#include <QString>

#include <optional>

namespace korvane {

// What the status icon shows for the model's state.
namespace AppTrayIcon {

inline const QString displayName = QStringLiteral("Korvane");

struct Look {
    QString symbol;
    // Absent: drawn in the panel's text colour (the desktop's own look);
    // otherwise the warning colour.
    std::optional<ThemeColor> color;
    QString toolTip;

    bool operator==(const Look &) const = default;
};

Look look(bool paused, const std::optional<MemoryForecast> &forecast, bool alertsVisible, bool alertsMuted,
          const QString &headline);

// The tray icon's name for assistive technologies.
QString accessibleName();

} // namespace AppTrayIcon

} // namespace korvane
