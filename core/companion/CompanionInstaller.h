#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace korvane {

// Writes, rewrites and removes the native-messaging host manifest that lets a
// browser start KorvaneBridge for the companion extension. Every function takes
// the folder that holds the browsers' own folders, so tests work on any tree.
// Nothing here reports an error: a browser that could not be handled is simply
// missing from the returned names.
namespace CompanionInstaller {

struct Browser {
    QString name;   // shown to the user
    QString folder; // relative to the support folder
};

// The supported browsers' Linux builds, in the order every list follows. Their
// folders live in the user's configuration folder; a browser without a Linux
// build has no row.
const std::vector<Browser> &browsers();

// "com.korvane.bridge.json", inside each browser's "NativeMessagingHosts".
inline constexpr char manifestFileName[] = "com.korvane.bridge.json";
inline constexpr char hostsFolderName[] = "NativeMessagingHosts";
inline constexpr char manifestDescription[] = "Korvane Companion bridge";

// The browser vendor's public extension-update service, named by the
// external-extension file. Only the path and the member name are fixed by the
// browser; the host may change, so it is kept here in one place.
inline constexpr char extensionUpdateURL[] = "https://clients2.google.com/service/update2/crx";
// The Chrome folder that holds "External Extensions" (the user-data folder).
inline constexpr char chromeFolder[] = "google-chrome";
inline constexpr char externalExtensionsFolderName[] = "External Extensions";

// The same browsers packaged as Flatpak or Snap, whose folders live in the
// sandbox's own place under the home folder (folder relative to it).
const std::vector<Browser> &sandboxedBrowsers();

// $XDG_CONFIG_HOME, else ~/.config: where the browsers keep their folders.
QString defaultSupportDirectory();

// The host manifest: name, description, path (exactly as given), type "stdio"
// and the one allowed origin, pretty-printed with sorted keys.
QByteArray manifestData(const QString &hostPath, const QString &extensionID);

// Writes the manifest into every installed browser (one whose folder exists):
// the native builds under `supportDirectory` and, when `homeDirectory` is
// given, the Flatpak and Snap builds under it.
QStringList installManifests(const QString &hostPath, const QString &extensionID,
                             const QString &supportDirectory, const QString &homeDirectory = QString());
// Rewrites only the manifests that already exist; never installs.
QStringList refreshInstalledManifests(const QString &hostPath, const QString &extensionID,
                                      const QString &supportDirectory, const QString &homeDirectory = QString());
// Removes the manifests; the folders stay.
QStringList uninstallManifests(const QString &supportDirectory, const QString &homeDirectory = QString());

// Writes "<extensionID>.json" pointing Chrome at the extension's update service
// into Chrome's "External Extensions" folder; absent when Chrome's folder is
// missing or anything fails.
std::optional<QString> externalInstallFile(const QString &extensionID,
                                           const QString &supportDirectory);

} // namespace CompanionInstaller
} // namespace korvane
