/*
 * Checks how processes are recognised as system services, how they are grouped into large entries,
 * and which advice goes with the result. The first test puts single processes to the yes-or-no
 * question; the second runs whole lists through the grouping, where that same question decides
 * what is counted. Both use one fixed pair of running apps and one user id, so path, owner, pid
 * and uid are what vary. Results of the grouping are flattened to text, which makes order, totals
 * and titles part of one comparison.
 */
#include "core/diagnosis/SystemServices.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
constexpr uint32_t me = 1000;
constexpr uint32_t root = 0;

// Defaults to a root process of 100 MiB, so rows about location need to give just a name and a
// path. The name is set apart from the path because some rows need the two to disagree.
ProcessRecord process(int32_t pid, const QString &name, const QString &path,
                      std::optional<uint64_t> footprint = 100 * MiB, uint32_t uid = root)
{
    ProcessRecord r = test::process(pid, 1, path, 7000);
    r.uid = uid;
    r.name = name;
    r.footprint = footprint;
    return r;
}

const QString filesApp = QStringLiteral("/usr/lib/nautilus");

// The two entries differ in their last flag: true for Files, false for the panel. The rows below
// rely on that difference, since processes of the first are excluded and those of the second are
// not.
QList<RunningApp> runningApps()
{
    return {
        RunningApp{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files"), filesApp, 300, false, true},
        // Not an ordinary application: its processes stay system services.
        RunningApp{QStringLiteral("org.freedesktop.IBus.Panel"), QStringLiteral("IBus Panel"),
                   QStringLiteral("/usr/libexec/ibus-ui-gtk3"), 301, false, false},
    };
}

// An entry reads like "snapd x1 1073741824 [Snap packages]", with "-" where there is no title.
// Entries are joined in list order, so a wrong sort fails too, and an empty list gives an empty
// string.
std::string describe(const QList<SystemService> &services)
{
    QStringList parts;
    for (const SystemService &s : services)
        parts.append(QStringLiteral("%1 x%2 %3 [%4]")
                         .arg(s.process)
                         .arg(s.copies)
                         .arg(s.bytes)
                         .arg(s.title.value_or(QStringLiteral("-"))));
    return parts.join(QStringLiteral("; ")).toStdString();
}

} // namespace

TEST(SystemServices, WhatCountsAsASystemService)
{
    struct Case {
        const char *name;
        ProcessRecord process;
        bool expected;
    };
    // Equal to the first row's process except for the owner, so the owner alone must turn the
    // answer from true to false.
    ProcessRecord owned = process(10, "evolution-sourc", "/usr/libexec/evolution-source-registry");
    owned.owner = QStringLiteral("Evolution");
    // The uid matters for some places only: under /usr/lib root's Xorg counts and this user's
    // browser does not, yet under /usr/libexec a process of this user counts. The row with pid 300
    // has a path outside the Files folder, so it can be excluded only through the app's pid. The
    // last row guards the folder boundary: /usr/libexecx must not match /usr/libexec.
    const Case cases[] = {
        {"libexec service", process(10, "evolution-sourc", "/usr/libexec/evolution-source-registry"), true},
        {"service manager helper", process(10, "systemd-journal", "/usr/lib/systemd/systemd-journald"), true},
        {"this user's desktop service", process(10, "tracker-miner-f", "/usr/libexec/tracker-miner-fs-3", GiB, me), true},
        {"system daemon", process(10, "cupsd", "/usr/sbin/cupsd"), true},
        {"sbin daemon", process(10, "mount.ntfs", "/sbin/mount.ntfs"), true},
        {"library folder, another user", process(10, "Xorg", "/usr/lib/xorg/Xorg"), true},
        {"library folder, this user", process(10, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", GiB, me), false},
        {"user program", process(10, "python3", "/usr/bin/python3"), false},
        {"empty path (unreadable)", process(10, "sshd", ""), false},
        {"pid 0", process(0, "swapper", "/usr/sbin/swapper"), false},
        {"the other system's places are not this one's", process(10, "mds_stores", "/System/Library/mds_stores"), false},
        {"attributed to an app", owned, false},
        {"app worker by name", process(10, "WebKitWebProcess", "/usr/libexec/webkit2gtk-4.1/WebKitWebProcess"), false},
        {"app worker by path", process(10, "WebProcess", "/usr/libexec/webkit2gtk-4.1/WebKitWebProcess"), false},
        {"image loader", process(10, "glycin-image-rs", "/usr/libexec/glycin-loaders/2+/glycin-image-rs"), false},
        {"inside a regular app", process(10, "nautilus-helper", "/usr/lib/nautilus/nautilus-helper"), false},
        {"a regular app's own process", process(300, "nautilus", "/usr/libexec/nautilus-helper"), false},
        {"inside a background app", process(10, "ibus-ui-gtk3", "/usr/libexec/ibus-ui-gtk3/ibus-ui-gtk3"), true},
        {"system location as a mere prefix", process(10, "x", "/usr/libexecx/x"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemServices::isSystemService(c.process, runningApps(), me), c.expected);
    }
}

TEST(SystemServices, LargeGroupsByNameAtLeastTheMinimum)
{
    const QString sbin = QStringLiteral("/usr/sbin/");
    auto at = [&](int32_t pid, const char *name, std::optional<uint64_t> footprint) {
        return process(pid, name, sbin + name, footprint);
    };
    // Has the pid, name and size of the third copy in the first row, so the owner is all that
    // separates a group that is listed from one that is not.
    ProcessRecord ownedCopy = at(12, "clamd", 400 * MiB);
    ownedCopy.owner = QStringLiteral("Mail");

    struct Case {
        const char *name;
        QList<ProcessRecord> processes;
        const char *expected;
    };
    // Three copies of 400 MiB make 1200 MiB, or 1258291200 bytes, which passes the 1 GiB minimum;
    // two make 800 MiB and do not. The minimum therefore applies to the group's total, not to a
    // single process. In the last row Xorg is 2 x 3 GiB = 6442450944, because the 9 GiB copy runs
    // from /usr/bin and is no system service. At equal totals snapd precedes fwupd, as names sort
    // downward.
    const Case cases[] = {
        {"three copies add up; one without a footprint is no copy",
         {at(10, "clamd", 400 * MiB), at(11, "clamd", 400 * MiB), at(12, "clamd", 400 * MiB),
          at(13, "clamd", std::nullopt)},
         "clamd x3 1258291200 [Malware scanning]"},
        {"two copies are not enough", {at(10, "clamd", 400 * MiB), at(11, "clamd", 400 * MiB)}, ""},
        {"a copy attributed to an app is not counted",
         {at(10, "clamd", 400 * MiB), at(11, "clamd", 400 * MiB), ownedCopy}, ""},
        {"the minimum itself is enough, one byte less is not",
         {at(10, "packagekitd", GiB), at(11, "fwupd", GiB - 1)},
         "packagekitd x1 1073741824 [Software updates]"},
        {"titles need the exact name or a dotted suffix; equal totals by name, descending",
         {at(10, "updatedb", GiB), at(11, "updatedb_x", GiB), at(12, "updatedb.plocate", GiB)},
         "updatedb_x x1 1073741824 [-]; updatedb.plocate x1 1073741824 [File name database]; "
         "updatedb x1 1073741824 [File name database]"},
        {"largest first",
         {at(10, "snapd", GiB), at(11, "fwupd", GiB), process(12, "Xorg", "/usr/lib/xorg/Xorg", 3 * GiB),
          process(13, "Xorg", "/usr/lib/xorg/Xorg", 3 * GiB), process(14, "Xorg", "/usr/bin/Xorg", 9 * GiB, me)},
         "Xorg x2 6442450944 [Drawing your screen]; snapd x1 1073741824 [Snap packages]; "
         "fwupd x1 1073741824 [Firmware updates]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(SystemServices::large(c.processes, runningApps(), SystemServices::minimum, me)),
                  c.expected);
    }
}

TEST(SystemServices, Advice)
{
    // The fields are process name, title, bytes and copies, in that order.
    const SystemService one{QStringLiteral("snapd"), QStringLiteral("Snap packages"), GiB, 1};
    EXPECT_FALSE(SystemServices::advice({}).has_value());
    EXPECT_EQ(SystemServices::advice({one}), QStringLiteral("Restarting your computer clears it."));
    // The same service is listed twice and the plural is still expected, so the wording does not
    // depend on distinct names.
    EXPECT_EQ(SystemServices::advice({one, one}), QStringLiteral("Restarting your computer clears them."));
}
