/*
 * Checks which processes LeftoversDetector reports as left running, and with what size limits,
 * wording and fix. Small builders make process records and wrap them in a Snapshot, with sidecars
 * that say which pid was responsible for which process. detect() turns that into findings, whose
 * ids, targets and texts are compared. Start times follow from pids, and many expected results
 * depend on that order, because a server is tied to an app only if the app is the older of the
 * two. Each of the five kinds has a builder that yields just that finding, and the last test puts
 * all five into one snapshot.
 */
#include "core/diagnosis/LeftoversDetector.h"

#include "support/TestSupport.h"

#include <QTimeZone>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The user the snapshots are taken for. Processes of other users are left out, which the orphan
// test checks with uid me + 1.
constexpr uint32_t me = 1000;
constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;
// This is 100,000 seconds after startBase, so a process with pid 500 is 99,500 seconds old, a
// little over a day.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'100'000, Qt::UTC);
// Every process starts here plus its pid (seconds), so lower pids are older.
constexpr uint64_t startBase = 1'700'000'000;

const ProcessNaming::Context &naming()
{
    return test::homeNamingContext();
}

// Built on first use and then shared by the tests through a const reference, so the cases differ
// only in the snapshot they pass in.
const LeftoversDetector &detector()
{
    static const LeftoversDetector instance(QStringLiteral("leftovers"), Pack::leftovers, naming());
    return instance;
}

// An empty signature is replaced by the process name. A test that needs a record with no command
// line must therefore clear the signature field afterwards, as the duplicates test does.
ProcessRecord proc(int32_t pid, int32_t ppid, const QString &path, uint64_t footprint = 100 * MiB,
                   const QString &signature = QString())
{
    ProcessRecord r = test::process(pid, ppid, path, startBase);
    r.footprint = footprint;
    r.signature = signature.isEmpty() ? r.name : signature;
    return r;
}

// The path is plain node, so it is the signature that marks this as an MCP server. The record
// starts at startBase + pid, and tests that need another age change startSec afterwards.
ProcessRecord mcp(int32_t pid, int32_t ppid, uint64_t footprint = 100 * MiB,
                  const QString &signature = QStringLiteral("node server-filesystem mcp"))
{
    return proc(pid, ppid, QStringLiteral("/usr/bin/node"), footprint, signature);
}

// Uses the same executable as mcp(), so only the signature tells a dev server from an MCP server.
ProcessRecord dev(int32_t pid, int32_t ppid, uint64_t footprint = 100 * MiB)
{
    return proc(pid, ppid, QStringLiteral("/usr/bin/node"), footprint, QStringLiteral("node vite dev"));
}

// A running agent. As the parent of servers it is the owner that duplicates are grouped under, and
// as a child of a server it keeps that server from being reported.
ProcessRecord claude(int32_t pid, int32_t ppid = 1)
{
    return proc(pid, ppid, QStringLiteral("/home/u/.local/bin/claude"), 10 * MiB);
}

const QString terminalPath = QStringLiteral("/System/Applications/Utilities/Terminal.app/Contents/MacOS/Terminal");
const QString itermPath = QStringLiteral("/Applications/iTerm.app/Contents/MacOS/iTerm2");

// The responsible map goes from a process's pid to the pid that was responsible for it. Left
// empty, it gives the watcher's view, in which servers are reported neither as orphaned nor as
// ended.
Snapshot snapshot(QList<ProcessRecord> processes, QHash<int32_t, int32_t> responsible = {})
{
    Sidecars sidecars;
    sidecars.responsiblePIDs = std::move(responsible);
    return Snapshot{std::move(processes), test::plainSample(now), {}, now, 999, me, std::move(sidecars)};
}

// A client app, started well before any server, remembered as seen just now.
ClientMemory::Seen remembered(uint64_t startSec = startBase)
{
    // The default start lies before that of every record proc() makes, since pids are positive.
    // The age check therefore passes unless a test gives a later start.
    return ClientMemory::Seen{startSec, 0, QStringLiteral("Claude"), now};
}

// The five kinds, each made of processes of the given total size.
Snapshot orphanVerified(uint64_t bytes)
{
    // The server's parent is pid 1 and its responsible pid 450 is not in the process list, so the
    // app that started it is gone. The memory stored under 450 is what makes this the verified
    // kind.
    Snapshot s = snapshot({mcp(500, 1, bytes)}, {{500, 450}});
    s.sidecars.pastClients.insert(450, remembered());
    return s;
}
Snapshot orphanUnverified(uint64_t bytes)
{
    // The same processes as in orphanVerified() but with nothing remembered about pid 450, so the
    // app cannot be identified as an AI app.
    return snapshot({mcp(500, 1, bytes)}, {{500, 450}});
}
Snapshot sessionEnded(uint64_t bytes)
{
    // Here pid 450 is in the list and started 50 seconds before the server. The app still runs,
    // and only the session inside it has ended.
    return snapshot({proc(450, 1, terminalPath), mcp(500, 1, bytes)}, {{500, 450}});
}
Snapshot duplicate(uint64_t bytes)
{
    // Two copies of one server in one conversation, five minutes apart.
    ProcessRecord older = mcp(501, 300, bytes);
    // Stays at 10 MiB whatever size is asked for. The newest copy is kept, so the estimate must
    // equal the older copy's bytes alone.
    ProcessRecord newer = mcp(502, 300, 10 * MiB);
    newer.startSec = older.startSec + 300;
    return snapshot({claude(300), older, newer});
}
Snapshot abandoned(uint64_t bytes)
{
    // No responsible pid is given, because this kind is recognised by the missing parent alone.
    return snapshot({dev(500, 1, bytes)});
}

// Sorted, so that comparisons do not depend on the order in which the detector collects a tree.
QList<int32_t> pids(const QList<Target> &targets)
{
    QList<int32_t> result;
    for (const Target &t : targets)
        result.append(t.pid);
    std::sort(result.begin(), result.end());
    return result;
}

// Not sorted: the order of the findings is part of what the tests compare.
QStringList kinds(const QList<Finding> &findings)
{
    QStringList result;
    for (const Finding &f : findings)
        result.append(f.id);
    return result;
}

const QString orphanID = QStringLiteral("leftovers.orphan-mcp");
const QString unverifiedID = QStringLiteral("leftovers.orphan-mcp-unverified");
const QString endedID = QStringLiteral("leftovers.session-ended-mcp");
const QString duplicateID = QStringLiteral("leftovers.duplicate-mcp");
const QString abandonedID = QStringLiteral("leftovers.abandoned-dev");

} // namespace

// The size limits are exclusive. A finding appears from one byte above the minimum, and its
// severity rises from one byte above 512 MiB. Duplicates have no such rise and stay a suggestion
// even at 4 GiB. Only the verified orphan may be stopped without confirmation.
TEST(LeftoversDetector, SizeThresholdsAndSeverities)
{
    struct Kind {
        QString id;
        std::function<Snapshot(uint64_t)> make;
        uint64_t minimum;
        bool alwaysSuggest;
        bool needsConfirmation;
    };
    const Kind kindsTable[] = {
        {orphanID, orphanVerified, 32 * MiB, false, false},
        {unverifiedID, orphanUnverified, 32 * MiB, false, true},
        {endedID, sessionEnded, 64 * MiB, false, true},
        {duplicateID, duplicate, 64 * MiB, true, true},
        {abandonedID, abandoned, 64 * MiB, false, true},
    };
    for (const Kind &kind : kindsTable) {
        const std::string what = kind.id.toStdString();
        // For duplicates the two copies add up to 64 + 10 = 74 MiB here, which is above the
        // minimum, so an empty result also shows that the kept copy is not counted.
        EXPECT_TRUE(detector().detect(kind.make(kind.minimum)).isEmpty()) << what;

        const struct {
            uint64_t bytes;
            Severity severity;
        } sizes[] = {
            {kind.minimum + 1, Severity::suggest},
            {512 * MiB, Severity::suggest},
            {512 * MiB + 1, kind.alwaysSuggest ? Severity::suggest : Severity::important},
            {4 * GiB, kind.alwaysSuggest ? Severity::suggest : Severity::important},
        };
        for (const auto &size : sizes) {
            const QList<Finding> found = detector().detect(kind.make(size.bytes));
            // Must be an ASSERT, because found[0] is read next. A failure ends the whole test,
            // including the kinds that come later in the table.
            ASSERT_EQ(found.size(), 1) << what << " " << size.bytes;
            const Finding &f = found[0];
            EXPECT_EQ(f.id, kind.id);
            EXPECT_EQ(f.detectorID, kind.id);
            EXPECT_EQ(f.pack, Pack::leftovers);
            EXPECT_EQ(f.estimate, (Estimate{size.bytes, Confidence::measured})) << what;
            EXPECT_EQ(f.severity, size.severity) << what << " " << size.bytes;
            EXPECT_EQ(f.needsConfirmation, kind.needsConfirmation) << what;
        }
    }
}

TEST(LeftoversDetector, OrphanedServersAreAttributedOnlyToAnAIAppThatStartedThem)
{
    struct Case {
        const char *what;
        std::function<Snapshot()> make;
        QStringList kinds;
    };
    // No case lists a process 450, so the app responsible for the server is gone. The lambdas
    // capture this map by reference, which works because they are called before the test returns.
    const QHash<int32_t, int32_t> gone{{500, 450}};
    const Case cases[] = {
        {"remembered AI app started before it", [&] { return orphanVerified(100 * MiB); }, {orphanID}},
        {"remembered AI app started after it",
         [&] {
             // The server started at startBase + 500 and the remembered app one second later, so
             // that app cannot have started it. The finding stays, but as the unverified kind.
             Snapshot s = snapshot({mcp(500, 1)}, gone);
             s.sidecars.pastClients.insert(450, remembered(startBase + 501));
             return s;
         },
         {unverifiedID}},
        {"remembered AI app last seen before it started",
         [&] {
             Snapshot s = snapshot({mcp(500, 1)}, gone);
             ClientMemory::Seen seen = remembered();
             // The app is older than the server but was last seen 100 seconds before the server
             // started. Being older is not enough: it must also have been seen after that moment.
             seen.lastSeen = QDateTime::fromSecsSinceEpoch(qint64(startBase + 400), Qt::UTC);
             s.sidecars.pastClients.insert(450, seen);
             return s;
         },
         {unverifiedID}},
        {"no app remembered", [&] { return orphanUnverified(100 * MiB); }, {unverifiedID}},
        {"the desktop app's launcher",
         [&] {
             // Nothing is remembered about pid 450 in this case and the next two. The server's own
             // path, inside an AI app's install location, is enough to verify it.
             return snapshot({proc(500, 1, QStringLiteral("/Applications/Claude.app/Contents/Helpers/disclaimer"))},
                             gone);
         },
         {orphanID}},
        {"inside an AI app's bundle",
         [&] {
             return snapshot({proc(500, 1, QStringLiteral("/Applications/Cursor.app/Contents/Resources/server"),
                                   100 * MiB, QStringLiteral("server --stdio"))},
                             gone);
         },
         {orphanID}},
        {"inside an AI app's Linux install folder",
         [&] {
             return snapshot({proc(500, 1, QStringLiteral("/usr/share/cursor/resources/server"), 100 * MiB,
                                   QStringLiteral("server --stdio"))},
                             gone);
         },
         {orphanID}},
        {"no responsible pid (the watcher's snapshot)", [&] { return snapshot({mcp(500, 1)}); }, {}},
        {"an agent in its tree",
         [&] {
             // The cases that begin with orphanVerified() take a snapshot that is reported and
             // change one thing, so an empty result can only come from that change.
             Snapshot s = orphanVerified(100 * MiB);
             s.processes.append(claude(501, 500));
             return s;
         },
         {}},
        {"a service manager job",
         [&] {
             Snapshot s = orphanVerified(100 * MiB);
             s.sidecars.unitPIDs.insert(500);
             return s;
         },
         {}},
        {"its shell still runs",
         [&] { return snapshot({proc(400, 1, QStringLiteral("/usr/bin/bash")), mcp(500, 400)}, gone); },
         {}},
        {"held", [&] {
             Snapshot s = orphanVerified(100 * MiB);
             // Holds are looked up by the record's id(), not by the bare pid as the service
             // manager's jobs are.
             s.sidecars.heldProcessIDs.insert(s.processes[0].id());
             return s;
         },
         {}},
        {"another user's", [&] {
             Snapshot s = orphanVerified(100 * MiB);
             s.processes[0].uid = me + 1;
             return s;
         },
         {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kinds(detector().detect(c.make())), c.kinds) << c.what;
}

TEST(LeftoversDetector, AChainOfOrphanedServersIsOneHelper)
{
    // Process 501 is a child of 500, so the two form one tree. The title counts the tree once, yet
    // both processes are stopped and both count towards the estimate, 40 + 40 = 80 MiB.
    Snapshot s = snapshot({mcp(500, 1, 40 * MiB), mcp(501, 500, 40 * MiB)}, {{500, 450}, {501, 450}});
    s.sidecars.pastClients.insert(450, remembered());
    const QList<Finding> found = detector().detect(s);
    ASSERT_EQ(kinds(found), QStringList{orphanID});
    EXPECT_EQ(found[0].title, QStringLiteral("1 AI-tool helper left running"));
    EXPECT_EQ(pids(found[0].targets), (QList<int32_t>{500, 501}));
    EXPECT_EQ(found[0].estimate.bytes, 80 * MiB);
}

TEST(LeftoversDetector, SessionEndedServersWhileTheirAppRuns)
{
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QHash<int32_t, int32_t> responsible;
        bool reported;
    };
    ProcessRecord olderServer = mcp(500, 1);
    // Replaces the startBase + 500 that mcp() gave it. Pid 500 would otherwise be younger than the
    // app, and the row would test nothing new.
    olderServer.startSec = startBase; // before the app at 450
    // The first row meets all the conditions: the server's parent is gone, its responsible app
    // still runs and is older, its path lies outside any app folder, and no agent runs below it.
    // Each later row breaks one of them.
    const Case cases[] = {
        {"app started before the server", {proc(450, 1, terminalPath), mcp(500, 1)}, {{500, 450}}, true},
        {"app started after the server", {proc(450, 1, terminalPath), olderServer}, {{500, 450}}, false},
        {"server inside an app bundle",
         {proc(450, 1, terminalPath), proc(500, 1, QStringLiteral("/Applications/Tool.app/Contents/mcp-server"))},
         {{500, 450}},
         false},
        {"server inside a Linux app folder",
         {proc(450, 1, terminalPath), proc(500, 1, QStringLiteral("/opt/tool/resources/mcp-server"))},
         {{500, 450}},
         false},
        {"server still has a parent", {proc(450, 1, terminalPath), mcp(500, 450)}, {{500, 450}}, false},
        {"server is its own responsible process", {proc(450, 1, terminalPath), mcp(500, 1)}, {{500, 500}}, false},
        {"responsible pid is the service manager", {mcp(500, 1)}, {{500, 1}}, false},
        {"an agent in its tree", {proc(450, 1, terminalPath), mcp(500, 1), claude(501, 500)}, {{500, 450}}, false},
    };
    for (const Case &c : cases) {
        const QStringList found = kinds(detector().detect(snapshot(c.processes, c.responsible)));
        // Looks for this one kind only, since a row that is not an ended session may still give a
        // finding of another kind.
        EXPECT_EQ(found.contains(endedID), c.reported) << c.what;
    }
}

TEST(LeftoversDetector, TextsOfEachKind)
{
    struct Case {
        const char *what;
        Snapshot snapshot;
        QString title;
        QString explanation;
        QString appName;
        QString label;
        QString detail;
        // Empty only for verified orphans, the kind that also needs no confirmation. The other
        // four kinds carry a warning.
        std::optional<QString> caution;
    };
    const QString keepIfYours =
        QStringLiteral("If you started one of these yourself to keep running in the background, keep it.");

    // Two servers of one remembered app share a single finding. The unverified pair below does
    // too, although its servers point to two different missing pids, 450 and 460.
    Snapshot twoOrphans = snapshot({mcp(500, 1), mcp(510, 1)}, {{500, 450}, {510, 450}});
    twoOrphans.sidecars.pastClients.insert(450, remembered());

    ProcessRecord oldCopy = mcp(501, 300);
    ProcessRecord newCopy = mcp(502, 300);
    // The copies end up 601 seconds apart, as their pids already differ by one second. That is
    // well past the 120 seconds that make an older copy surplus.
    newCopy.startSec += 600;

    // An app without a display name falls back to the general "AI tools". In the Terminal and
    // iTerm row, Terminal is named once although two of the three servers belong to it. It also
    // comes first, although iTerm leads the process list. The dev server pair mixes a process
    // adopted by pid 1 with one whose parent 4242 is not listed.
    const Case cases[] = {
        {"two orphans", twoOrphans, QStringLiteral("2 AI-tool helpers left running"),
         QStringLiteral("These MCP servers were started by an AI app that has since closed. Nothing is connected to "
                        "them."),
         QStringLiteral("AI tools"), QStringLiteral("Stop leftover helpers"),
         QStringLiteral("Asks each helper to exit. Your AI apps start fresh ones when they need them."), std::nullopt},
        {"one unverified orphan", orphanUnverified(100 * MiB),
         QStringLiteral("1 background helper left running after its app closed"),
         QStringLiteral("This looks like an MCP server, and the app or terminal that started it has closed. Korvane "
                        "can't tell whether that was an AI app."),
         QStringLiteral("AI tools"), QStringLiteral("Stop leftover helpers"), QStringLiteral("Asks each one to exit."),
         keepIfYours},
        {"two unverified orphans", snapshot({mcp(500, 1), mcp(510, 1)}, {{500, 450}, {510, 460}}),
         QStringLiteral("2 background helpers left running after their app closed"),
         QStringLiteral("These look like MCP servers, and the app or terminal that started them has closed. Korvane "
                        "can't tell whether that was an AI app."),
         QStringLiteral("AI tools"), QStringLiteral("Stop leftover helpers"), QStringLiteral("Asks each one to exit."),
         keepIfYours},
        {"one ended chat in an app without a name",
         snapshot({proc(450, 1, QStringLiteral("/usr/libexec/gnome-terminal-server")), mcp(500, 1)}, {{500, 450}}),
         QStringLiteral("1 AI chat tool left running after its chat ended"),
         QStringLiteral("The AI chat or terminal session that started these MCP servers has closed, but they kept "
                        "running. Nothing is connected to them any more."),
         QStringLiteral("AI tools"), QStringLiteral("Stop leftover chat tools"),
         QStringLiteral("Asks each one to exit. Open chats are untouched and start their own when they need them."),
         keepIfYours},
        {"ended chats in Terminal and iTerm",
         snapshot({proc(440, 1, itermPath), proc(450, 1, terminalPath), mcp(500, 1), mcp(510, 1), mcp(520, 1)},
                  {{500, 450}, {510, 440}, {520, 450}}),
         QStringLiteral("3 AI chat tools left running after their chats ended"),
         QStringLiteral("The AI chat or terminal session that started these MCP servers has closed, but they kept "
                        "running. Nothing is connected to them any more."),
         QStringLiteral("Terminal and iTerm"), QStringLiteral("Stop leftover chat tools"),
         QStringLiteral("Asks each one to exit. Open chats are untouched and start their own when they need them."),
         keepIfYours},
        {"an older copy", snapshot({claude(300), oldCopy, newCopy}), QStringLiteral("1 duplicate AI chat tool"),
         QStringLiteral("Claude Code started the same MCP server again later in the same conversation, and the "
                        "earlier copy kept running. The newest copy of each stays."),
         QStringLiteral("Claude Code"), QStringLiteral("Stop older copies"),
         QStringLiteral("Keeps the newest copy of each server."),
         QStringLiteral("If a tool stops responding in that chat, reconnect it from the agent's MCP settings (/mcp in "
                        "Claude Code).")},
        {"one dev server", abandoned(100 * MiB), QStringLiteral("1 dev server or code helper still running"),
         QStringLiteral("Its terminal or editor window has closed, but it kept running in the background."),
         QStringLiteral("Developer tools"), QStringLiteral("Stop it"), QStringLiteral("Asks each one to exit."),
         QStringLiteral("If you started a server on purpose in the background, keep it.")},
        {"two dev servers", snapshot({dev(500, 1), dev(510, 4242)}),
         QStringLiteral("2 dev servers or code helpers still running"),
         QStringLiteral("Their terminal or editor window has closed, but they kept running in the background."),
         QStringLiteral("Developer tools"), QStringLiteral("Stop them"), QStringLiteral("Asks each one to exit."),
         QStringLiteral("If you started a server on purpose in the background, keep it.")},
    };
    for (const Case &c : cases) {
        const QList<Finding> found = detector().detect(c.snapshot);
        // Exactly one finding also means that no server is reported under two kinds at once.
        ASSERT_EQ(found.size(), 1) << c.what;
        const Finding &f = found[0];
        EXPECT_EQ(f.title, c.title) << c.what;
        EXPECT_EQ(f.explanation, c.explanation) << c.what;
        EXPECT_EQ(f.appName, c.appName) << c.what;
        ASSERT_TRUE(f.fix.has_value()) << c.what;
        EXPECT_EQ(f.fix->label, c.label) << c.what;
        EXPECT_EQ(f.fix->detail, c.detail) << c.what;
        EXPECT_EQ(f.fix->caution, c.caution) << c.what;
        // This holds for the duplicate row too, although its agent is still running.
        EXPECT_TRUE(f.steps.isEmpty() && f.agentsWorking.isEmpty()) << c.what;
    }
}

TEST(LeftoversDetector, ExtraCopiesKeepTheNewestBurst)
{
    struct Case {
        const char *what;
        QList<double> starts; // seconds, in the order given
        // Listed newest first. The comparison below does not sort, so the order in which
        // extraCopies() returns them is checked as well.
        QList<double> surplus;
    };
    // Copies started up to 10 seconds apart form a burst, and as many of the newest copies stay as
    // a burst holds. With starts 0, 5 and 300 the burst has two, so 300 and 5 stay and 0 is
    // surplus. With 0, 11 and 300 there is no burst, so only 300 stays. A surplus copy must also
    // be at least 120 seconds older than the newest: with 0, 5 and 60 nothing is returned. The 5
    // seconds between 0 and its kept neighbour do not matter in the first example.
    const Case cases[] = {
        {"none", {}, {}},
        {"one copy", {0}, {}},
        {"a burst of two, then one much later", {0, 5, 300}, {0}},
        {"a burst of two, then one a minute later", {0, 5, 60}, {}},
        {"two together, however old", {0, 5}, {}},
        {"two exactly 10 s apart are one burst", {0, 10, 300}, {0}},
        {"two 11 s apart are not", {0, 11, 300}, {11, 0}},
        {"two apart by exactly 120 s", {120, 0}, {0}},
        {"two apart by just under 120 s", {0, 119.999}, {}},
        {"two bursts of two", {0, 5, 300, 305}, {5, 0}},
        {"three apart, given in any order", {600, 0, 300}, {300, 0}},
    };
    for (const Case &c : cases) {
        QList<ProcessRecord> copies;
        for (qsizetype i = 0; i < c.starts.size(); ++i) {
            ProcessRecord r = mcp(int32_t(500 + i), 300);
            const double start = double(startBase) + c.starts[i];
            r.startSec = uint64_t(start);
            // Rounded and not cut off, because a double of this size holds a fraction such as .999
            // only approximately, and cutting could lose a microsecond. This matters for the row
            // at 119.999, just below the limit.
            r.startUsec = uint64_t(std::llround((start - double(r.startSec)) * 1e6));
            copies.append(r);
        }
        QList<double> surplus;
        for (const ProcessRecord &r : LeftoversDetector::extraCopies(copies))
            surplus.append(double(r.startSec - startBase) + double(r.startUsec) / 1e6);
        EXPECT_EQ(surplus, c.surplus) << c.what;
    }
}

TEST(LeftoversDetector, DuplicatesAreGroupedPerAgentAndCommandLine)
{
    // An older and a newer copy, ten minutes apart; the name tells they are servers.
    const auto copies = [](int32_t owner, int32_t first, const QString &signature) {
        QList<ProcessRecord> result;
        for (int32_t pid : {first, first + 1}) {
            ProcessRecord r = proc(pid, owner, QStringLiteral("/home/u/bin/mcp-fs"));
            // Set after proc(), which would replace an empty signature with the process name and
            // so defeat the case without a command line.
            r.signature = signature;
            result.append(r);
        }
        // Overrides the one-second gap that the consecutive pids give, making it exactly 600
        // seconds, far enough for the older copy to be surplus.
        result[1].startSec = result[0].startSec + 600;
        return result;
    };
    const QString sig = QStringLiteral("mcp-fs --root src");
    const QList<ProcessRecord> agentOnly{claude(300)};
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QList<int32_t> targets; // empty: no duplicate finding
    };
    // Copies belong together only if the same agent is their direct parent and their command lines
    // are equal and not empty. In the rows that vary one of these, mid(0, 1) takes the older copy
    // from one set and mid(1) the newer from another. The pids and the gap stay the same, and only
    // the command line or the owner differs.
    const Case cases[] = {
        {"two copies under one agent", agentOnly + copies(300, 500, sig), {500}},
        {"a helper of the older copy goes with it",
         agentOnly + copies(300, 500, sig) + QList<ProcessRecord>{dev(502, 500, MiB)}, {500, 502}},
        {"owned by an app that is not an agent",
         QList<ProcessRecord>{proc(300, 1, QStringLiteral("/Applications/Cursor.app/Contents/MacOS/Cursor"))}
             + copies(300, 500, sig),
         {}},
        {"without a command line", agentOnly + copies(300, 500, QString()), {}},
        {"different command lines",
         agentOnly + copies(300, 500, sig).mid(0, 1) + copies(300, 500, sig + QStringLiteral(" --x")).mid(1), {}},
        {"one copy under each of two agents",
         QList<ProcessRecord>{claude(300), claude(301)} + copies(300, 500, sig).mid(0, 1)
             + copies(301, 500, sig).mid(1),
         {}},
        {"the copies' parent is itself a server",
         agentOnly + QList<ProcessRecord>{mcp(400, 300, MiB)} + copies(400, 500, sig), {}},
    };
    for (const Case &c : cases) {
        const QList<Finding> found = detector().detect(snapshot(c.processes));
        // Searched by id, because the snapshot may also give findings of other kinds.
        const auto dup = std::find_if(found.cbegin(), found.cend(), [](const Finding &f) { return f.id == duplicateID; });
        if (c.targets.isEmpty()) {
            EXPECT_EQ(dup, found.cend()) << c.what;
            continue;
        }
        ASSERT_NE(dup, found.cend()) << c.what;
        // Includes children of the surplus copy: in the second row, pid 502 runs under 500 and has
        // to be stopped with it, while the newer copy 501 stays.
        EXPECT_EQ(pids(dup->targets), c.targets) << c.what;
    }
}

TEST(LeftoversDetector, AbandonedDevServersAndLanguageServers)
{
    // A live parent for the case in which the terminal still runs. The same server with a parent
    // that is not listed counts as abandoned.
    const ProcessRecord bash = proc(400, 1, QStringLiteral("/usr/bin/bash"));
    struct Case {
        const char *what;
        QList<ProcessRecord> processes;
        QList<int32_t> targets; // empty: none
        QSet<int32_t> jobs = {};
    };
    // In the row with a child, neither the 60 MiB server nor its 10 MiB child passes the 64 MiB
    // minimum alone. Their 70 MiB together does, so the size is taken over the whole tree. The
    // watch-mode row has a command line that fits both kinds, and being an MCP server rules out
    // the dev server finding.
    const Case cases[] = {
        {"adopted by the service manager", {dev(500, 1)}, {500}},
        {"parent gone from the table", {dev(500, 4242)}, {500}},
        {"its terminal still runs", {bash, dev(500, 400)}, {}},
        {"a language server", {proc(500, 1, QStringLiteral("/home/u/go/bin/gopls"))}, {500}},
        {"a dev server with its own child", {dev(500, 1, 60 * MiB), proc(501, 500, QStringLiteral("/opt/esbuild/esbuild"), 10 * MiB)},
         {500, 501}},
        {"an MCP server in watch mode",
         {proc(500, 1, QStringLiteral("/usr/bin/node"), 100 * MiB, QStringLiteral("node mcp-server watch"))},
         {}},
        {"a service manager job", {dev(500, 1)}, {}, {500}},
    };
    for (const Case &c : cases) {
        Snapshot s = snapshot(c.processes);
        // Jobs of the service manager are meant to run without a terminal, so a listed pid is left
        // out even though its parent is 1.
        s.sidecars.unitPIDs = c.jobs;
        const QList<Finding> found = detector().detect(s);
        const auto hit = std::find_if(found.cbegin(), found.cend(), [](const Finding &f) { return f.id == abandonedID; });
        if (c.targets.isEmpty()) {
            EXPECT_EQ(hit, found.cend()) << c.what;
            continue;
        }
        ASSERT_NE(hit, found.cend()) << c.what;
        EXPECT_EQ(pids(hit->targets), c.targets) << c.what;
        // The action stops what the finding lists, and measures the same.
        ASSERT_TRUE(hit->fix.has_value());
        EXPECT_EQ(hit->fix->action, FixAction(FixAction::Terminate{hit->targets}));
        QStringList ids;
        for (const Target &t : hit->targets)
            ids.append(t.processID);
        // Compared as a list, so the measured processes must come in the same order as the
        // targets.
        EXPECT_EQ(hit->fix->scope, MeasureScope(MeasureScope::Processes{ids}));
        EXPECT_FALSE(hit->fix->restarts);
    }
}

TEST(LeftoversDetector, AllKindsInTableOrderAndTheWatchersView)
{
    ProcessRecord oldCopy = mcp(530, 300);
    ProcessRecord newCopy = mcp(531, 300);
    newCopy.startSec += 600;
    // Each kind has its own processes. Server 500 points to the remembered pid 450, 510 to the
    // unknown 460, and 520 to the running Terminal 470. Servers 530 and 531 are copies under agent
    // 300, and 540 is a dev server without a parent. No process may appear in a second kind or
    // take another's place.
    Snapshot s = snapshot({claude(300), proc(470, 1, terminalPath), mcp(500, 1), mcp(510, 1), mcp(520, 1), oldCopy,
                           newCopy, dev(540, 1)},
                          {{500, 450}, {510, 460}, {520, 470}});
    s.sidecars.pastClients.insert(450, remembered());
    EXPECT_EQ(kinds(detector().detect(s)), (QStringList{orphanID, unverifiedID, endedID, duplicateID, abandonedID}));

    // The watcher knows no responsible processes: nothing counts as orphaned
    // or ended, the rest is still found.
    s.sidecars.responsiblePIDs.clear();
    EXPECT_EQ(kinds(detector().detect(s)), (QStringList{duplicateID, abandonedID}));
}
