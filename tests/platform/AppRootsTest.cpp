#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

namespace korvane {
namespace {

using test::fixturePath;

// The user's folder first, as the XDG search order has it.
const AppRoots &fixtureRoots()
{
    static const AppRoots roots({fixturePath(QStringLiteral("approots/user/applications")),
                                 fixturePath(QStringLiteral("approots/system/applications"))});
    return roots;
}

struct OuterCase {
    const char *path;
    const char *root; // nullptr: not inside an application folder
    const char *name;
    bool main;
};

void PrintTo(const OuterCase &c, std::ostream *os)
{
    *os << c.path;
}

class AppRootsOuter : public testing::TestWithParam<OuterCase> {};

TEST_P(AppRootsOuter, findsRootNameAndMainExecutable)
{
    const OuterCase &c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const auto root = fixtureRoots().outer(path);
    EXPECT_EQ(fixtureRoots().contains(path), c.root != nullptr);
    if (!c.root) {
        EXPECT_FALSE(root.has_value()) << root->path.toStdString();
        return;
    }
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->path, QString::fromUtf8(c.root));
    EXPECT_EQ(root->name, QString::fromUtf8(c.name));
    EXPECT_EQ(root->mainExecutable, c.main);
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, AppRootsOuter,
    testing::Values(
        OuterCase{"/Applications/Editor.app/Contents/MacOS/Editor", "/Applications/Editor.app", "Editor", true},
        // The first ".app/" decides: a helper app belongs to the outer app.
        OuterCase{"/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper",
                  "/Applications/Editor.app", "Editor", false},
        OuterCase{"/Applications/Visual Studio Code - Insiders.app/Contents/MacOS/Electron",
                  "/Applications/Visual Studio Code - Insiders.app", "Visual Studio Code - Insiders", true},
        OuterCase{"/Applications/Editor.app/Contents/Resources/tool", "/Applications/Editor.app", "Editor", false},
        OuterCase{"/Applications/Editor.app", nullptr, nullptr, false},
        OuterCase{"/usr/local/bin/node", nullptr, nullptr, false}));

INSTANTIATE_TEST_SUITE_P(
    LinuxRoots, AppRootsOuter,
    testing::Values(
        // Vendor level; the web-app shortcut in the user's folder does not rename Chrome.
        OuterCase{"/opt/google/chrome/chrome", "/opt/google/chrome", "Google Chrome", true},
        OuterCase{"/opt/google/chrome/chrome_crashpad_handler", "/opt/google/chrome", "Google Chrome", true},
        OuterCase{"/opt/cursor/cursor", "/opt/cursor", "cursor", true},
        OuterCase{"/opt/cursor/resources/app/extensions/x/server", "/opt/cursor", "cursor", false},
        // Only the entry's own group counts, not its actions.
        OuterCase{"/opt/other/thing", "/opt/other", "other", true},
        OuterCase{"/opt/hiddenapp/hiddenapp", "/opt/hiddenapp", "hiddenapp", true},
        OuterCase{"/opt/linkapp/linkapp", "/opt/linkapp", "linkapp", true},
        // Tool and runtime prefixes stay plain executables.
        OuterCase{"/opt/conda/bin/python3.11", nullptr, nullptr, false},
        OuterCase{"/opt/conda/envs/ml/bin/python", nullptr, nullptr, false},
        OuterCase{"/opt/node-v20.11.0-linux-x64/bin/node", nullptr, nullptr, false},
        OuterCase{"/opt/app", nullptr, nullptr, false},
        OuterCase{"/usr/share/code/code", "/usr/share/code", "Visual Studio Code", true},
        OuterCase{"/usr/share/code/resources/app/node_modules.asar.unpacked/@vscode/ripgrep/bin/rg",
                  "/usr/share/code", "Visual Studio Code", false},
        // /usr/lib only for folders a desktop entry launches.
        OuterCase{"/usr/lib/thunderbird/thunderbird", "/usr/lib/thunderbird", "Thunderbird", true},
        OuterCase{"/usr/lib/chromium/chromium", "/usr/lib/chromium", "Chromium", true},
        OuterCase{"/usr/lib/libreoffice/program/soffice.bin", "/usr/lib/libreoffice", "LibreOffice Writer", false},
        OuterCase{"/usr/lib/libreoffice/share/extensions/x/y", nullptr, nullptr, false},
        OuterCase{"/usr/lib/firefox-esr/firefox-esr", nullptr, nullptr, false}, // hidden by the user's entry
        OuterCase{"/usr/lib/xorg/Xorg", nullptr, nullptr, false},
        OuterCase{"/usr/lib/systemd/systemd-logind", nullptr, nullptr, false},
        OuterCase{"/usr/lib/x86_64-linux-gnu/libexec/kf5/klauncher", nullptr, nullptr, false},
        OuterCase{"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", nullptr, nullptr, false},
        OuterCase{"/snap/spotify/81/usr/share/spotify/spotify", "/snap/spotify", "Spotify", true},
        OuterCase{"/snap/firefox/4336/usr/lib/firefox/firefox", "/snap/firefox", "firefox", true},
        OuterCase{"/snap/obsidian/40/obsidian", "/snap/obsidian", "obsidian", true},
        OuterCase{"/snap/obsidian/40/resources/app.asar.unpacked/x", "/snap/obsidian", "obsidian", false},
        OuterCase{"/snap/node/8400/bin/node", nullptr, nullptr, false},
        OuterCase{"/snap/core22/1122/usr/bin/python3", nullptr, nullptr, false},
        OuterCase{"/var/lib/flatpak/app/org.mozilla.firefox/x86_64/stable/0a1b2c/files/lib/firefox/firefox",
                  "/var/lib/flatpak/app/org.mozilla.firefox", "Firefox", true},
        OuterCase{"/home/u/.local/share/flatpak/app/org.gnome.TextEditor/x86_64/stable/9f8e/files/bin/"
                  "gnome-text-editor",
                  "/home/u/.local/share/flatpak/app/org.gnome.TextEditor", "org.gnome.TextEditor", true},
        OuterCase{"/app/extra/vscode/code", "/app/extra/vscode", "vscode", true},
        OuterCase{"/app/bin/gnome-text-editor", nullptr, nullptr, false},
        OuterCase{"/tmp/.mount_CursorAbCdEf/cursor", "/tmp/.mount_CursorAbCdEf", "Cursor", true},
        OuterCase{"/tmp/.mount_CursorAbCdEf/usr/bin/cursor", "/tmp/.mount_CursorAbCdEf", "Cursor", true},
        OuterCase{"/tmp/.mount_ObsidiQwErTy/resources/helper", "/tmp/.mount_ObsidiQwErTy", "Obsidi", false},
        OuterCase{"/tmp/.mount_ab/x", nullptr, nullptr, false}));

TEST(AppRoots, namesRootPathsAsOuterDoes)
{
    const struct {
        const char *root;
        const char *name;
    } cases[] = {
        {"/Applications/Editor.app", "Editor"},
        {"/opt/google/chrome", "Google Chrome"},
        {"/opt/cursor", "cursor"},
        {"/usr/lib/chromium", "Chromium"},
        {"/snap/spotify", "Spotify"},
        {"/var/lib/flatpak/app/org.mozilla.firefox", "Firefox"},
        {"/tmp/.mount_CursorAbCdEf", "Cursor"},
        {"/somewhere/archive.tar", "archive"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixtureRoots().name(QString::fromUtf8(c.root)), QString::fromUtf8(c.name)) << c.root;
}

// Exec programs are followed through symbolic links and looked up on the
// search path, so a launcher in a bin folder names the folder it leads to.
TEST(AppRoots, followsExecThroughLinksAndSearchPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString apps = dir.filePath(QStringLiteral("applications"));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(apps));
    ASSERT_TRUE(QDir().mkpath(bin));
    // Dangling on purpose: the application need not be installed here.
    ASSERT_TRUE(QFile::link(QStringLiteral("/opt/fixturevendor/fixtureapp/fixtureapp"),
                            bin + QStringLiteral("/fixture-launcher")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/opt/microsoft/msedge/microsoft-edge"),
                            bin + QStringLiteral("/microsoft-edge-stable")));
    const auto write = [&](const QString &file, const QString &text) {
        QFile f(apps + QLatin1Char('/') + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    };
    write(QStringLiteral("fixture.desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=Fixture App\nExec=\"%1\" --flag %U\n")
              .arg(bin + QStringLiteral("/fixture-launcher")));
    write(QStringLiteral("edge.desktop"),
          QStringLiteral("[Desktop Entry]\nType=Application\nName=Microsoft Edge\nExec=microsoft-edge-stable %U\n"));

    const AppRoots roots({apps}, {bin});
    const auto fixture = roots.outer(QStringLiteral("/opt/fixturevendor/fixtureapp/fixtureapp"));
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ(*fixture, (AppRoot{QStringLiteral("/opt/fixturevendor/fixtureapp"), QStringLiteral("Fixture App"), true}));
    const auto edge = roots.outer(QStringLiteral("/opt/microsoft/msedge/msedge"));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->name, QStringLiteral("Microsoft Edge"));
    // Another product of the same vendor is its own application.
    const auto teams = roots.outer(QStringLiteral("/opt/microsoft/teams/teams"));
    ASSERT_TRUE(teams.has_value());
    EXPECT_EQ(teams->path, QStringLiteral("/opt/microsoft/teams"));
    EXPECT_EQ(teams->name, QStringLiteral("teams"));
}

// An app installed while we run is named without a restart: the entries are
// read again once their folder has changed (here an AppImage, whose mount
// folder alone would give only the first letters of its file name).
TEST(AppRoots, readsEntriesAgainWhenTheirFolderChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString apps = dir.filePath(QStringLiteral("applications"));
    const AppRoots roots({apps}, {dir.path()});
    const QString mount = QStringLiteral("/tmp/.mount_Heavyq1w2e3");
    // The folder does not exist yet (a first install creates it).
    EXPECT_EQ(roots.name(mount), QStringLiteral("Heavy"));

    ASSERT_TRUE(QDir().mkpath(apps + QStringLiteral("/vendor")));
    QFile entry(apps + QStringLiteral("/vendor/heavy-notes.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Heavy Notes\nExec=%1/HeavyNotes.AppImage %U\n")
                    .arg(dir.path())
                    .toUtf8());
    entry.close();
    EXPECT_EQ(roots.name(mount), QStringLiteral("Heavy Notes"));
    EXPECT_EQ(roots.outer(mount + QStringLiteral("/usr/bin/heavy"))->name, QStringLiteral("Heavy Notes"));

    // Removed again: the name goes with it.
    ASSERT_TRUE(QFile::remove(entry.fileName()));
    // The file system's clock may be coarser than the two steps: date the
    // change plainly.
    const struct utimbuf past{1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(QFile::encodeName(apps + QStringLiteral("/vendor")).constData(), &past), 0);
    EXPECT_EQ(roots.name(mount), QStringLiteral("Heavy"));
}

TEST(AppRoots, missingApplicationFoldersFallBackToFolderNames)
{
    const AppRoots roots({QStringLiteral("/nonexistent/korvane/applications")});
    const auto chrome = roots.outer(QStringLiteral("/opt/google/chrome/chrome"));
    ASSERT_TRUE(chrome.has_value());
    EXPECT_EQ(chrome->name, QStringLiteral("chrome"));
    // Without a desktop entry nothing in /usr/lib counts as an application.
    EXPECT_FALSE(roots.contains(QStringLiteral("/usr/lib/chromium/chromium")));
}

} // namespace
} // namespace korvane
