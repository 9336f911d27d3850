#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace korvane {

// Ordinary applications sitting in the background with much memory. Offers
// to quit them, or to restart the ones known to grow the longer they run.
class AppsDetector final : public Detector {
public:
    // A relaunchable app is reported from this much (1 GiB)...
    static constexpr uint64_t relaunchFloor = 1'073'741'824;
    // ...any other from this much (1.5 GiB).
    static constexpr uint64_t quitFloor = 1'610'612'736;
    // Above this (2 GiB) the finding is important.
    static constexpr uint64_t importantAbove = 2'147'483'648;
    // Grown by more than this (200 MiB) over the last minutes: still growing.
    static constexpr int64_t growingAbove = 209'715'200;

    // Never reported: browsers and editors (their own detectors look after
    // them), Docker, and the desktop's own file managers and settings, by
    // their desktop ids.
    static constexpr std::array<const char *, 18> skip{
        "com.google.Chrome",          "com.brave.Browser",       "com.microsoft.edgemac",
        "org.chromium.Chromium",      "com.todesktop.230313mzl4w4u92", "com.microsoft.VSCode",
        "com.microsoft.VSCodeInsiders", "com.exafunction.windsurf", "com.docker.docker",
        "org.gnome.Nautilus",         "org.kde.dolphin",         "nemo",
        "thunar",                     "caja",                    "pcmanfm",
        "org.gnome.Settings",         "systemsettings",          "xfce-settings-manager"};
    // Restarted instead of quit: they grow while open and come back as they
    // were. The apps of this kind that ship a Linux build, by the ids their
    // desktop entries map to.
    static constexpr std::array<const char *, 3> relaunchable{
        "com.tinyspeck.slackmacgap", "com.hnc.Discord", "com.spotify.client"};
    // Left alone while a microphone or camera is in use: a call may be on.
    static constexpr std::array<const char *, 3> communication{
        "com.tinyspeck.slackmacgap", "com.hnc.Discord", "us.zoom.xos"};

    explicit AppsDetector(QString id = QStringLiteral("apps"), Pack pack = Pack::apps);

    // At most one finding per running app, in the running apps' order.
    QList<Finding> detect(const Snapshot &snapshot) const override;
};

} // namespace korvane
