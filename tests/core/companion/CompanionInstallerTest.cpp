/*
 * Checks which browser folders get the native messaging manifest and the external extension file,
 * and what these contain. A browser counts as installed when its folder exists, so the tests set
 * one up by creating the folder in a temporary home. Install, refresh and uninstall return the
 * names of the browsers they handled, and the tests compare that list as well as the files on
 * disk. The sandboxed browsers are covered only when the home folder is passed in too.
 */
#include "core/companion/CompanionInstaller.h"
#include "core/companion/CompanionWire.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The tests put no file here; the path matters only as text inside the manifest.
const QString bridgePath = QStringLiteral("/opt/Korvane/KorvaneBridge");
// Differs from the first path so that a rewritten manifest can be told from an untouched one.
const QString movedBridgePath = QStringLiteral("/home/u/Apps/Korvane/KorvaneBridge");
const QString extensionID = QString::fromLatin1(CompanionWire::chromeExtensionID);

// Compared byte for byte, so key order and indentation count too. The extension's origin is
// spelled out instead of being built from the constant, so a changed id makes the tests fail. The
// path is inserted without JSON escaping, which fits only paths that need none.
QByteArray expectedManifest(const QString &path)
{
    return QByteArrayLiteral("{\n"
                             "    \"allowed_origins\": [\n"
                             "        \"chrome-extension://lobmakfcjhgdnpieaepgnbcdkjohlmif/\"\n"
                             "    ],\n"
                             "    \"description\": \"Korvane Companion bridge\",\n"
                             "    \"name\": \"com.korvane.bridge\",\n"
                             "    \"path\": \"")
        + path.toUtf8()
        + QByteArrayLiteral("\",\n"
                            "    \"type\": \"stdio\"\n"
                            "}\n");
}

// A temporary home whose ~/.config holds the given browser folders.
class CompanionInstallerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Not created up front: it comes into being with the first makeFolder(), which makes missing
    // parents as well.
    QString support() const { return home.filePath(QStringLiteral(".config")); }
    QString at(const QString &relative) const { return support() + QLatin1Char('/') + relative; }
    QString manifestIn(const QString &browserFolder) const
    {
        return at(browserFolder + QStringLiteral("/NativeMessagingHosts/com.korvane.bridge.json"));
    }
    void makeFolder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(at(relative))); }

    QTemporaryDir home;
};

} // namespace

TEST_F(CompanionInstallerTest, InstallsOnlyIntoBrowsersPresentAndUninstallsAgain)
{
    makeFolder(QStringLiteral("google-chrome"));
    makeFolder(QStringLiteral("BraveSoftware/Brave-Browser"));
    // A plain file where a browser folder would be is not a browser.
    test::writeRaw(at(QStringLiteral("chromium")), "not a folder");

    // Chrome comes before Brave although the folders sort the other way round on disk: the names
    // follow the installer's own order.
    const QStringList installed = {QStringLiteral("Chrome"), QStringLiteral("Brave")};
    EXPECT_EQ(CompanionInstaller::installManifests(bridgePath, extensionID, support()), installed);
    // Installing again leaves the same single manifest per browser.
    EXPECT_EQ(CompanionInstaller::installManifests(bridgePath, extensionID, support()), installed);

    for (const QString &folder : {QStringLiteral("google-chrome"),
                                  QStringLiteral("BraveSoftware/Brave-Browser")}) {
        EXPECT_EQ(test::readAll(manifestIn(folder)), expectedManifest(bridgePath)) << folder.toStdString();
        // Lists the whole folder, so a temporary file left over from writing would be noticed as
        // well.
        EXPECT_EQ(QDir(at(folder + QStringLiteral("/NativeMessagingHosts")))
                      .entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{QStringLiteral("com.korvane.bridge.json")});
    }
    // Nothing is created for browsers that are not installed.
    EXPECT_EQ(QDir(support()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{QStringLiteral("BraveSoftware"), QStringLiteral("chromium"),
                           QStringLiteral("google-chrome")}));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("chromium"))).isFile());

    // Uninstalling names the browsers whose manifest was removed, so a second run below returns
    // nothing. The NativeMessagingHosts folder itself stays.
    EXPECT_EQ(CompanionInstaller::uninstallManifests(support()), installed);
    EXPECT_FALSE(QFileInfo::exists(manifestIn(QStringLiteral("google-chrome"))));
    EXPECT_FALSE(QFileInfo::exists(manifestIn(QStringLiteral("BraveSoftware/Brave-Browser"))));
    EXPECT_TRUE(QFileInfo(at(QStringLiteral("google-chrome/NativeMessagingHosts"))).isDir());
    EXPECT_TRUE(CompanionInstaller::uninstallManifests(support()).isEmpty());
}

// Flatpak and Snap browsers keep their folders in their sandbox's place
// under the home folder: installed there when present, removed with the rest.
TEST_F(CompanionInstallerTest, SandboxedBrowsersGetTheManifestToo)
{
    // A native Chromium next to the Snap one: both must be handled and appear under different
    // names.
    makeFolder(QStringLiteral("chromium"));
    const QString flatpakChrome = home.filePath(QStringLiteral(".var/app/com.google.Chrome/config/google-chrome"));
    const QString snapChromium = home.filePath(QStringLiteral("snap/chromium/common/chromium"));
    for (const QString &folder : {flatpakChrome, snapChromium})
        ASSERT_TRUE(QDir().mkpath(folder));
    // The Flatpak's sandbox folder alone, without the browser's own folder in it, is no install.
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".var/app/com.brave.Browser/config"))));

    // Native browsers come first, then Flatpak, then Snap.
    const QStringList installed = {QStringLiteral("Chromium"), QStringLiteral("Chrome (Flatpak)"),
                                   QStringLiteral("Chromium (Snap)")};
    EXPECT_EQ(CompanionInstaller::installManifests(bridgePath, extensionID, support(), home.path()), installed);
    for (const QString &folder : {flatpakChrome, snapChromium})
        EXPECT_EQ(test::readAll(folder + QStringLiteral("/NativeMessagingHosts/com.korvane.bridge.json")),
                  expectedManifest(bridgePath))
            << folder.toStdString();
    // A sandbox without a browser in it must stay as it was, with no browser folder added.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".var/app/com.brave.Browser/config/BraveSoftware"))));
    // Without a home only the native folders are touched.
    EXPECT_EQ(CompanionInstaller::refreshInstalledManifests(movedBridgePath, extensionID, support()),
              QStringList{QStringLiteral("Chromium")});
    // Chromium already got this very path in the call above and is named again, so the list tells
    // which manifests were found, not which ones changed.
    EXPECT_EQ(CompanionInstaller::refreshInstalledManifests(movedBridgePath, extensionID, support(), home.path()),
              installed);
    EXPECT_EQ(CompanionInstaller::uninstallManifests(support(), home.path()), installed);
    EXPECT_TRUE(CompanionInstaller::uninstallManifests(support(), home.path()).isEmpty());
}

TEST_F(CompanionInstallerTest, EveryBrowserFolderOfTheTableIsUsedInOrder)
{
    // Stands in the same order as the names expected below, so each folder pairs with one name:
    // google-chrome-unstable, for instance, is reported as Chrome Canary.
    const QStringList folders = {
        QStringLiteral("google-chrome"),  QStringLiteral("google-chrome-beta"),
        QStringLiteral("google-chrome-unstable"), QStringLiteral("chromium"),
        QStringLiteral("BraveSoftware/Brave-Browser"), QStringLiteral("microsoft-edge"),
    };
    for (const QString &folder : folders)
        makeFolder(folder);

    EXPECT_EQ(CompanionInstaller::installManifests(bridgePath, extensionID, support()),
              (QStringList{QStringLiteral("Chrome"), QStringLiteral("Chrome Beta"),
                           QStringLiteral("Chrome Canary"), QStringLiteral("Chromium"),
                           QStringLiteral("Brave"), QStringLiteral("Edge")}));
    for (const QString &folder : folders)
        EXPECT_EQ(test::readAll(manifestIn(folder)), expectedManifest(bridgePath)) << folder.toStdString();
}

TEST_F(CompanionInstallerTest, RefreshRewritesExistingManifestsAndNeverInstalls)
{
    makeFolder(QStringLiteral("google-chrome"));
    makeFolder(QStringLiteral("chromium"));
    // Two manifests must exist before the refresh, or the checks below would prove nothing.
    ASSERT_EQ(CompanionInstaller::installManifests(bridgePath, extensionID, support()).size(), 2);
    // A browser installed after the set-up gets no manifest from a refresh.
    makeFolder(QStringLiteral("microsoft-edge"));

    // Refreshing goes by the manifest and not by the browser's folder: Edge has the folder but no
    // manifest, so it is neither named nor given a NativeMessagingHosts folder.
    EXPECT_EQ(CompanionInstaller::refreshInstalledManifests(movedBridgePath, extensionID, support()),
              (QStringList{QStringLiteral("Chrome"), QStringLiteral("Chromium")}));
    EXPECT_EQ(test::readAll(manifestIn(QStringLiteral("google-chrome"))),
              expectedManifest(movedBridgePath));
    EXPECT_EQ(test::readAll(manifestIn(QStringLiteral("chromium"))), expectedManifest(movedBridgePath));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("microsoft-edge/NativeMessagingHosts"))));

    // With no browser folder at all the refresh simply finds nothing.
    QTemporaryDir empty;
    EXPECT_TRUE(CompanionInstaller::refreshInstalledManifests(bridgePath, extensionID, empty.path())
                    .isEmpty());
}

TEST_F(CompanionInstallerTest, ExternalExtensionFileGoesOnlyIntoChrome)
{
    // Neither of these two channels stands in for Chrome itself: nothing is written, and the
    // missing google-chrome folder is not created.
    makeFolder(QStringLiteral("google-chrome-beta"));
    makeFolder(QStringLiteral("google-chrome-unstable"));
    EXPECT_FALSE(CompanionInstaller::externalInstallFile(extensionID, support()).has_value());
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("google-chrome"))));

    // From here on the Chrome folder exists, so the refusal at the end of the test can only be due
    // to the id.
    makeFolder(QStringLiteral("google-chrome"));
    const auto written = CompanionInstaller::externalInstallFile(extensionID, support());
    ASSERT_TRUE(written.has_value());
    // The extension id becomes the file name, which is why its form matters for where the file
    // lands.
    EXPECT_EQ(*written,
              at(QStringLiteral("google-chrome/External Extensions/lobmakfcjhgdnpieaepgnbcdkjohlmif.json")));
    EXPECT_EQ(test::readAll(*written),
              QByteArrayLiteral("{\n    \"external_update_url\": "
                                "\"https://clients2.google.com/service/update2/crx\"\n}\n"));
    for (const QString &other : {QStringLiteral("google-chrome-beta"), QStringLiteral("google-chrome-unstable")})
        EXPECT_TRUE(QDir(at(other)).isEmpty()) << other.toStdString();

    // An id that would name a path outside the folder writes nothing.
    EXPECT_FALSE(CompanionInstaller::externalInstallFile(QStringLiteral("../escape"), support()));
}
