/*
 * Asks Qt on every call and caches nothing; a fixed answer overrides available() but not
 * placedByCompositor().
 */
#include "kit/TrayPresence.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace korvane::TrayPresence {

namespace {
std::optional<bool> fixed;
} // namespace

bool available()
{
    if (fixed)
        return *fixed;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool placedByCompositor()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void setForTests(std::optional<bool> answer)
{
    // An empty optional returns available() to the live query.
    fixed = answer;
}

} // namespace korvane::TrayPresence
