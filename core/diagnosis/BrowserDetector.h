#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Chromium-family browsers holding much memory. With the companion's tab
// report, offers to unload the tabs nobody has looked at for half an hour;
// without one, offers to set the companion up when it can be.
class BrowserDetector final : public Detector {
public:
    // A tab last looked at longer ago than this (seconds) is idle.
    static constexpr double idleThreshold = 1800;
    // A browser needs more than this (1 GiB) to be looked at.
    static constexpr uint64_t memoryFloor = 1'073'741'824;
    // Above this (1 GiB) an unload estimate is important.
    static constexpr uint64_t importantAbove = 1'073'741'824;
    // At least this many idle tabs are worth an offer.
    static constexpr qsizetype minimumIdleTabs = 3;
    // Unloaded tabs do not give back all of their even share.
    static constexpr double discount = 0.8;

    // One browser: its name (the tab reports' key, the fix's browser and the
    // finding's app name) and where its executables live: inside a bundle
    // whose folder a path contains, or below a Linux install folder (with its
    // trailing "/") that is itself the browser's bundle. Either may be empty.
    struct Browser {
        QString name;
        QString bundleMarker;
        QString installFolder;

        bool owns(const QString &path) const;
    };
    // The macOS bundles, and the same browsers as their Linux packages install them.
    static const QList<Browser> &browsers();

    explicit BrowserDetector(QString id = QStringLiteral("browser"), Pack pack = Pack::browser);

    // At most one finding per browser, in the order of `browsers()`.
    QList<Finding> detect(const Snapshot &snapshot) const override;

private:
    std::optional<Finding> finding(const Browser &browser, const Snapshot &snapshot) const;
};

} // namespace korvane
