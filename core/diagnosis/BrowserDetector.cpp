/*
 * Sums the memory of each known browser's processes and ends in one of three ways: no finding, an
 * offer to unload idle tabs, or an offer to set up the companion. Which offer is considered
 * depends on whether the snapshot holds a tab report under the browser's name. A report with too
 * few idle tabs ends the matter and does not fall through to the companion. detect() walks the
 * fixed browser list and finding() decides for one entry, so neither needs state between calls.
 */
#include "core/diagnosis/BrowserDetector.h"

#include "core/sampling/Display.h"

#include <utility>

namespace korvane {

namespace {

// The bundle a browser process belongs to, if its path shows one.
std::optional<QString> bundleOf(const QString &path, const QString &installFolder)
{
    // Cutting at the first ".app/" yields the outermost bundle:
    // "/Applications/A.app/Contents/B.app/Contents/MacOS/B" gives "/Applications/A.app", so nested
    // helpers resolve to the browser itself.
    if (const qsizetype at = path.indexOf(QLatin1String(".app/")); at >= 0)
        return path.left(at) + QLatin1String(".app");
    if (path.endsWith(QLatin1String(".app")))
        return path;
    // Install folders are listed with a trailing slash, which is dropped here:
    // "/opt/google/chrome/" becomes "/opt/google/chrome".
    if (!installFolder.isEmpty() && path.startsWith(installFolder))
        return installFolder.chopped(1);
    return std::nullopt;
}

} // namespace

const QList<BrowserDetector::Browser> &BrowserDetector::browsers()
{
    // Built on the first call, which C++ makes thread-safe, and constant afterwards, so callers
    // may keep the reference.
    static const QList<Browser> list{
        {QStringLiteral("Chrome"), QStringLiteral("/Google Chrome.app/"), QStringLiteral("/opt/google/chrome/")},
        {QStringLiteral("Edge"), QStringLiteral("/Microsoft Edge.app/"), QStringLiteral("/opt/microsoft/msedge/")},
        {QStringLiteral("Brave"), QStringLiteral("/Brave Browser.app/"), QStringLiteral("/opt/brave.com/brave/")},
        {QStringLiteral("Chromium"), QString(), QStringLiteral("/usr/lib/chromium/")},
    };
    return list;
}

bool BrowserDetector::Browser::owns(const QString &path) const
{
    // The empty checks are needed because every string contains and starts with the empty string.
    // Without them Chromium, which has no bundle marker, would own every process.
    return (!bundleMarker.isEmpty() && path.contains(bundleMarker))
        || (!installFolder.isEmpty() && path.startsWith(installFolder));
}

BrowserDetector::BrowserDetector(QString id, Pack pack) : Detector(std::move(id), pack) {}

QList<Finding> BrowserDetector::detect(const Snapshot &snapshot) const
{
    QList<Finding> findings;
    for (const Browser &browser : browsers()) {
        if (auto found = finding(browser, snapshot))
            findings.append(std::move(*found));
    }
    return findings;
}

std::optional<Finding> BrowserDetector::finding(const Browser &browser, const Snapshot &snapshot) const
{
    // Only this user's browser: another user's is not this user's to free.
    QList<ProcessRecord> procs;
    for (const ProcessRecord &process : snapshot.processes) {
        if (process.uid == snapshot.uid && browser.owns(process.path))
            procs.append(process);
    }
    const uint64_t total = Snapshot::footprint(procs);
    if (total <= memoryFloor)
        return std::nullopt;

    std::optional<QString> bundle;
    // The first process whose path shows a bundle settles it. Both fixes are measured against that
    // bundle, so without one there is no offer.
    for (qsizetype i = 0; i < procs.size() && !bundle; ++i)
        bundle = bundleOf(procs[i].path, browser.installFolder);
    if (!bundle)
        return std::nullopt;

    const Sidecars &sidecars = snapshot.sidecars;
    const auto reported = sidecars.browserTabs.constFind(browser.name);
    // A report that is present but lists no tabs also takes this branch, and ends without a
    // finding.
    if (reported != sidecars.browserTabs.constEnd()) {
        QList<int64_t> idle;
        qsizetype live = 0;
        for (const TabInfo &tab : *reported) {
            // Active, pinned and playing tabs count as live although they can't be idle, since the
            // memory is shared out over them too.
            if (!tab.discarded)
                ++live;
            // A tab without a last access time is kept, which also makes the dereference below
            // valid.
            if (tab.active || tab.pinned || tab.audible || tab.discarded || tab.isProtected || !tab.lastAccessed)
                continue;
            if (double(tab.lastAccessed->msecsTo(snapshot.now)) / 1000.0 > idleThreshold)
                idle.append(tab.id);
        }
        // Each idle tab was counted as live as well, so the idle share can't exceed the whole, and
        // the division below never has a zero divisor.
        if (idle.size() < minimumIdleTabs || live == 0)
            return std::nullopt;

        // The browser's memory shared out evenly over its live tabs.
        const uint64_t estimate = uint64_t(double(total) * double(idle.size()) / double(live) * discount);

        Finding finding;
        finding.id = QStringLiteral("browser.") + browser.name + QStringLiteral(".idle");
        finding.detectorID = QStringLiteral("browser.discard");
        finding.pack = pack();
        finding.title = QString::number(idle.size()) + QLatin1Char(' ') + browser.name
            + QStringLiteral(" tabs you haven't looked at in 30+ minutes");
        finding.explanation = QStringLiteral("Unloaded tabs stay in place and reload when you click them. Pinned, "
                                             "playing and unsaved-form tabs are kept.");
        finding.appName = browser.name;
        finding.estimate = Estimate{estimate, Confidence::upTo};
        finding.fix = Fix{QStringLiteral("Unload idle tabs"),
                          QStringLiteral("Tabs stay open and reload when you click them."),
                          std::nullopt,
                          FixAction::BrowserDiscard{browser.name, idle},
                          MeasureScope::Bundle{*bundle},
                          false};
        // With 4 GiB over 10 live tabs, 5 of them idle, the estimate is 4 × 5 / 10 × 0.8 = 1.6
        // GiB, which is above the limit and so important.
        finding.severity = estimate > importantAbove ? Severity::important : Severity::suggest;
        finding.needsConfirmation = false;
        return finding;
    }

    if (!sidecars.companionInstallable)
        return std::nullopt;
    Finding finding;
    finding.id = QStringLiteral("browser.") + browser.name + QStringLiteral(".companion");
    finding.detectorID = QStringLiteral("browser.companion");
    finding.pack = pack();
    finding.title = browser.name + QStringLiteral(" is holding ") + Display::bytes(total) + QStringLiteral(" across ")
        + Display::count(procs.size(), QStringLiteral("process"), QStringLiteral("processes"));
    finding.explanation = QStringLiteral("Most of this is tabs in the background. The free Korvane Companion extension "
                                         "lets Korvane unload the ones you aren't using.");
    finding.appName = browser.name;
    // There is no tab data on this path, so the estimate is a flat third of the total: 3 GiB gives
    // 1 GiB.
    finding.estimate = Estimate{total / 3, Confidence::possible};
    finding.fix = Fix{QStringLiteral("Set up ") + browser.name + QStringLiteral(" Companion"),
                      QStringLiteral("Adds a small extension so idle tabs can be unloaded safely."),
                      std::nullopt,
                      FixAction::InstallCompanion{browser.name},
                      MeasureScope::Bundle{*bundle},
                      false};
    finding.severity = Severity::info;
    finding.needsConfirmation = false;
    return finding;
}

} // namespace korvane
