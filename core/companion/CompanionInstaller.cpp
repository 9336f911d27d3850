/*
 * Puts the native-messaging manifest into the browsers' folders, keeps it current and takes it out
 * again, and can also write the file that points Chrome at an extension. Installing, refreshing
 * and uninstalling walk the same list from places(), which joins each table's relative folders to
 * its base directory, and differ in what must already exist: the browser's folder for installing,
 * the manifest itself for the other two. A failure skips that browser and the walk goes on, so the
 * returned names are those that succeeded.
 */
#include "core/companion/CompanionInstaller.h"

#include "core/companion/CompanionWire.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace korvane::CompanionInstaller {

namespace {

QString join(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// The one place that builds this path, so that refreshing and uninstalling look exactly where
// installing wrote.
QString manifestPath(const QString &browserFolder)
{
    return join(join(browserFolder, QLatin1String(hostsFolderName)), QLatin1String(manifestFileName));
}

struct Place {
    QString name;
    QString folder; // the browser's own folder, absolute
};

// Every browser folder to look at, natives first, in the tables' order.
QList<Place> places(const QString &supportDirectory, const QString &homeDirectory)
{
    QList<Place> all;
    for (const Browser &browser : browsers())
        all.append({browser.name, join(supportDirectory, browser.folder)});
    // Without a home directory the sandboxed builds are left out altogether; joining to an empty
    // base would give paths from the root, such as "/snap/...".
    if (!homeDirectory.isEmpty())
        for (const Browser &browser : sandboxedBrowsers())
            all.append({browser.name, join(homeDirectory, browser.folder)});
    return all;
}

} // namespace

const std::vector<Browser> &browsers()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid. A
    // folder may have several parts: under "/home/u/.config" Brave becomes
    // "/home/u/.config/BraveSoftware/Brave-Browser".
    static const std::vector<Browser> table{
        {QStringLiteral("Chrome"), QStringLiteral("google-chrome")},
        {QStringLiteral("Chrome Beta"), QStringLiteral("google-chrome-beta")},
        {QStringLiteral("Chrome Canary"), QStringLiteral("google-chrome-unstable")},
        {QStringLiteral("Chromium"), QStringLiteral("chromium")},
        {QStringLiteral("Brave"), QStringLiteral("BraveSoftware/Brave-Browser")},
        {QStringLiteral("Edge"), QStringLiteral("microsoft-edge")},
    };
    return table;
}

const std::vector<Browser> &sandboxedBrowsers()
{
    static const std::vector<Browser> table{
        {QStringLiteral("Chrome (Flatpak)"), QStringLiteral(".var/app/com.google.Chrome/config/google-chrome")},
        {QStringLiteral("Chromium (Flatpak)"), QStringLiteral(".var/app/org.chromium.Chromium/config/chromium")},
        {QStringLiteral("Brave (Flatpak)"),
         QStringLiteral(".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser")},
        {QStringLiteral("Edge (Flatpak)"), QStringLiteral(".var/app/com.microsoft.Edge/config/microsoft-edge")},
        {QStringLiteral("Chromium (Snap)"), QStringLiteral("snap/chromium/common/chromium")},
        {QStringLiteral("Brave (Snap)"), QStringLiteral("snap/brave/current/.config/BraveSoftware/Brave-Browser")},
    };
    return table;
}

QString defaultSupportDirectory()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!config.isEmpty())
        return config;
    return join(QDir::homePath(), QStringLiteral(".config"));
}

QByteArray manifestData(const QString &hostPath, const QString &extensionID)
{
    // QJsonObject keeps its keys sorted and the writer leaves "/" unescaped.
    const QJsonObject manifest{
        {QStringLiteral("name"), QString::fromLatin1(CompanionWire::nativeHostName)},
        {QStringLiteral("description"), QString::fromLatin1(manifestDescription)},
        {QStringLiteral("path"), hostPath},
        {QStringLiteral("type"), QStringLiteral("stdio")},
        {QStringLiteral("allowed_origins"),
         QJsonArray{QStringLiteral("chrome-extension://") + extensionID + QLatin1Char('/')}},
    };
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

QStringList installManifests(const QString &hostPath, const QString &extensionID,
                             const QString &supportDirectory, const QString &homeDirectory)
{
    // Built once, since the content doesn't depend on the browser; every folder gets the same
    // bytes.
    const QByteArray manifest = manifestData(hostPath, extensionID);
    QStringList written;
    for (const Place &browser : places(supportDirectory, homeDirectory)) {
        // A browser whose folder is missing is not installed: create nothing for it.
        if (!QFileInfo(browser.folder).isDir())
            continue;
        const QString hosts = join(browser.folder, QLatin1String(hostsFolderName));
        // Also succeeds when the folder is already there, so installing again simply writes the
        // manifest anew.
        if (!QDir().mkpath(hosts))
            continue;
        // An empty result from writeFile means success; anything else leaves this browser out of
        // the returned names.
        if (!AtomicFile::writeFile(manifestPath(browser.folder), manifest).isEmpty())
            continue;
        written.append(browser.name);
    }
    return written;
}

QStringList refreshInstalledManifests(const QString &hostPath, const QString &extensionID,
                                      const QString &supportDirectory, const QString &homeDirectory)
{
    const QByteArray manifest = manifestData(hostPath, extensionID);
    QStringList written;
    for (const Place &browser : places(supportDirectory, homeDirectory)) {
        const QString path = manifestPath(browser.folder);
        // An existing manifest is the sign that this browser was set up before. One added since
        // then is passed over until installManifests() runs, and no folder is created here.
        if (!QFileInfo::exists(path))
            continue;
        if (AtomicFile::writeFile(path, manifest).isEmpty())
            written.append(browser.name);
    }
    return written;
}

QStringList uninstallManifests(const QString &supportDirectory, const QString &homeDirectory)
{
    QStringList removed;
    for (const Place &browser : places(supportDirectory, homeDirectory)) {
        // Removing a file that isn't there fails too, so the names are those whose manifest was
        // really deleted, and a second run returns an empty list.
        if (QFile::remove(manifestPath(browser.folder)))
            removed.append(browser.name);
    }
    return removed;
}

std::optional<QString> externalInstallFile(const QString &extensionID,
                                           const QString &supportDirectory)
{
    // The id names the file: it must not reach outside the folder.
    const QString fileName = extensionID + QStringLiteral(".json");
    // Checked before any path is built or folder created, so a rejected id leaves the disk
    // untouched.
    if (!AtomicFile::isPlainName(fileName))
        return std::nullopt;
    const QString chrome = join(supportDirectory, QLatin1String(chromeFolder));
    // Chrome's own folder is never created here; only the extensions folder inside it is, once
    // Chrome's is known to exist.
    if (!QFileInfo::exists(chrome))
        return std::nullopt;
    const QString folder = join(chrome, QLatin1String(externalExtensionsFolderName));
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QJsonObject external{
        {QStringLiteral("external_update_url"), QString::fromLatin1(extensionUpdateURL)},
    };
    // For the id "abc" this ends in "google-chrome/External Extensions/abc.json". The id appears
    // only in the file name; the content is the same for every extension.
    const QString path = join(folder, fileName);
    if (!AtomicFile::writeFile(path, QJsonDocument(external).toJson(QJsonDocument::Indented))
             .isEmpty())
        return std::nullopt;
    return path;
}

} // namespace korvane::CompanionInstaller
