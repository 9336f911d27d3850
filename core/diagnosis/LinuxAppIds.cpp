#include "core/diagnosis/LinuxAppIds.h"

namespace korvane::LinuxAppIds {

const QHash<QString, QString> &table()
{
    // Desktop ids as the vendors' own Linux packages install them.
    static const QHash<QString, QString> ids{
        // Browsers.
        {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome")},
        {QStringLiteral("chromium"), QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("microsoft-edge"), QStringLiteral("com.microsoft.edgemac")},
        {QStringLiteral("brave-browser"), QStringLiteral("com.brave.Browser")},
        // Editors.
        {QStringLiteral("code"), QStringLiteral("com.microsoft.VSCode")},
        {QStringLiteral("code-insiders"), QStringLiteral("com.microsoft.VSCodeInsiders")},
        {QStringLiteral("cursor"), QStringLiteral("com.todesktop.230313mzl4w4u92")},
        {QStringLiteral("windsurf"), QStringLiteral("com.exafunction.windsurf")},
        // Chat, calls and media: restarted rather than quit, and left alone
        // during a call.
        {QStringLiteral("slack"), QStringLiteral("com.tinyspeck.slackmacgap")},
        {QStringLiteral("discord"), QStringLiteral("com.hnc.Discord")},
        {QStringLiteral("spotify"), QStringLiteral("com.spotify.client")},
        {QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos")},
        // Runs the containers' virtual machine.
        {QStringLiteral("docker-desktop"), QStringLiteral("com.docker.docker")},
    };
    return ids;
}

std::optional<QString> bundleID(const QString &desktopID)
{
    QString id = desktopID;
    if (id.endsWith(QLatin1String(".desktop")))
        id.chop(int(sizeof(".desktop") - 1));
    const auto it = table().constFind(id);
    if (it == table().constEnd())
        return std::nullopt;
    return *it;
}

} // namespace korvane::LinuxAppIds
