// Which processes may be held, what they are called, and how the offered
// trees are chosen and ordered.
#include "core/fixes/HoldCandidates.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Uid given to every record built here and to the snapshot alike, so a record counts as ours
// unless a case changes its uid.
constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1024 * 1024;

// Builds a record with the fields the tests don't vary already set. Since the start time is the
// same for all, records in one snapshot must differ by pid to be told apart. The last part of the
// fixed working directory is the "shop" seen in the expected labels. An empty signature falls back
// to the name.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &name, const QString &path,
                   uint64_t footprint = 0, const QString &signature = {})
{
    ProcessRecord r;
    r.pid = pid;
    r.ppid = ppid;
    r.uid = me;
    r.startSec = 1'700'000'000;
    r.startUsec = 10'000;
    r.name = name;
    r.path = path;
    r.cwd = QStringLiteral("/home/u/shop");
    r.footprint = footprint;
    r.signature = signature.isEmpty() ? name : signature;
    return r;
}

ProcessRecord claude(int32_t pid, int32_t ppid, uint64_t footprint)
{
    return proc(pid, ppid, QStringLiteral("claude"), QStringLiteral("/usr/local/bin/claude"), footprint);
}

ProcessRecord tool(int32_t pid, int32_t ppid, const QString &name, uint64_t footprint)
{
    return proc(pid, ppid, name, QStringLiteral("/home/u/shop/node_modules/.bin/") + name, footprint);
}

// Wraps the records in a snapshot with a fixed clock, 16 GiB of memory and empty sidecars, so
// nothing is held and no activity is known until a test adds it. The 999 is our own process's pid,
// which the "our own" case below relies on.
Snapshot snapshotOf(QList<ProcessRecord> processes)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const Sample sample(now, std::nullopt, std::nullopt, Pressure::normal, 16 * 1024 * MiB, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0, 0.0,
                        std::nullopt, std::nullopt);
    return Snapshot{std::move(processes), sample, {}, now, 999, me, {}};
}

// Passes the test's fixed naming context, so the labels don't depend on the machine running the
// tests.
QList<HoldCandidate> candidatesOf(const Snapshot &s, const QSet<QString> &excluding = {},
                                  uint64_t minimum = Hold::minimumBytes)
{
    return Hold::candidates(s, excluding, minimum, test::fixtureNamingContext());
}

QStringList labels(const QList<HoldCandidate> &list)
{
    QStringList out;
    for (const HoldCandidate &c : list)
        out << c.label;
    return out;
}

using test::pids;

TEST(HoldCandidates, HoldableOnlyForOurOwnPlainProcesses)
{
    struct Case {
        const char *what;
        ProcessRecord record;
        bool held;
        bool expected;
    };
    // Takes the record by value: each case changes its own copy, and the shared base stays as it
    // was for the next one.
    const auto with = [](ProcessRecord r, auto change) {
        change(r);
        return r;
    };
    // The base record passes every check, so a case that changes one field shows that this field
    // alone decides the answer.
    const ProcessRecord base = tool(4000, 1, QStringLiteral("jest"), 0);
    const QList<Case> cases = {
        {"ordinary", base, false, true},
        {"pid 1", with(base, [](ProcessRecord &r) { r.pid = 1; }), false, false},
        {"pid 100", with(base, [](ProcessRecord &r) { r.pid = 100; }), false, true},
        {"pid 101", with(base, [](ProcessRecord &r) { r.pid = 101; }), false, true},
        {"our own", with(base, [](ProcessRecord &r) { r.pid = 999; }), false, false},
        {"another user", with(base, [](ProcessRecord &r) { r.uid = 0; }), false, false},
        {"no path", with(base, [](ProcessRecord &r) { r.path.clear(); }), false, false},
        {"system path", with(base, [](ProcessRecord &r) { r.path = QStringLiteral("/usr/sbin/cargo"); }),
         false, false},
        {"inside an app bundle",
         with(base, [](ProcessRecord &r) { r.path = QStringLiteral("/Applications/X.app/Contents/MacOS/jest"); }),
         false, false},
        {"already held", base, true, false},
    };
    for (const Case &c : cases) {
        // A fresh snapshot for each case keeps a held id from carrying over into the next one.
        Snapshot s = snapshotOf({c.record});
        if (c.held)
            s.sidecars.heldProcessIDs.insert(c.record.id());
        EXPECT_EQ(Hold::holdable(c.record, s), c.expected) << c.what;
    }
}

TEST(HoldCandidates, ToolNames)
{
    struct Case {
        const char *name;
        const char *signature;
        std::optional<QString> expected;
    };
    // A script runtime is looked through to the words after it: in "node a b c jest" the tool is
    // word five, one past the last word examined. A path counts by its final component, so
    // "/app/node_modules/.bin/jest" gives "jest". "next" needs its second word, as "build" gives a
    // name and "dev" gives none. "Cargo" is known by its process name alone, whatever its case or
    // signature.
    const QList<Case> cases = {
        {"node", "node /app/node_modules/.bin/jest --watch", QStringLiteral("jest")},
        {"python3", "python3 -m pytest", QStringLiteral("pytest")},
        {"node", "node next build", QStringLiteral("next build")},
        {"node", "node next dev", std::nullopt},
        {"Cargo", "whatever", QStringLiteral("cargo")},
        {"node", "node a b c jest", std::nullopt},   // fifth word: not looked at
        {"node", "jest a b", std::nullopt},          // the first word is the runtime
        {"bash", "bash jest", std::nullopt},         // not a script runtime
        {"bun", "bun x vitest", QStringLiteral("vitest")},
    };
    for (const Case &c : cases) {
        // The path is the same for all cases and names no tool, so the answer has to come from the
        // name or the signature.
        ProcessRecord r = proc(4000, 1, QString::fromUtf8(c.name), QStringLiteral("/usr/bin/x"));
        r.signature = QString::fromUtf8(c.signature);
        EXPECT_EQ(Hold::toolName(r), c.expected) << c.name << " / " << c.signature;
    }
}

TEST(HoldCandidates, AgentTreesCoverTheirToolsAndInnerAgents)
{
    // Outer agent 200 starts an inner agent 210 and a jest run 220 (with a
    // worker 221); a separate cargo run 300 stands alone.
    const Snapshot s = snapshotOf({
        claude(200, 150, 300 * MiB),
        claude(210, 200, 100 * MiB),
        tool(220, 200, QStringLiteral("jest"), 100 * MiB),
        tool(221, 220, QStringLiteral("node"), 20 * MiB),
        tool(300, 150, QStringLiteral("cargo"), 500 * MiB),
        proc(150, 1, QStringLiteral("bash"), QStringLiteral("/usr/bin/bash")),
    });
    // The bash process 150 is the parent of both the agent and cargo, yet it joins neither tree:
    // trees grow downwards from the agent or tool.
    const auto list = candidatesOf(s);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].label, QStringLiteral("Claude Code \u00B7 shop"));
    EXPECT_EQ(list[0].kind, HoldCandidate::Kind::agent);
    // The root comes first and each parent precedes its children. The inner agent 210 and the tool
    // 220 are targets of the outer agent rather than candidates of their own.
    EXPECT_EQ(pids(list[0].targets), (QList<int32_t>{200, 210, 220, 221}));
    // The whole tree is counted: 300 + 100 + 100 + 20 MiB.
    EXPECT_EQ(list[0].bytes, 520 * MiB);
    EXPECT_EQ(list[0].id, s.processes[0].id());
    EXPECT_EQ(list[1].label, QStringLiteral("cargo in shop"));
    EXPECT_EQ(list[1].kind, HoldCandidate::Kind::tool);

    // An agent tree that is too small or excluded still hides its tools.
    EXPECT_EQ(labels(candidatesOf(s, {}, 600 * MiB)), QStringList{});
    // Excluding the agent doesn't promote jest to a candidate of its own; cargo remains because it
    // lies outside that tree.
    EXPECT_EQ(labels(candidatesOf(s, {s.processes[0].id()})), QStringList{"cargo in shop"});
    // A subtree of exactly the minimum is offered.
    EXPECT_EQ(labels(candidatesOf(s, {}, 520 * MiB)), QStringList{"Claude Code \u00B7 shop"});
}

TEST(HoldCandidates, IdleBeforeWorkingThenLargerFirst)
{
    // Four separate trees, each a child of pid 1. The two idle ones come first although both busy
    // ones are larger. Among the busy ones size decides, 4096 MiB before 1024 MiB. The idle pair
    // ties at 450 MiB, and the agent precedes the tool even though it has the higher pid and
    // stands last in the snapshot.
    ProcessRecord bigBusy = tool(400, 1, QStringLiteral("webpack"), 4096 * MiB);
    bigBusy.cpu = 50;
    ProcessRecord smallIdle = tool(410, 1, QStringLiteral("tsc"), 450 * MiB);
    ProcessRecord midBusy = tool(420, 1, QStringLiteral("rollup"), 1024 * MiB);
    // Just above the 2 percent limit, which is enough to rank behind every idle tree.
    midBusy.cpu = 3;
    ProcessRecord equalAgent = claude(430, 1, 450 * MiB);
    const Snapshot s = snapshotOf({bigBusy, smallIdle, midBusy, equalAgent});
    EXPECT_EQ(labels(candidatesOf(s)),
              (QStringList{"Claude Code \u00B7 shop", "tsc in shop", "webpack in shop", "rollup in shop"}));
}

TEST(HoldCandidates, WorkingNowThresholds)
{
    struct Case {
        const char *what;
        std::optional<double> cpu;
        std::optional<double> activeAgo;
        bool expected;
    };
    // Either sign is enough by itself. Both limits are strict: CPU must be above 2 percent, and
    // the last activity less than 120 seconds ago. A missing reading counts as idle.
    const QList<Case> cases = {
        {"2 percent", 2.0, std::nullopt, false},
        {"2.1 percent", 2.1, std::nullopt, true},
        {"no reading", std::nullopt, std::nullopt, false},
        {"active 119 s ago", std::nullopt, 119.0, true},
        {"active 120 s ago", std::nullopt, 120.0, false},
    };
    for (const Case &c : cases) {
        ProcessRecord r = tool(500, 1, QStringLiteral("jest"), 0);
        r.cpu = c.cpu;
        Snapshot s = snapshotOf({r});
        // Without a value the id stays out of the map altogether, which is how "never seen active"
        // is represented.
        if (c.activeAgo)
            s.sidecars.lastActive.insert(r.id(), s.now.addMSecs(-qint64(*c.activeAgo * 1000)));
        EXPECT_EQ(Hold::workingNow({r}, s), c.expected) << c.what;
    }
}

} // namespace
