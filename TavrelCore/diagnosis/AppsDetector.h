#pragma once

#include "TavrelCore/diagnosis/Detector.h"
#include "TavrelCore/diagnosis/FixModel.h"
#include "TavrelCore/diagnosis/Snapshot.h"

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
    // them), Docker, and the system's own apps. Chromium is among the
    // browsers on Linux.
    static constexpr std::array<const char *, 14> skip{
        "com.apple.finder",           "com.google.Chrome",       "com.apple.Safari",
        "com.brave.Browser",          "com.microsoft.edgemac",   "company.thebrowser.Browser",
        "com.todesktop.230313mzl4w4u92", "com.microsoft.VSCode", "com.microsoft.VSCodeInsiders",
        "com.exafunction.windsurf",   "com.docker.docker",       "com.apple.dt.Xcode",
        "com.apple.systempreferences", "org.chromium.Chromium"};
    // Restarted instead of quit: they grow while open and come back as they were.
    static constexpr std::array<const char *, 9> relaunchable{
        "com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.microsoft.teams",
        "com.hnc.Discord",           "notion.id",            "com.spotify.client",
        "net.whatsapp.WhatsApp",     "com.figma.Desktop",    "com.linear"};
    // Left alone while a microphone or camera is in use: a call may be on.
    static constexpr std::array<const char *, 7> communication{
        "com.tinyspeck.slackmacgap", "com.microsoft.teams2", "com.microsoft.teams", "com.hnc.Discord",
        "us.zoom.xos",               "com.apple.FaceTime",   "net.whatsapp.WhatsApp"};

    explicit AppsDetector(QString id = QStringLiteral("apps"), Pack pack = Pack::apps);

    // At most one finding per running app, in the running apps' order.
    QList<Finding> detect(const Snapshot &snapshot) const override;
};

} // namespace korvane
