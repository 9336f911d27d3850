/*
 * Checks how BackgroundItems::scan turns systemd units and autostart entries into a sorted list,
 * and how PackagedFiles reads the dpkg lists that tell which entries a package shipped. A scan
 * takes the folders with their scopes, the running processes, a predicate for which programs exist
 * and, optionally, the system's own files to leave out. The predicate is a fixed set of paths, so
 * whether an item counts as orphaned does not depend on the machine. Folders come either from the
 * fixture tree or from a temporary tree built with links, and the parsers for command lines are
 * also tested alone.
 */
#include "core/stability/BackgroundItems.h"
#include "core/stability/PackagedFiles.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

constexpr uint64_t MB = 1024ull * 1024ull;

// The name is the part of the path after the last slash, so "/opt/Example Tray/tray" gives "tray".
// Other fields keep their defaults.
ProcessRecord process(int32_t pid, const QString &path, std::optional<uint64_t> footprint)
{
    ProcessRecord p;
    p.pid = pid;
    p.path = path;
    p.name = path.section(QLatin1Char('/'), -1);
    p.footprint = footprint;
    return p;
}

// The set is captured by value because callers pass a temporary, which is gone by the time scan
// calls the predicate. With an empty set each program looked up counts as missing.
BackgroundItems::FileExists existing(const QSet<QString> &paths)
{
    return [paths](const QString &path) { return paths.contains(path); };
}

// An empty memory means that no running process matched, while 0 means that one matched but had no
// footprint reading, as with example-sync.
struct Expected {
    QString label;
    std::optional<QString> program;
    QString scope;
    bool orphaned;
    bool running;
    std::optional<uint64_t> memory;
};

TEST(BackgroundItemsTest, ListsFixtureFoldersOrphansAndMemoryHoldersFirst)
{
    const QString root = test::fixturePath(QStringLiteral("stability/units"));
    const auto folders = BackgroundItems::defaultFolders(root + QStringLiteral("/home/.config"), root);
    // The root is cut off the front of each path, so the comparison holds wherever the fixtures
    // are kept.
    const QStringList paths = [&] {
        QStringList list;
        for (const auto &folder : folders)
            list << folder.path.mid(root.size()) + " " + folder.scope;
        return list;
    }();
    // The user's and the administrator's places; never the distribution's
    // own unit folders.
    EXPECT_EQ(paths, QStringList({"/home/.config/systemd/user Your login", "/home/.config/autostart Your login",
                                  "/etc/systemd/user Every user", "/etc/xdg/autostart Every user",
                                  "/etc/systemd/system System-wide"}));

    // Two processes share the dockerd path, so their footprints add up to 150 MB under one item.
    // Processes are matched by the full path of their executable.
    const QList<ProcessRecord> processes = {
        process(200, "/usr/bin/dockerd", 100 * MB),
        process(201, "/usr/bin/dockerd", 50 * MB),
        process(202, "/usr/local/bin/example-sync", std::nullopt),
        process(203, "/opt/Example Tray/tray", 300 * MB),
        // A bare program name in a definition matches nothing, whatever runs.
        process(204, "/usr/bin/helper-applet", 80 * MB),
    };
    const auto items = BackgroundItems::scan(
        folders, processes,
        existing({"/usr/bin/dockerd", "/usr/local/bin/example-sync", "/opt/Example Tray/tray"}),
        BackgroundItems::systemFiles(root));

    const QString login = "Your login", every = "Every user", system = "System-wide";
    // Orphans lead even though they use no memory, then running items by memory: 300 MB, 150 MB,
    // 0. Items that are neither come last. An item is orphaned only if its program can be looked
    // for, so the bare name helper-applet and the unit with no program are not, although neither
    // is in the set of existing files.
    const Expected expected[] = {
        {"gone-agent", "/opt/gone/bin/agent", login, true, false, std::nullopt},
        {"org.example.Tray", "/opt/Example Tray/tray", login, false, true, 300 * MB},
        {"com.docker.backend", "/usr/bin/dockerd", system, false, true, 150 * MB},
        {"com.example.sync", "/usr/local/bin/example-sync", login, false, true, 0},
        // The service manager fills in "%h": not looked for on disk.
        {"backup", "%h/bin/backup", every, false, false, std::nullopt},
        {"helper-applet", "helper-applet", every, false, false, std::nullopt},
        {"description-only", std::nullopt, system, false, false, std::nullopt},
    };
    // Stops the test on a mismatch, since the loop reads both lists by the same index.
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].label.toStdString());
        const BackgroundItem &item = items[qsizetype(i)];
        EXPECT_EQ(item.label, expected[i].label);
        EXPECT_EQ(item.program, expected[i].program);
        EXPECT_EQ(item.scope, expected[i].scope);
        EXPECT_EQ(item.orphaned, expected[i].orphaned);
        EXPECT_EQ(item.running, expected[i].running);
        EXPECT_EQ(item.memory, expected[i].memory);
        // An item points at the file that defines it, and its label is that file's name without
        // the extension.
        EXPECT_TRUE(item.entryPath.startsWith(root + "/")) << item.entryPath.toStdString();
        EXPECT_TRUE(item.entryPath.endsWith("/" + item.label + ".service")
                    || item.entryPath.endsWith("/" + item.label + ".desktop"));
    }
    // Left out: notes.txt, the service manager's own unit, a file with no
    // section, the autostart entry the user hid (which also hides the
    // system-wide entry of the same name), the entry and the unit a package
    // ships into /etc (its program missing or not), and the distribution's
    // units in /usr/lib/systemd.
    for (const BackgroundItem &item : items) {
        EXPECT_FALSE(item.label.startsWith("systemd-"));
        for (const char *absent : {"notes", "garbage", "org.gnome.Evolution-alarm-notify", "at-spi-dbus-bus",
                                   "shipped-override", "kmod-static-nodes", "quotaon", "dbus"})
            EXPECT_NE(item.label, absent);
    }
}

TEST(BackgroundItemsTest, Vendor)
{
    // The vendor is the first two non-empty parts between dots, so "..com..x" gives "com.x". With
    // fewer than two such parts, as in "com.", the label is returned unchanged, dots included.
    const std::pair<QString, QString> cases[] = {
        {"com.docker.backend", "com.docker"},
        {"org.example.agent", "org.example"},
        {"..com..x", "com.x"},
        {"gone-agent", "gone-agent"},
        {"com.", "com."},
    };
    for (const auto &[label, vendor] : cases) {
        BackgroundItem item;
        item.label = label;
        EXPECT_EQ(item.vendor(), vendor) << label.toStdString();
    }
}

TEST(BackgroundItemsTest, ProgramOfCommandLines)
{
    // Only the first word counts, after the leading prefix characters are removed. Quotes keep a
    // path with spaces together, and the escapes \s and \x20 both become a space. If nothing is
    // left, as with "-" or a pair of empty quotes, there is no program.
    const std::pair<QString, std::optional<QString>> units[] = {
        {"/usr/bin/tool --serve", "/usr/bin/tool"},
        {"-/usr/bin/tool", "/usr/bin/tool"},
        {"!!@/usr/bin/tool tool-renamed", "/usr/bin/tool"},
        {"+:\"/opt/My App/bin/tool\" --flag", "/opt/My App/bin/tool"},
        {"'/opt/My App/tool'", "/opt/My App/tool"},
        {"/opt/My\\sApp/tool x", "/opt/My App/tool"},
        {"/opt/My\\x20App/tool", "/opt/My App/tool"},
        {"tool --flag", "tool"},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"  \"\"  ", std::nullopt},
    };
    for (const auto &[line, program] : units)
        EXPECT_EQ(BackgroundItems::unitProgram(line), program) << line.toStdString();

    // Desktop entries quote differently from units: inside double quotes a backslash protects a
    // quote that belongs to the path. The first word is taken as it is, so a line that starts with
    // env yields "env" and not the tool it launches.
    const std::pair<QString, std::optional<QString>> entries[] = {
        {"\"/opt/Example Tray/tray\" --minimized %U", "/opt/Example Tray/tray"},
        {"\"/opt/a \\\"b\\\"/x\"", "/opt/a \"b\"/x"},
        {"  /usr/bin/tool %F", "/usr/bin/tool"},
        {"env FOO=1 /usr/bin/tool", "env"},
        {"", std::nullopt},
    };
    for (const auto &[line, program] : entries)
        EXPECT_EQ(BackgroundItems::desktopProgram(line), program) << line.toStdString();
}

// Creates the parent folders first, taking everything before the last slash. A failed ASSERT
// returns only from this helper, not from the test that called it.
void write(const QString &path, const QByteArray &text)
{
    ASSERT_TRUE(QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)));
    test::writeRaw(path, text);
}

TEST(BackgroundItemsTest, MaskedUnitsAndAliasesAreNotListed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString user = dir.path() + "/config/systemd/user";
    const QString vendor = dir.path() + "/lib/systemd/user";
    const QString elsewhere = dir.path() + "/src/linked.service";
    write(vendor + "/masked.service", "[Service]\nExecStart=/opt/masked/bin/agent\n");
    write(vendor + "/real.service", "[Service]\nExecStart=/opt/real/bin/agent\n");
    write(elsewhere, "[Service]\nExecStart=/opt/linked/bin/agent\n");
    // The user folder gets nothing but links, and QFile::link does not create folders, so it has
    // to be made here; the vendor folder was made by write().
    ASSERT_TRUE(QDir().mkpath(user));
    // Masked by the user, an alias of a vendor unit, and a unit linked in from elsewhere.
    ASSERT_TRUE(QFile::link("/dev/null", user + "/masked.service"));
    // The target lies in a folder that is scanned too, so the unit is listed once, under its real
    // name and the vendor scope.
    ASSERT_TRUE(QFile::link(vendor + "/real.service", user + "/alias.service"));
    // The target is outside both scanned folders, so the link is the only way to this unit and it
    // is listed under the link's name.
    ASSERT_TRUE(QFile::link(elsewhere, user + "/linked.service"));

    // The vendor's masked.service is missing from the result as well, because the user's link to
    // /dev/null has the same name.
    const auto items = BackgroundItems::scan({{user, "Your login"}, {vendor, "Every user"}}, {},
                                             existing({}));
    QStringList seen;
    for (const BackgroundItem &item : items)
        seen << item.label + "@" + item.scope;
    EXPECT_EQ(seen, QStringList({"linked@Your login", "real@Every user"}));
}

// The distribution's units reached through links or the /lib link of a
// merged /usr are the system's own; the administrator's own units are not.
TEST(BackgroundItemsTest, LinksIntoTheDistributionsFoldersAreTheSystemsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QString etc = root + "/etc/systemd/system";
    write(root + "/usr/lib/systemd/system/systemd-timesyncd.service", "[Service]\nExecStart=/lib/x/timesyncd\n");
    write(root + "/usr/lib/systemd/system/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd -D\n");
    write(root + "/opt/app/app.service", "[Service]\nExecStart=/opt/app/bin/app\n");
    write(etc + "/admin.service", "[Service]\nExecStart=/usr/local/sbin/admin-job\n");
    // Gives the tree a second path to the same units. The links below go through /lib, so their
    // targets must be fully resolved before they can be recognised as lying in /usr/lib.
    ASSERT_TRUE(QFile::link(root + "/usr/lib", root + "/lib"));
    ASSERT_TRUE(QFile::link(root + "/lib/systemd/system/systemd-timesyncd.service",
                            etc + "/dbus-org.freedesktop.timesync1.service"));
    ASSERT_TRUE(QFile::link(root + "/lib/systemd/system/ssh.service", etc + "/sshd.service"));
    ASSERT_TRUE(QFile::link(root + "/opt/app/app.service", etc + "/app.service"));

    // Of the four entries in etc, two resolve into the distribution's folder and are dropped. The
    // admin unit is a plain file and the app unit links to /opt, so both stay; they are orphaned
    // because the predicate knows no programs.
    const BackgroundItems::SystemFiles system = BackgroundItems::systemFiles(root);
    const auto items = BackgroundItems::scan({{etc, "System-wide"}}, {}, existing({}), system);
    QStringList seen;
    for (const BackgroundItem &item : items)
        seen << item.label + (item.orphaned ? " orphaned" : "");
    EXPECT_EQ(seen, QStringList({"admin orphaned", "app orphaned"}));

    // Without the distribution's folders both links would be listed.
    EXPECT_EQ(BackgroundItems::scan({{etc, "System-wide"}}, {}, existing({})).size(), 4);
}

TEST(BackgroundItemsTest, PackagedFilesComeFromDpkgListsUnderThePrefixes)
{
    const QString info = test::fixturePath(QStringLiteral("stability/units/var/lib/dpkg/info"));
    EXPECT_EQ(PackagedFiles::read(info, {"/etc/xdg/autostart/", "/etc/systemd/"}),
              QSet<QString>({"/etc/xdg/autostart/at-spi-dbus-bus.desktop",
                             "/etc/systemd/system/shipped-override.service"}));
    // No prefixes select no files, and a folder that does not exist gives an empty set, not an
    // error.
    EXPECT_TRUE(PackagedFiles::read(info, {}).isEmpty());
    EXPECT_TRUE(PackagedFiles::read(info + "/missing", {"/etc/"}).isEmpty());
    // Kept: the same answer again without the folder changing.
    EXPECT_EQ(PackagedFiles::cached(info, {"/usr/lib/"}),
              QSet<QString>({"/usr/lib/systemd/system/kmod-static-nodes.service"}));
    EXPECT_EQ(PackagedFiles::cached(info, {"/usr/lib/"}), PackagedFiles::read(info, {"/usr/lib/"}));
}

} // namespace
} // namespace korvane
