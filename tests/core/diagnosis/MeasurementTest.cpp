/*
 * Checks how a recovery is measured: the JSON form of a Measurement, the bytes a MeasureScope
 * covers, the swap and pressure stored beside them, and which new processes count as a stopped one
 * come back. The helpers build samples and process records by hand at fixed times, so results
 * don't depend on what the test machine is running. Several tests walk a table of cases and print
 * the row's text on failure. Process identity runs through it all: an id includes the start time
 * as well as the pid, so a restarted program is a new process even at the same path.
 */
#include "core/diagnosis/Measurement.h"
#include "core/diagnosis/RecoveryVerifier.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Kept in 64 bits because 16384 * MiB is 2^34, which a 32-bit product could not hold.
constexpr uint64_t MiB = 1024ull * 1024;
// This second is 2027-01-15T08:00:00Z, the date the JSON texts below spell out, so the number and
// those texts must change together.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Fills a Sample by position and leaves unread whatever these tests don't look at. The date, swap,
// swap-in rate and pressure are what a caller can vary; pressure defaults to warning, which is why
// the measurements expected below carry warning without asking for it.
Sample reading(const QDateTime &date, std::optional<uint64_t> swap, std::optional<double> swapInRate,
               Pressure pressure = Pressure::warning)
{
    return Sample(date, std::nullopt, std::nullopt, pressure, 16384 * MiB, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, swap, std::nullopt,
                  swapInRate, std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0, 0.0,
                  std::nullopt, std::nullopt);
}

// Adds a start time and footprint to the shared test record. The start time is part of the
// process's id, so two records with the same pid but different startSec are different processes.
// An absent footprint stands for memory that wasn't read and adds nothing to a sum.
ProcessRecord process(int32_t pid, int32_t ppid, const QString &path, std::optional<uint64_t> footprint,
                      uint64_t startSec = 1000)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.startSec = startSec;
    r.footprint = footprint;
    return r;
}

// A typing mistake in the JSON does not fail here: Qt returns a null document, and its object() is
// empty. It would show up later as a missing key, so check the literal first when a case reports
// one unexpectedly.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// Covers the written form and the way back: which keys appear, and that nothing is lost under
// either date coding.
TEST(Measurement, JsonForm)
{
    const Measurement full{4096, 2048, 12.5, Pressure::critical, now};
    const QJsonObject fullJson = full.toJson(DateCoding::Strategy::iso8601);
    EXPECT_EQ(fullJson, parse(R"({"scopeBytes": 4096, "swap": 2048, "swapInRate": 12.5,
                                  "pressure": "critical", "date": "2027-01-15T08:00:00Z"})"));

    // Zero bytes is a real value and must still be written, while the two absent optionals must
    // leave their keys out rather than write null.
    const Measurement bare{0, std::nullopt, std::nullopt, Pressure::normal, now};
    const QJsonObject bareJson = bare.toJson(DateCoding::Strategy::iso8601);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in member
    // order.
    EXPECT_EQ(bareJson.keys(), (QStringList{"date", "pressure", "scopeBytes"}));

    // The same strategy has to be used for writing and reading, because a date is text in one and
    // a number in the other.
    for (const auto strategy : {DateCoding::Strategy::iso8601, DateCoding::Strategy::referenceSeconds}) {
        for (const Measurement &m : {full, bare}) {
            const Decoded<Measurement> back = Measurement::fromJson(m.toJson(strategy), strategy);
            // Stops the test here on a failed decode, since the next line dereferences the result.
            ASSERT_TRUE(back) << back.error().toStdString();
            EXPECT_EQ(*back, m);
        }
    }
}

// Fixes the exact error texts as well as the outcome. Unknown keys are ignored and a null swap
// reads as absent, but a swap given as text is an error, so a present value of the wrong kind is
// not quietly dropped. The negative scopeBytes is reported as a wrong type because the field is
// unsigned.
TEST(Measurement, Decoding)
{
    struct Case {
        const char *json;
        QString error; // empty when it decodes
    };
    // Each failing row breaks one key and leaves the others valid, so the expected message doesn't
    // depend on the order in which keys are checked.
    const Case cases[] = {
        {R"({"scopeBytes": 1, "pressure": "normal", "date": "2027-01-15T08:00:00Z", "extra": [1]})", {}},
        {R"({"scopeBytes": 1, "swap": null, "pressure": "normal", "date": "2027-01-15T08:00:00Z"})", {}},
        {R"({"scopeBytes": 1, "date": "2027-01-15T08:00:00Z"})", "Missing key \"pressure\"."},
        {R"({"pressure": "normal", "date": "2027-01-15T08:00:00Z"})", "Missing key \"scopeBytes\"."},
        {R"({"scopeBytes": 1, "pressure": "normal"})", "Missing key \"date\"."},
        {R"({"scopeBytes": -1, "pressure": "normal", "date": "2027-01-15T08:00:00Z"})",
         "Key \"scopeBytes\" has the wrong type."},
        {R"({"scopeBytes": 1, "swap": "2", "pressure": "normal", "date": "2027-01-15T08:00:00Z"})",
         "Key \"swap\" has the wrong type."},
        {R"({"scopeBytes": 1, "pressure": "calm", "date": "2027-01-15T08:00:00Z"})",
         "Unknown pressure \"calm\"."},
        {R"({"scopeBytes": 1, "pressure": "normal", "date": 12})", "Key \"date\" has the wrong type."},
    };
    for (const Case &c : cases) {
        const Decoded<Measurement> result = Measurement::fromJson(parse(c.json), DateCoding::Strategy::iso8601);
        EXPECT_EQ(result.has_value(), c.error.isEmpty()) << c.json;
        // Compared on success too: a decoded result must answer error() with an empty string.
        EXPECT_EQ(result.error(), c.error) << c.json;
    }
    // A value that isn't an object at all must fail as a decode error.
    EXPECT_FALSE(Measurement::fromJson(QJsonValue(3), DateCoding::Strategy::iso8601));
}

// Sums footprints over one fixed process list for each kind of scope. The list forms a chain 100,
// 101, 102, 103 that starts inside the bundle and leaves it at 102, plus three unrelated processes
// chosen to catch matching that is too loose.
TEST(RecoveryVerifier, ScopeBytes)
{
    const QString app = QStringLiteral("/Applications/Sample.app");
    const QList<ProcessRecord> processes{
        process(100, 1, app + "/Contents/MacOS/Sample", 400 * MiB),
        process(101, 100, app + "/Contents/Frameworks/Sample Helper", 100 * MiB),
        // Started by the app from outside its bundle.
        process(102, 101, QStringLiteral("/usr/bin/node"), 50 * MiB),
        process(103, 102, QStringLiteral("/usr/bin/esbuild"), std::nullopt),
        // A second application whose name extends the first one's.
        process(200, 1, QStringLiteral("/Applications/Sample.appendix/run"), 70 * MiB),
        process(201, 1, QStringLiteral("/Applications/Sample Pro.app/Contents/MacOS/Sample Pro"), 30 * MiB),
        process(300, 1, QStringLiteral("/usr/bin/NodeHelperNODE"), 9 * MiB),
    };
    struct Case {
        const char *name;
        MeasureScope scope;
        uint64_t expected;
    };
    // The sums in MiB: the list gives 400 + 50 = 450, the bundle 400 + 100 = 500, and the tree
    // adds node's 50 for 550, with esbuild's unread footprint adding nothing. Names finds node
    // (50) and NodeHelperNODE (9), which matches both fragments but counts once, giving 59. The id
    // "100:999:0" has a live pid but a start time one second off, so it finds nothing.
    const Case cases[] = {
        {"listed processes", MeasureScope::Processes{{processes[0].id(), processes[2].id()}}, 450 * MiB},
        {"listed processes that all exited", MeasureScope::Processes{{"100:999:0", "77:1000:0"}}, 0},
        {"bundle: only paths inside it, with the slash", MeasureScope::Bundle{app}, 500 * MiB},
        {"names: each process once, any case",
         MeasureScope::Names{{QStringLiteral("node"), QStringLiteral("NODE")}}, 59 * MiB},
        {"names: an empty fragment names nothing", MeasureScope::Names{{QString()}}, 0},
        {"tree: descendants outside the bundle count", MeasureScope::Tree{app}, 550 * MiB},
        {"tree of nothing", MeasureScope::Tree{QStringLiteral("/Applications/None.app")}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecoveryVerifier::scopeBytes(c.scope, processes), c.expected) << c.name;

    // A restarted copy has a new identity: a list of processes misses it, the
    // bundle finds it by path.
    QList<ProcessRecord> restarted = processes;
    // Changing the copy leaves the first list as it was, so processes[0].id() below is still the
    // old identity.
    restarted[0].pid = 150;
    restarted[0].startSec = 2000;
    EXPECT_EQ(RecoveryVerifier::scopeBytes(MeasureScope::Processes{{processes[0].id()}}, restarted), 0u);
    EXPECT_EQ(RecoveryVerifier::scopeBytes(MeasureScope::Bundle{app}, restarted), 500 * MiB);
}

// Checks where each part of a measurement comes from: bytes from the processes in scope, swap and
// pressure from the current reading, and the swap-in rate from recent history together with that
// reading.
TEST(RecoveryVerifier, MeasureAndFreed)
{
    const QList<ProcessRecord> processes{process(10, 1, QStringLiteral("/usr/bin/a"), 300 * MiB)};
    // The swap values here are 0 while the current reading has 5 MiB, so the expected 5 MiB proves
    // that swap is not taken from history. Counting the old rate of 1000 would leave 20 and 30 as
    // the middle pair instead of 20 alone.
    const QList<Sample> history{reading(now.addSecs(-90), 0, 1000), reading(now.addSecs(-40), 0, 30),
                                reading(now.addSecs(-20), 0, 10)};
    const Measurement m = RecoveryVerifier::measure(MeasureScope::Processes{{processes[0].id()}}, processes,
                                                    history, reading(now, 5 * MiB, 20));
    // The median of 20, 30 and 10: the 90-second-old reading is outside the window.
    EXPECT_EQ(m, (Measurement{300 * MiB, 5 * MiB, 20.0, Pressure::warning, now}));

    // With no processes, history or swap readings, the bytes become 0 but swap and rate stay
    // absent, so "not known" isn't mistaken for "none".
    const Measurement unread = RecoveryVerifier::measure(MeasureScope::Names{{QStringLiteral("x")}}, {}, {},
                                                         reading(now, std::nullopt, std::nullopt));
    EXPECT_EQ(unread, (Measurement{0, std::nullopt, std::nullopt, Pressure::warning, now}));

    // Only the bytes differ between these measurements, so freed can depend on nothing else here.
    const auto at = [](uint64_t bytes) { return Measurement{bytes, std::nullopt, std::nullopt, Pressure::normal, now}; };
    EXPECT_EQ(RecoveryVerifier::freed(at(150), at(100)), 50u);
    // Growth from 100 to 150 must give 0. A plain unsigned subtraction would wrap round to a huge
    // amount freed.
    EXPECT_EQ(RecoveryVerifier::freed(at(100), at(150)), 0u);
    EXPECT_EQ(RecoveryVerifier::freed(at(100), at(100)), 0u);
}

// Checks the time rule and the path rule without any application folders. Start times are whole
// seconds while the fix time has milliseconds, so a process started just after the fix can seem to
// precede it. A small allowance covers that: 0.5 s early is accepted and 2.5 s early is not.
TEST(RecoveryVerifier, Respawned)
{
    const QString path = QStringLiteral("/usr/lib/sync/agent");
    const ProcessRecord stopped = process(10, 1, path, 10 * MiB, 500);
    const ProcessRecord stillRunning = process(11, 1, path, 10 * MiB, 400);
    const QList<Target> targets{Target(stopped), Target(stillRunning)};
    // The fix began half a second into second 1000.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'000'500, Qt::UTC);

    // stillRunning is both a target and in the new list; its start at second 400 keeps it from
    // being taken for a comeback. Process 23 has no footprint and must still be found, since
    // coming back doesn't depend on memory being readable.
    const QList<ProcessRecord> processes{
        stillRunning,
        process(20, 1, path, 10 * MiB, 1000),                          // 0.5 s before: counts
        process(21, 1, path, 10 * MiB, 998),                           // 2.5 s before: does not
        process(22, 1, QStringLiteral("/usr/bin/other"), 10 * MiB, 1005), // another program
        process(23, 1, path, std::nullopt, 1010),
    };
    const QList<ProcessRecord> result = RecoveryVerifier::respawned(targets, since, processes);
    // The size is asserted before indexing, and the results are expected in the order of the input
    // list.
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].pid, 20);
    EXPECT_EQ(result[1].pid, 23);
}

// Which new process is the stopped one started again. An interpreter's path
// is shared by unrelated programs: only the same user running the same
// command, or the same application, counts.
TEST(RecoveryVerifier, RespawnedIsTheSameProgramStartedAgain)
{
    const QString python = QStringLiteral("/usr/bin/python3.11");
    const QString editor = QStringLiteral("/opt/Sample/editor/editor");
    // The signature holds the command with its arguments, which is what tells two programs run by
    // the same interpreter apart. The uid is set because the same command under another user is
    // not a comeback.
    const auto made = [](int32_t pid, int32_t ppid, const QString &path, const QString &signature, uint32_t uid,
                         uint64_t startSec) {
        ProcessRecord r = process(pid, ppid, path, 100 * MiB, startSec);
        r.signature = signature;
        r.uid = uid;
        return r;
    };
    const ProcessRecord server = made(10, 1, python, QStringLiteral("python3 -m http.server 8000"), 1000, 500);
    const ProcessRecord unit = made(11, 1, QStringLiteral("/usr/bin/syncd"), QStringLiteral("syncd --foreground"), 1000, 500);
    const ProcessRecord app = made(12, 1, editor, QStringLiteral("editor"), 1000, 500);
    const QList<Target> targets{Target(server), Target(unit), Target(app)};
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    // No desktop entries: the application's folder is told by its place.
    const AppRoots roots({QStringLiteral("/nonexistent/korvane/applications")});

    struct Case {
        const char *what;
        ProcessRecord process;
        bool back;
    };
    // Matching by command needs equal text, so port 9000 instead of 8000 fails. Matching by
    // application accepts other arguments, and even the helper, because it lies in the same
    // folder, /opt/Sample/editor, as the stopped editor. The last row starts at 990, ten seconds
    // before the fix, well past the allowance for whole-second times.
    const Case cases[]{
        {"the same interpreter running another program",
         made(20, 1, python, QStringLiteral("python3 -c import time"), 1000, 1002), false},
        {"the same interpreter, the same module, other arguments",
         made(21, 1, python, QStringLiteral("python3 -m http.server 9000"), 1000, 1002), false},
        {"the same command started again", made(22, 1, python, QStringLiteral("python3 -m http.server 8000"), 1000, 1002),
         true},
        {"the same command of another user", made(23, 1, python, QStringLiteral("python3 -m http.server 8000"), 1001, 1002),
         false},
        {"the service manager restarting the same unit",
         made(24, 1, QStringLiteral("/usr/bin/syncd"), QStringLiteral("syncd --foreground"), 1000, 1003), true},
        {"the application relaunching itself with other arguments",
         made(25, 1, editor, QStringLiteral("editor --relaunched"), 1000, 1004), true},
        {"the application's helper started again",
         made(26, 25, QStringLiteral("/opt/Sample/editor/helper"), QStringLiteral("helper --type=gpu"), 1000, 1004), true},
        {"the same application of another user", made(27, 1, editor, QStringLiteral("editor"), 1001, 1004), false},
        {"another application", made(28, 1, QStringLiteral("/opt/Other/viewer/viewer"), QStringLiteral("viewer"), 1000, 1004),
         false},
        {"the same command started before the fix", made(29, 1, python, QStringLiteral("python3 -m http.server 8000"), 1000, 990),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The stopped server is passed in beside the candidate, so a count of 0 or 1 also shows
        // that the old process is not reported as its own return.
        const QList<ProcessRecord> found = RecoveryVerifier::respawned(targets, since, {server, c.process}, roots);
        EXPECT_EQ(found.size(), c.back ? 1 : 0);
    }
}

// A same command counts as the stopped one coming back only where the stopped
// one ran: its folder, and one of its ports where it listened on any.
TEST(RecoveryVerifier, RespawnedRunsWhereTheTargetRan)
{
    const QString node = QStringLiteral("/usr/bin/node");
    // Path, command and user are the same for every server made here, so the folder and the ports
    // alone decide the rows below.
    const auto server = [&](int32_t pid, const QString &cwd, uint64_t startSec) {
        ProcessRecord r = process(pid, 1, node, 200 * MiB, startSec);
        r.signature = QStringLiteral("node server.js dev");
        r.uid = 1000;
        r.cwd = cwd;
        return r;
    };
    const QString webapp = QStringLiteral("/home/u/code/webapp");
    const QString shop = QStringLiteral("/home/u/code/shop");
    // The ports are set on the target by hand, while its folder comes from the process record.
    Target stopped(server(10, webapp, 500));
    stopped.ports = {3000};
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    const AppRoots roots({QStringLiteral("/nonexistent/korvane/applications")});

    struct Case {
        const char *what;
        ProcessRecord process;
        // The new process's listening ports; absent when they can't be told.
        std::optional<QList<uint16_t>> ports;
        bool back;
    };
    // Unknown ports and no ports are different answers. With nullopt the folder decides alone, so
    // process 21 counts; with an empty list the process is known not to listen on 3000, so process
    // 25 does not. A folder that can't be read doesn't match a target whose folder is known.
    const Case cases[]{
        {"same folder, same port", server(20, webapp, 1006), QList<uint16_t>{3000}, true},
        {"same folder, ports not known", server(21, webapp, 1006), std::nullopt, true},
        {"another project", server(22, shop, 1006), std::nullopt, false},
        {"another project on the same port", server(23, shop, 1006), QList<uint16_t>{3000}, false},
        {"same folder, another port", server(24, webapp, 1006), QList<uint16_t>{3001}, false},
        {"same folder, listening on nothing", server(25, webapp, 1006), QList<uint16_t>{}, false},
        {"folder unreadable", server(26, QString(), 1006), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Answers for the candidate's pid and says "not known" for any other, so a lookup with the
        // wrong pid could not pass the rows that expect a port to decide.
        const auto listening = [&c](int32_t pid) -> std::optional<QList<uint16_t>> {
            return pid == c.process.pid ? c.ports : std::nullopt;
        };
        EXPECT_EQ(RecoveryVerifier::respawned({stopped}, since, {c.process}, roots, listening).size(), c.back ? 1 : 0);
    }

    // A target recorded without its place (before it was kept) compares
    // user and command only, as it always did.
    Target unplaced = stopped;
    // Both have to be cleared: the folder tried below is shop and not webapp, and no port lookup
    // is passed, yet the process must count.
    unplaced.cwd.clear();
    unplaced.ports.clear();
    EXPECT_EQ(RecoveryVerifier::respawned({unplaced}, since, {server(27, shop, 1006)}, roots).size(), 1);
}
