#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/stability/StabilityIssue.h"
#include "core/stability/StabilityLog.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

class SettingsStore;

// Offers the maker's disk-cleaning app when a full disk limits memory: the
// installed app is opened with a request to scan for the space needed, else
// its store page is opened in the browser. Both go through the desktop's URL
// opener; the installed app is found by its desktop entry, named after its
// bundle identifier.
namespace TidewellHandoff {

inline const QString bundleIdentifier = QStringLiteral("com.tidewell.app");
inline const QString scanLink = QStringLiteral("tidewell://scan?source=korvane&need=");
// "Not now" hides the card this long; also the window of restarts counted.
inline constexpr double hideSeconds = 604800;
// At and above this much free space the need is 10 GB.
inline constexpr uint64_t ampleFree = 42949672960;   // 40 GiB
// A restart counts when less than this was free before it.
inline constexpr uint64_t restartFloor = 32212254720; // 30 GiB
inline constexpr int unknownNeed = 50;
inline constexpr int smallestNeed = 10;
inline const QString cardContent = QStringLiteral("card");
// Where "Not now" is kept, in seconds since 1970.
inline const QString hiddenUntilKey = QStringLiteral("diskHandoffHiddenUntil");

// What the hand-off reaches on the desktop; empty members are the real desktop.
struct Desktop {
    // The installed app's desktop entry, or nothing.
    std::function<std::optional<QString>()> installed;
    // Hands a link to the desktop's URL opener.
    std::function<bool(const QUrl &)> openUrl;
};
Desktop completed(Desktop desktop);

std::optional<QString> installedURL(const Desktop &desktop = {});
// Always true: the store page stands in for a missing app.
inline constexpr bool available = true;
// The space to ask for, in whole gigabytes.
int need(std::optional<uint64_t> freeDisk);
void open(std::optional<uint64_t> freeDisk, const QString &context, const Desktop &desktop = {});

// The card's rules.
bool lowDisk(const std::optional<MemoryForecast> &forecast, const QList<StabilityIssue> &issues);
// Unexpected restarts of the last 7 days that followed a nearly full disk.
int countedRestarts(const StabilityLog &log, const QDateTime &now);
// The card shows after the hidden-until moment, the small button until it:
// never both at once.
bool cardShown(bool low, double hiddenUntil, const QDateTime &now);
bool buttonShown(double hiddenUntil, const QDateTime &now);
QString detailText(std::optional<uint64_t> freeDisk, int restarts);
double hiddenUntil(const SettingsStore &defaults);

} // namespace TidewellHandoff
} // namespace korvane
