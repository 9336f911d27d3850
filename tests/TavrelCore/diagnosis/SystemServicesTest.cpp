/*
 * Checks which processes count as part of the operating system, how the large ones are grouped and
 * titled, and what advice goes with them. The first test judges single processes by path, user,
 * owner and the list of running applications. The second passes whole lists through the grouping
 * and compares the outcome as one line of text, so order, copies, bytes and titles are checked
 * together. Both use the same running applications and the same current user.
 */
#include "TavrelCore/diagnosis/SystemServices.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
// Handed to the code under test as the current user. Records belong to root unless a case says
// otherwise, which matters for library folders, where the verdict depends on the user.
constexpr uint32_t me = 1000;
constexpr uint32_t root = 0;

// Name and path are set separately because either one alone can mark a process as an app worker.
ProcessRecord process(int32_t pid, const QString &name, const QString &path,
                      std::optional<uint64_t> footprint = 100 * MiB, uint32_t uid = root)
{
    ProcessRecord r = test::process(pid, 1, path, 7000);
    r.uid = uid;
    r.name = name;
    r.footprint = footprint;
    return r;
}

const QString finderApp = QStringLiteral("/System/Library/CoreServices/Finder.app");

// Finder and Dock differ in their last flag, and that decides whether processes inside the bundle
// are excluded. Finder's pid, 300, is used again by a case whose path lies outside the bundle, so
// there the match has to come from the pid.
QList<RunningApp> runningApps()
{
    return {
        RunningApp{QStringLiteral("com.apple.finder"), QStringLiteral("Finder"), finderApp, 300,
                   false, true},
        // Not an ordinary application: its processes stay system services.
        RunningApp{QStringLiteral("com.apple.dock"), QStringLiteral("Dock"),
                   QStringLiteral("/System/Library/CoreServices/Dock.app"), 301, false, false},
    };
}

// Writes each service as name, copies, bytes and title, with a dash for no title. An empty list
// gives an empty string, which is what the cases below that find nothing expect.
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
    // Same name and path as the first case, which is accepted, so the owner alone turns the
    // verdict.
    ProcessRecord owned = process(10, "mds_stores", "/System/Library/Frameworks/mds_stores");
    owned.owner = QStringLiteral("Google Chrome");
    // Folders are not all treated alike: /usr/libexec counts even for the current user, /usr/lib
    // counts for root but not for the current user in the firefox-esr case, and /usr/bin does not
    // count even for root. The last case needs the match to end at a folder boundary, since
    // /System/LibraryX merely begins with the same letters.
    const Case cases[] = {
        {"macOS framework service", process(10, "mds_stores", "/System/Library/Frameworks/mds_stores"), true},
        {"cryptex service", process(10, "x", "/System/Volumes/Preboot/Cryptexes/OS/x"), true},
        {"service manager helper", process(10, "systemd-journal", "/usr/lib/systemd/systemd-journald"), true},
        {"this user's desktop service", process(10, "tracker-miner-f", "/usr/libexec/tracker-miner-fs-3", GiB, me), true},
        {"system daemon", process(10, "cupsd", "/usr/sbin/cupsd"), true},
        {"sbin daemon", process(10, "mount.ntfs", "/sbin/mount.ntfs"), true},
        {"library folder, another user", process(10, "Xorg", "/usr/lib/xorg/Xorg"), true},
        {"library folder, this user", process(10, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", GiB, me), false},
        {"user program", process(10, "python3", "/usr/bin/python3"), false},
        {"empty path (unreadable)", process(10, "sshd", ""), false},
        {"pid 0", process(0, "kernel_task", "/System/Library/kernel_task"), false},
        {"attributed to an app", owned, false},
        {"app worker by name", process(10, "com.apple.WebKit.WebContent", "/System/Library/Frameworks/WebKit.framework/WC"), false},
        {"app worker by path", process(10, "WebContent", "/System/Library/Frameworks/WebKit.framework/XPCServices/com.apple.WebKit.WebContent.xpc/WebContent"), false},
        {"inside a regular app", process(10, "Finder", finderApp + "/Contents/MacOS/Finder"), false},
        {"a regular app's own process", process(300, "Finder", "/System/Library/CoreServices/FinderHelper"), false},
        {"inside a background app", process(10, "Dock", "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock"), true},
        {"system location as a mere prefix", process(10, "x", "/System/LibraryX/x"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemServices::isSystemService(c.process, runningApps(), me), c.expected);
    }
}

TEST(SystemServices, LargeGroupsByNameAtLeastTheMinimum)
{
    const QString lib = QStringLiteral("/System/Library/");
    // The path puts each record in a system location, so these cases turn on footprint, name and
    // owner.
    auto at = [&](int32_t pid, const char *name, std::optional<uint64_t> footprint) {
        return process(pid, name, lib + name, footprint);
    };
    ProcessRecord ownedCopy = at(12, "mds_stores", 400 * MiB);
    ownedCopy.owner = QStringLiteral("Spotlight Helper");

    struct Case {
        const char *name;
        QList<ProcessRecord> processes;
        const char *expected;
    };
    // The minimum applies to a group's total, not to one process: 3 x 400 MiB is 1200 MiB and
    // passes 1 GiB, while 2 x 400 MiB is 800 MiB and does not. In the tie, an underscore sorts
    // after a dot, so descending order puts mdworker_shared first and plain mdworker last. In the
    // last case the 9 GiB WindowServer runs from /usr/bin as the current user, so the total stays
    // 2 x 3 GiB.
    const Case cases[] = {
        {"three copies add up; one without a footprint is no copy",
         {at(10, "mds_stores", 400 * MiB), at(11, "mds_stores", 400 * MiB),
          at(12, "mds_stores", 400 * MiB), at(13, "mds_stores", std::nullopt)},
         "mds_stores x3 1258291200 [Spotlight indexing]"},
        {"two copies are not enough",
         {at(10, "mds_stores", 400 * MiB), at(11, "mds_stores", 400 * MiB)}, ""},
        {"a copy attributed to an app is not counted",
         {at(10, "mds_stores", 400 * MiB), at(11, "mds_stores", 400 * MiB), ownedCopy}, ""},
        {"the minimum itself is enough, one byte less is not",
         {at(10, "backupd", GiB), at(11, "softwareupdated", GiB - 1)},
         "backupd x1 1073741824 [Time Machine]"},
        {"titles need the exact name or a dotted suffix; equal totals by name, descending",
         {at(10, "mdworker", GiB), at(11, "mdworker_shared", GiB), at(12, "mdworker.shared", GiB)},
         "mdworker_shared x1 1073741824 [-]; mdworker.shared x1 1073741824 [Spotlight indexing]; "
         "mdworker x1 1073741824 [Spotlight indexing]"},
        {"largest first",
         {at(10, "cloudd", GiB), at(11, "bird", GiB), at(12, "WindowServer", 3 * GiB),
          at(13, "WindowServer", 3 * GiB), process(14, "WindowServer", "/usr/bin/WindowServer", 9 * GiB, me)},
         "WindowServer x2 6442450944 [Drawing your screen]; cloudd x1 1073741824 [iCloud]; "
         "bird x1 1073741824 [iCloud Drive]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(SystemServices::large(c.processes, runningApps(), SystemServices::minimum, me)),
                  c.expected);
    }
}

TEST(SystemServices, Advice)
{
    const SystemService one{QStringLiteral("cloudd"), QStringLiteral("iCloud"), GiB, 1};
    // No services means no advice at all, not an empty sentence.
    EXPECT_FALSE(SystemServices::advice({}).has_value());
    EXPECT_EQ(SystemServices::advice({one}), QStringLiteral("Restarting your computer clears it."));
    // The same service listed twice is enough for the plural, as two entries make the list longer
    // than one.
    EXPECT_EQ(SystemServices::advice({one, one}), QStringLiteral("Restarting your computer clears them."));
}
