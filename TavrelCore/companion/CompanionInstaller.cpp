/*
 * Writes, refreshes and removes the native messaging manifest that lets Chromium-based browsers
 * talk to the companion host, and places the file that asks Chrome to install the extension. The
 * manifest functions walk one fixed browser table and build each path the same way below a support
 * directory, so what is installed can be found again for refresh and removal. A failure in one
 * browser skips that browser only, and the returned names tell where the work succeeded. File
 * contents go through AtomicFile, whose writeFile returns an error text that is empty on success.
 */
#include "TavrelCore/companion/CompanionInstaller.h"

#include "TavrelCore/companion/CompanionWire.h"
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

// Install, refresh and uninstall all have to agree on this path. For Chromium it is the support
// directory, then chromium, the hosts folder and the manifest file name.
QString manifestPath(const QString &supportDirectory, const Browser &browser)
{
    return join(join(join(supportDirectory, browser.folder), QLatin1String(hostsFolderName)),
                QLatin1String(manifestFileName));
}

} // namespace

// Built once on first use and shared by reference. Folders are relative to the support directory
// and may have more than one level, as Brave's does. The table's order is also the order of the
// names the functions return.
const std::vector<Browser> &browsers()
{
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

QString defaultSupportDirectory()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Qt returns an empty string when it can't determine the location; the usual .config folder in
    // the home directory stands in then.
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
                             const QString &supportDirectory)
{
    const QByteArray manifest = manifestData(hostPath, extensionID);
    QStringList written;
    for (const Browser &browser : browsers()) {
        const QString folder = join(supportDirectory, browser.folder);
        // A browser whose folder is missing is not installed: create nothing for it.
        if (!QFileInfo(folder).isDir())
            continue;
        const QString hosts = join(folder, QLatin1String(hostsFolderName));
        // mkpath also succeeds when the folder is already there, so installing again simply
        // rewrites the manifest.
        if (!QDir().mkpath(hosts))
            continue;
        if (!AtomicFile::writeFile(manifestPath(supportDirectory, browser), manifest).isEmpty())
            continue;
        written.append(browser.name);
    }
    return written;
}

// Touches only manifests that already exist, so a browser the user never set up, or has since
// uninstalled from, does not gain one. Use installManifests to add new ones.
QStringList refreshInstalledManifests(const QString &hostPath, const QString &extensionID,
                                      const QString &supportDirectory)
{
    const QByteArray manifest = manifestData(hostPath, extensionID);
    QStringList written;
    for (const Browser &browser : browsers()) {
        const QString path = manifestPath(supportDirectory, browser);
        if (!QFileInfo::exists(path))
            continue;
        if (AtomicFile::writeFile(path, manifest).isEmpty())
            written.append(browser.name);
    }
    return written;
}

QStringList uninstallManifests(const QString &supportDirectory)
{
    QStringList removed;
    for (const Browser &browser : browsers()) {
        // remove fails for a file that isn't there, so only browsers that really had a manifest
        // are reported. The hosts folders stay, since other programs may keep manifests in them.
        if (QFile::remove(manifestPath(supportDirectory, browser)))
            removed.append(browser.name);
    }
    return removed;
}

// Returns the path of the written file, or nothing when any step fails. An existing file for the
// same id is replaced.
std::optional<QString> externalInstallFile(const QString &extensionID,
                                           const QString &supportDirectory)
{
    // The id names the file: it must not reach outside the folder.
    const QString fileName = extensionID + QStringLiteral(".json");
    // Checked before any folder is created, so a rejected id leaves no trace on disk. An id such
    // as ../x would otherwise lead out of the folder.
    if (!AtomicFile::isPlainName(fileName))
        return std::nullopt;
    const QString chrome = join(supportDirectory, QLatin1String(chromeFolder));
    // As with the manifests, a missing Chrome folder means there is no Chrome to install into.
    if (!QFileInfo::exists(chrome))
        return std::nullopt;
    const QString folder = join(chrome, QLatin1String(externalExtensionsFolderName));
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QJsonObject external{
        {QStringLiteral("external_update_url"), QString::fromLatin1(extensionUpdateURL)},
    };
    const QString path = join(folder, fileName);
    if (!AtomicFile::writeFile(path, QJsonDocument(external).toJson(QJsonDocument::Indented))
             .isEmpty())
        return std::nullopt;
    return path;
}

} // namespace korvane::CompanionInstaller
