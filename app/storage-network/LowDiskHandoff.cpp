/*
 * Decides when the disk-cleaning offer appears, what it says and where a press leads. The card and
 * the small button share these functions, and the stored hidden-until moment picks which of the
 * two may show. Free space becomes a figure through need(), which both the card's text and the
 * scan link use, so they name the same amount.
 */
#include "app/storage-network/LowDiskHandoff.h"

#include "core/companion/StoreLinks.h"
#include "core/sampling/Display.h"
#include "platform/SettingsStore.h"

#include <QDesktopServices>
#include <QStandardPaths>

#include <algorithm>

namespace korvane::TidewellHandoff {

namespace {

constexpr uint64_t gibibyte = 1073741824;

std::optional<QString> findDesktopEntry()
{
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation,
                                                 bundleIdentifier + QStringLiteral(".desktop"));
    if (entry.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace

Desktop completed(Desktop desktop)
{
    // Fills only the members left empty, so a caller can replace one function and keep the other
    // real. Completing a complete value changes nothing.
    if (!desktop.installed)
        desktop.installed = findDesktopEntry;
    if (!desktop.openUrl)
        desktop.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return desktop;
}

std::optional<QString> installedURL(const Desktop &desktop)
{
    return completed(desktop).installed();
}

// Works toward 50 GiB free, dropping the fraction of what is there: 12.7 GiB free gives 50 - 12 =
// 38. Just under 40 GiB gives 11, and from 40 GiB on it stays 10. An unknown amount asks for the
// full 50.
int need(std::optional<uint64_t> freeDisk)
{
    if (!freeDisk)
        return unknownNeed;
    if (*freeDisk < ampleFree)
        return unknownNeed - int(*freeDisk / gibibyte);
    return smallestNeed;
}

void open(std::optional<uint64_t> freeDisk, const QString &context, const Desktop &given)
{
    const Desktop desktop = completed(given);
    if (!desktop.installed()) {
        // Without a store link nothing is opened.
        if (const std::optional<QUrl> store = StoreLinks::tidewell(context, StoreLinks::tidewellListed))
            desktop.openUrl(*store);
        return;
    }
    // The app registers its scheme with the desktop, so the opener hands the
    // link to it. Whether it opened is not reported.
    desktop.openUrl(QUrl(scanLink + QString::number(need(freeDisk))));
}

bool lowDisk(const std::optional<MemoryForecast> &forecast, const QList<StabilityIssue> &issues)
{
    if (forecast && forecast->diskLimitsSwap)
        return true;
    return std::any_of(issues.cbegin(), issues.cend(),
                       [](const StabilityIssue &issue) { return issue.kind == StabilityKind::lowDisk; });
}

int countedRestarts(const StabilityLog &log, const QDateTime &now)
{
    const QList<UnexpectedRestart> recent = log.restartsWithin(hideSeconds, now);
    return int(std::count_if(recent.cbegin(), recent.cend(), [](const UnexpectedRestart &restart) {
        // A restart with no last reading, or one without a free-space figure, is not counted.
        return restart.last && restart.last->freeDisk && *restart.last->freeDisk < restartFloor;
    }));
}

bool cardShown(bool low, double hiddenUntil, const QDateTime &now)
{
    // Strictly later here, while buttonShown() includes the moment itself: at exactly hiddenUntil
    // the button shows and the card does not.
    return low && double(now.toMSecsSinceEpoch()) / 1000.0 > hiddenUntil;
}

bool buttonShown(double hiddenUntil, const QDateTime &now)
{
    return hiddenUntil >= double(now.toMSecsSinceEpoch()) / 1000.0;
}

QString detailText(std::optional<uint64_t> freeDisk, int restarts)
{
    QString text = QStringLiteral("Only ") + Display::diskBytes(freeDisk)
        + QStringLiteral(" is free, so memory runs out sooner");
    if (restarts >= 1)
        text += QStringLiteral(". Your disk was this full before ") + QString::number(restarts)
            + QStringLiteral(" of your recent restarts");
    // The floor of 0 comes before the cast, since a negative int would turn into a huge unsigned
    // number.
    return text + QStringLiteral(". Free about ") + Display::bytes(uint64_t(std::max(need(freeDisk), 0)) * gibibyte)
        + QStringLiteral(".");
}

double hiddenUntil(const SettingsStore &defaults)
{
    if (const std::optional<double> value = defaults.doubleValue(hiddenUntilKey))
        return *value;
    // A whole number of seconds is the same moment.
    if (const auto whole = defaults.integerValue(hiddenUntilKey))
        return double(*whole);
    return 0;
}

} // namespace korvane::TidewellHandoff
