/*
 * Exercises WorkloadBuilder::build, which sorts process records into workloads, and the totals a
 * Workload adds up from its members. The tests make records with proc() and asRoot(), hand them to
 * build together with projectRoots and the naming context, and compare what comes back with
 * tables. Ownership tests flatten the result to a pid-to-id map through keysByPID, while the
 * naming test walks the list itself because there the order counts too. The records exist only in
 * memory, so pids and paths need not match anything running on the machine.
 */
#include "core/sampling/Workload.h"
#include "platform/AppRoots.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const ProcessNaming::Context &context()
{
    return test::fixtureNamingContext();
}

constexpr uint64_t MB = 1024 * 1024;

// The fixed uid and start time matter to the results: a process that stands alone gets an id
// holding its pid and start second, so pid 22 is expected as "process:22:1000:0". Leaving out the
// footprint means no reading, which is different from a reading of zero.
ProcessRecord proc(int32_t pid, int32_t ppid, const char *name, const char *path, const char *cwd = "",
                   std::optional<uint64_t> footprint = std::nullopt, const char *signature = "")
{
    return ProcessRecord{.pid = pid,
                         .ppid = ppid,
                         .uid = 501,
                         .startSec = 1000,
                         .name = QString::fromUtf8(name),
                         .path = QString::fromUtf8(path),
                         .cwd = QString::fromUtf8(cwd),
                         .footprint = footprint,
                         .signature = QString::fromUtf8(signature)};
}

// Works on its own copy of the record. The changed uid sets the process apart from the 501 that
// proc() gives, which is what stops pid 31 from joining its parent, pid 30.
ProcessRecord asRoot(ProcessRecord r)
{
    r.uid = 0;
    return r;
}

// Maps a working directory to its project root. A folder that is not a key, such as /tmp for pid
// 61, gives no project, so that process can reach one only through its parent.
const QHash<QString, QString> projectRoots{
    {QStringLiteral("/Users/u/shop"), QStringLiteral("/Users/u/shop")},
    {QStringLiteral("/home/u/shop"), QStringLiteral("/home/u/shop")},
};

// Workload id of every member, by pid.
QHash<int32_t, QString> keysByPID(const QList<Workload> &workloads)
{
    // A later insert for the same pid replaces the earlier one, so the size of the map is the
    // number of different pids placed in workloads.
    QHash<int32_t, QString> keys;
    for (const Workload &w : workloads) {
        for (const ProcessRecord &p : w.processes)
            keys.insert(p.pid, w.id);
    }
    return keys;
}

TEST(WorkloadBuilder, ownerByProjectAppOrAncestor)
{
    // Pids 40 and 41 name each other as parent, so the walk up the ancestors must end even when
    // the chain is a loop; both then stand alone. Pid 1 belongs to root, which keeps the processes
    // started directly by it from being gathered under it.
    const QList<ProcessRecord> records{
        asRoot(proc(1, 0, "systemd", "/usr/lib/systemd/systemd")),
        proc(10, 1, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor"),
        proc(11, 10, "Editor Helper",
             "/Applications/Editor.app/Contents/Frameworks/Editor Helper.app/Contents/MacOS/Editor Helper"),
        proc(12, 11, "node", "/usr/local/bin/node"),
        proc(13, 11, "node", "/Applications/Editor.app/Contents/Resources/node", "/Users/u/shop"),
        proc(20, 1, "node", "/usr/local/bin/node", "/Users/u/shop", std::nullopt, "node server.js"),
        proc(21, 20, "make", "/usr/bin/make", "/Users/u/shop"),
        proc(22, 1, "make", "/usr/bin/make", "/Users/u/shop"),
        asRoot(proc(30, 1, "Other", "/Applications/Other.app/Contents/MacOS/Other")),
        proc(31, 30, "worker", "/usr/bin/worker"),
        proc(40, 41, "worker", "/usr/bin/worker"),
        proc(41, 40, "worker", "/usr/bin/worker"),
        // Installed the Linux way.
        proc(50, 1, "code", "/usr/share/code/code"),
        proc(51, 50, "node", "/usr/bin/node", "", std::nullopt, "node /home/u/.vscode/extensions/x/server.js"),
        proc(60, 1, "node", "/usr/bin/node", "/home/u/shop", std::nullopt, "node index.js"),
        proc(61, 60, "python3", "/usr/bin/python3", "/tmp", std::nullopt, "python3 worker.py"),
    };
    // Pids 21 and 22 are the same tool in the same folder and differ only in their parent: 21 was
    // started by the project's node process and joins it, 22 by pid 1 and does not. Pids 1 and 30
    // have no row here; only the count below covers them.
    const struct {
        int32_t pid;
        const char *key;
    } cases[] = {
        {10, "app:/Applications/Editor.app"},
        {11, "app:/Applications/Editor.app"}, // the first ".app/" decides
        {12, "app:/Applications/Editor.app"}, // through its helper parent
        {13, "project:/Users/u/shop"},        // the project wins over the bundle
        {20, "project:/Users/u/shop"},
        {21, "project:/Users/u/shop"},        // joins through its developer parent
        {22, "process:22:1000:0"},            // not a developer tool: not by itself
        {31, "process:31:1000:0"},            // the parent belongs to another user
        {40, "process:40:1000:0"},
        {41, "process:41:1000:0"},
        {50, "app:/usr/share/code"},
        {51, "app:/usr/share/code"},
        {60, "project:/home/u/shop"},
        {61, "project:/home/u/shop"},
    };
    const QHash<int32_t, QString> keys = keysByPID(WorkloadBuilder::build(records, projectRoots, context()));
    // Each record must land in some workload, including those that nothing claims.
    EXPECT_EQ(keys.size(), records.size());
    for (const auto &c : cases)
        EXPECT_EQ(keys.value(c.pid), QString::fromUtf8(c.key)) << "pid " << c.pid;
}

TEST(WorkloadBuilder, attributionLooksSixteenAncestorsUp)
{
    // Pids run from 100, the app, to 100 + depth, the leaf. At depth 16 the leaf is 116 and its
    // sixteenth ancestor is the app itself. At depth 17 the leaf is 117 and its sixteenth ancestor
    // is 101, a plain worker, so the app is out of reach and the leaf keeps its own process id.
    for (const int depth : {16, 17}) {
        SCOPED_TRACE(depth);
        // The app at the top, then plain processes down to the leaf.
        QList<ProcessRecord> records{proc(100, 1, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor")};
        for (int i = 1; i <= depth; ++i)
            records << proc(100 + i, 99 + i, "worker", "/usr/bin/worker");
        const QHash<int32_t, QString> keys = keysByPID(WorkloadBuilder::build(records, {}, context()));
        const QString expected = depth <= WorkloadBuilder::maxAncestors ? QStringLiteral("app:/Applications/Editor.app")
                                                                         : records.last().id().prepend("process:");
        EXPECT_EQ(keys.value(100 + depth), expected);
    }
}

TEST(WorkloadBuilder, namesIconsMembersAndOrder)
{
    // Footprints are chosen so that the expected order differs from the input order: the totals
    // are 800, 410, 300 and 50 MB, then cupsd with no reading at all.
    const QList<ProcessRecord> records{
        proc(10, 1, "Editor", "/Applications/Editor.app/Contents/MacOS/Editor", "", 200 * MB),
        proc(11, 10, "Editor Helper", "/Applications/Editor.app/Contents/MacOS/Editor Helper", "", 100 * MB),
        proc(20, 1, "node", "/usr/local/bin/node", "/Users/u/shop", 300 * MB, "node server.js"),
        proc(21, 20, "make", "/usr/bin/make", "/Users/u/shop"),
        proc(22, 20, "node", "/usr/local/bin/node", "/Users/u/shop", 500 * MB, "node build.js"),
        proc(30, 1, "python3", "/usr/bin/python3", "", 50 * MB, "python3"),
        proc(40, 1, "cupsd", "/usr/sbin/cupsd"),
        proc(50, 1, "code", "/usr/share/code/code", "", 400 * MB),
        proc(51, 50, "claude", "/usr/local/bin/claude", "", 10 * MB, "claude"),
    };
    const QList<Workload> workloads = WorkloadBuilder::build(records, projectRoots, context());

    const struct {
        const char *id;
        const char *name;
        const char *subtitle;
        const char *icon;
        std::optional<const char *> projectPath;
        // Members are ordered by memory as well. In the shop project, 22 has 500 MB, 20 has 300 MB
        // and 21 has no reading, so it comes last.
        QList<int32_t> members;
        uint64_t memory;
        // Tells a workload with no reading from one whose readings add up to zero, since memory()
        // returns 0 in both cases.
        bool hasMemory;
    } expected[] = {
        {"project:/Users/u/shop", "shop", "Project \u00B7 processes working in this folder", "folder.fill",
         "/Users/u/shop", {22, 20, 21}, 800 * MB, true},
        {"app:/usr/share/code", "Visual Studio Code", "Application \u00B7 with the processes it started", "sparkle",
         std::nullopt, {50, 51}, 410 * MB, true},
        {"app:/Applications/Editor.app", "Editor", "Application \u00B7 with the processes it started", "app.dashed",
         std::nullopt, {10, 11}, 300 * MB, true},
        {"process:30:1000:0", "python3", "Python runtime", "terminal", std::nullopt, {30}, 50 * MB, true},
        {"process:40:1000:0", "cupsd", "Process", "gearshape", std::nullopt, {40}, 0, false},
    };
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(workloads.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < workloads.size(); ++i) {
        const Workload &w = workloads[i];
        const auto &e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(w.id, QString::fromUtf8(e.id));
        EXPECT_EQ(w.name, QString::fromUtf8(e.name));
        EXPECT_EQ(w.subtitle, QString::fromUtf8(e.subtitle));
        EXPECT_EQ(w.icon, QString::fromUtf8(e.icon));
        EXPECT_EQ(w.projectPath, e.projectPath ? std::optional<QString>(QString::fromUtf8(*e.projectPath))
                                               : std::nullopt);
        QList<int32_t> members;
        for (const ProcessRecord &p : w.processes)
            members << p.pid;
        EXPECT_EQ(members, e.members);
        EXPECT_EQ(w.memory(), e.memory);
        EXPECT_EQ(w.hasMemory(), e.hasMemory);
    }
}

TEST(Workload, totalsCountMissingReadingsAsZero)
{
    // Only a has a footprint, and c has no cpu or growth either. The sums are 120.5 + 2.5 = 123.0
    // for cpu and -4096 + 10000 = 5904 for growth, so shrinking members offset growing ones. One
    // node process among two cupsd is enough to make the workload a developer one.
    ProcessRecord a = proc(1, 0, "node", "/usr/bin/node", "", 100 * MB);
    a.cpu = 120.5;
    a.growth = -4096;
    ProcessRecord b = proc(2, 1, "cupsd", "/usr/sbin/cupsd");
    b.cpu = 2.5;
    b.growth = 10000;
    const ProcessRecord c = proc(3, 1, "cupsd", "/usr/sbin/cupsd");
    Workload w;
    w.processes = {a, b, c};
    EXPECT_EQ(w.memory(), 100 * MB);
    EXPECT_DOUBLE_EQ(w.cpu(), 123.0);
    EXPECT_EQ(w.growth(), 5904);
    EXPECT_TRUE(w.isDeveloper(context()));
    EXPECT_FALSE(w.isAgent(context()));
}

} // namespace
} // namespace korvane
