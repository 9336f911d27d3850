#pragma once

#include "kit/ThemeColor.h"
#include "core/alerts/ResourceAlert.h"

#include <QString>

#include <optional>

namespace korvane {

// How the alerts page, its rows and the banner present an alert: plain rules
// a test calls without a display.
namespace AlertPresentation {

// "memorychip", "cpu", "externaldrive".
QString kindSymbol(AlertKind kind);
// "Investigate", "Inspect", "Review disk space".
QString actionTitle(AlertKind kind);
// "xmark.circle" (process exited), "pause.circle" (not confirmed), else "checkmark.circle".
QString endingSymbol(const ResourceAlert &alert);
// "Needs attention" or "Worth a look".
QString badgeText(bool urgent);
ThemeColor badgeColor(bool urgent);

// The status row of the alerts page.
struct Status {
    enum class Button { resume, unmute, mute };
    QString icon;
    ThemeColor iconColor;
    // Absent while alerts are open.
    std::optional<QString> detail;
    Button button;
    bool buttonEnabled;
};
Status status(bool anyOpen, bool anyKindWatched, bool paused, bool muted, bool alertsEnabled);
QString buttonTitle(Status::Button button);

} // namespace AlertPresentation

} // namespace korvane
