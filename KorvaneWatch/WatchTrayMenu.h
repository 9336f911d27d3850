#pragma once

#include "KorvaneWatch/PanelState.h"

#include <QList>
#include <QString>

#include <optional>

// What the tray icon shows without its panel: the icon's state and the
// lines of the fallback menu, decided from the watcher's fields alone.
namespace korvane::WatchTrayMenu {

enum class IconColor { plain, orange, red };

struct IconState {
    QString symbol;
    IconColor color = IconColor::plain;
    QString tooltip;

    friend bool operator==(const IconState &, const IconState &) = default;
};

// Memory at risk first, then heat, else the calm waveform.
IconState iconState(const std::optional<MemoryForecast> &forecast, const std::vector<StabilityIssue> &issues);

enum class Action {
    none,
    openApp,
    rescue,
    resumeOne,
    resumeAll,
    holdOne,
    toggleSnooze,
    quit,
};

struct Line {
    bool separator = false;
    QString title;
    Action action = Action::none;
    // The held item's or candidate's id.
    QString data;
    QString tooltip;

    bool enabled() const { return action != Action::none; }
    friend bool operator==(const Line &, const Line &) = default;
};

// The menu's lines, in order. `mutedNow`: the shared mute is active;
// `autopilotArmed`: the application lets the watcher wake it.
QList<Line> lines(const PanelSources &sources, bool mutedNow, bool autopilotArmed);

// Whether two menus hold the same items (the same kinds, actions and
// subjects, in the same order), whatever their words say.
bool sameItems(const QList<Line> &a, const QList<Line> &b);

// "memory ran out" and the like; empty for an unknown cause.
QString restartPhrase(RestartCause cause);
// Whole minutes until `until`, rounded up, at least 1.
qint64 minutesLeft(const QDateTime &until, const QDateTime &now);

inline constexpr double restartLineAge = 172800;

} // namespace korvane::WatchTrayMenu
