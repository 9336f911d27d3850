#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace korvane {

// Adobe Creative Cloud's background helpers stay in memory while no Adobe
// app is open. Offers to stop them, with the Creative Cloud menu-bar app when
// it runs, since it would start them again within seconds otherwise; asks
// first unless the helpers have been quiet long enough to be safe.
class CreativeDetector final : public Detector {
public:
    // The helpers need more than this (150 MiB) together to be reported.
    static constexpr uint64_t memoryFloor = 157'286'400;
    // Seconds observed, and seconds since any helper was last active, before
    // the helpers may be stopped without asking.
    static constexpr double quietAfter = 600;
    // At most this CPU (percent of one core) per helper to count as quiet...
    static constexpr double quietCPU = 1.0;
    // ...and writes below this (256 KiB/s).
    static constexpr double quietWriteRate = 262'144;

    // Name beginnings of the Creative Cloud helpers.
    static constexpr std::array<const char *, 8> helpers{
        "CCXProcess",          "CCLibrary",          "AdobeIPCBroker", "Creative Cloud UI Helper",
        "Adobe Desktop Service", "Adobe CEF Helper", "AdobeCRDaemon",  "Adobe Crash Handler"};
    // File sync and installers: never counted or stopped.
    static constexpr std::array<const char *, 5> kept{"CoreSync", "Core Sync", "HDHelper", "Adobe Installer",
                                                      "AdobeGCClient"};
    // Names of Adobe's installers and updaters at work.
    static constexpr std::array<const char *, 8> installers{
        "Adobe Installer", "Install",          "Setup", "AdobeUpdate", "Adobe Update", "Adobe Application Updater",
        "RemoteUpdateManager", "HDHelper"};

    static inline const QString helperBundleMarker = QStringLiteral("/CCXProcess.app/");
    static inline const QString appSuffix = QStringLiteral("/Creative Cloud.app/Contents/MacOS/Creative Cloud");
    static inline const QString findingID = QStringLiteral("creative.adobe");

    explicit CreativeDetector(QString id = QStringLiteral("creative"), Pack pack = Pack::creative);

    // Empty, or the one "creative.adobe" finding.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;
};

} // namespace korvane
