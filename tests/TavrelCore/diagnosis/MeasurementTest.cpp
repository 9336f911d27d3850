/*
 * Checks how a memory reading is stored and how the effect of a fix is judged from process lists
 * and samples. The first two tests take a Measurement to JSON and back, then feed the decoder
 * incomplete or mistyped objects. The rest pass process records and samples to RecoveryVerifier,
 * which adds up the bytes of a scope, joins them with swap and pressure into a Measurement,
 * compares two of those, and picks out programs that came back. The inputs are fixed values, not
 * readings of the running machine.
 */
#include "TavrelCore/diagnosis/Measurement.h"
#include "TavrelCore/diagnosis/RecoveryVerifier.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
// The same instant as 2027-01-15T08:00:00Z in the JSON literals below, so changing one means
// changing the other.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// The parameters are the values these tests look at. Sample takes its arguments by position, so
// swap and swapInRate must stay in their places among the empty optionals.
Sample reading(const QDateTime &date, std::optional<uint64_t> swap, std::optional<double> swapInRate,
               Pressure pressure = Pressure::warning)
{
    return Sample(date, std::nullopt, std::nullopt, pressure, 16384 * MiB, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, swap, std::nullopt,
                  swapInRate, std::nullopt, std::nullopt, Sample::thermalNormal, 0, 0, 0.0,
                  std::nullopt, std::nullopt);
}

// The default start second matters: ScopeBytes writes process identities out by hand and relies on
// these records having started at 1000.
ProcessRecord process(int32_t pid, int32_t ppid, const QString &path, std::optional<uint64_t> footprint,
                      uint64_t startSec = 1000)
{
    ProcessRecord r = test::process(pid, ppid, path);
    r.startSec = startSec;
    r.footprint = footprint;
    return r;
}

// Text that does not parse gives an empty object instead of an error, so a typo in a literal shows
// up as a missing key or a failed comparison.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

TEST(Measurement, JsonForm)
{
    const Measurement full{4096, 2048, 12.5, Pressure::critical, now};
    const QJsonObject fullJson = full.toJson(DateCoding::Strategy::iso8601);
    EXPECT_EQ(fullJson, parse(R"({"scopeBytes": 4096, "swap": 2048, "swapInRate": 12.5,
                                  "pressure": "critical", "date": "2027-01-15T08:00:00Z"})"));

    // Empty optionals are left out of the object, not written as null. QJsonObject returns its
    // keys sorted, hence the alphabetical list.
    const Measurement bare{0, std::nullopt, std::nullopt, Pressure::normal, now};
    const QJsonObject bareJson = bare.toJson(DateCoding::Strategy::iso8601);
    EXPECT_EQ(bareJson.keys(), (QStringList{"date", "pressure", "scopeBytes"}));

    for (const auto strategy : {DateCoding::Strategy::iso8601, DateCoding::Strategy::referenceSeconds}) {
        for (const Measurement &m : {full, bare}) {
            const Decoded<Measurement> back = Measurement::fromJson(m.toJson(strategy), strategy);
            // Stops the test before the dereference below, and prints the decoder's message.
            ASSERT_TRUE(back) << back.error().toStdString();
            EXPECT_EQ(*back, m);
        }
    }
}

TEST(Measurement, Decoding)
{
    struct Case {
        const char *json;
        QString error; // empty when it decodes
    };
    // Unknown keys are ignored and a null swap reads as absent, but a missing required key, a
    // negative byte count or a number given as text is refused. The full message is compared, so
    // rewording one in the decoder breaks its row.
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
        // Also read after a success, where the error has to be an empty string.
        EXPECT_EQ(result.error(), c.error) << c.json;
    }
    EXPECT_FALSE(Measurement::fromJson(QJsonValue(3), DateCoding::Strategy::iso8601));
}

TEST(RecoveryVerifier, ScopeBytes)
{
    const QString app = QStringLiteral("/Applications/Sample.app");
    // Processes 100 to 103 form one parent chain: the app, its helper, node, then esbuild, whose
    // footprint is unknown. The others hang off pid 1 and are there to be wrongly matched by a
    // loose path or name comparison.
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
    // Worked totals in MiB: the bundle is 400 + 100 = 500, and the tree adds node's 50 for 550,
    // with esbuild counting as nothing. The names case is 50 + 9 = 59, since pid 300 matches both
    // fragments but is added once. In the exited case, 100:999:0 reuses a live pid with another
    // start second and still must not match.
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
    // The helper still names 100 as its parent, which does not matter to a bundle scope: both
    // paths lie inside the app, so the total stays 400 + 100.
    restarted[0].pid = 150;
    restarted[0].startSec = 2000;
    EXPECT_EQ(RecoveryVerifier::scopeBytes(MeasureScope::Processes{{processes[0].id()}}, restarted), 0u);
    EXPECT_EQ(RecoveryVerifier::scopeBytes(MeasureScope::Bundle{app}, restarted), 500 * MiB);
}

TEST(RecoveryVerifier, MeasureAndFreed)
{
    const QList<ProcessRecord> processes{process(10, 1, QStringLiteral("/usr/bin/a"), 300 * MiB)};
    // The swap amount is 0 in each of these and 5 MiB in the current reading, so the expected
    // result shows that swap is taken from the current reading, while the rate also draws on the
    // history.
    const QList<Sample> history{reading(now.addSecs(-90), 0, 1000), reading(now.addSecs(-40), 0, 30),
                                reading(now.addSecs(-20), 0, 10)};
    const Measurement m = RecoveryVerifier::measure(MeasureScope::Processes{{processes[0].id()}}, processes,
                                                    history, reading(now, 5 * MiB, 20));
    // The median of 20, 30 and 10: the 90-second-old reading is outside the window.
    EXPECT_EQ(m, (Measurement{300 * MiB, 5 * MiB, 20.0, Pressure::warning, now}));

    // With no processes and no history the scope is 0 bytes, but the unread swap and rate stay
    // empty and do not become 0.
    const Measurement unread = RecoveryVerifier::measure(MeasureScope::Names{{QStringLiteral("x")}}, {}, {},
                                                         reading(now, std::nullopt, std::nullopt));
    EXPECT_EQ(unread, (Measurement{0, std::nullopt, std::nullopt, Pressure::warning, now}));

    const auto at = [](uint64_t bytes) { return Measurement{bytes, std::nullopt, std::nullopt, Pressure::normal, now}; };
    EXPECT_EQ(RecoveryVerifier::freed(at(150), at(100)), 50u);
    // Growth counts as nothing freed. The byte counts are unsigned, so a plain 100 - 150 would
    // wrap to a huge number.
    EXPECT_EQ(RecoveryVerifier::freed(at(100), at(150)), 0u);
    EXPECT_EQ(RecoveryVerifier::freed(at(100), at(100)), 0u);
}

TEST(RecoveryVerifier, Respawned)
{
    const QString path = QStringLiteral("/usr/lib/sync/agent");
    const ProcessRecord stopped = process(10, 1, path, 10 * MiB, 500);
    const ProcessRecord stillRunning = process(11, 1, path, 10 * MiB, 400);
    // Both were targets of the fix, but only the second is still in the process list below. It
    // started at 400, long before the fix, so it is not a respawn although its path matches.
    const QList<Target> targets{Target(stopped), Target(stillRunning)};
    // The fix began half a second into second 1000.
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(1'000'500, Qt::UTC);

    // Start times in these records are whole seconds while the fix has a fraction, so a copy
    // started just after it can seem older. The rows place the tolerance between 0.5 and 2.5
    // seconds. Pid 23 shows that an unknown footprint does not hide a respawn.
    const QList<ProcessRecord> processes{
        stillRunning,
        process(20, 1, path, 10 * MiB, 1000),                          // 0.5 s before: counts
        process(21, 1, path, 10 * MiB, 998),                           // 2.5 s before: does not
        process(22, 1, QStringLiteral("/usr/bin/other"), 10 * MiB, 1005), // another program
        process(23, 1, path, std::nullopt, 1010),
    };
    const QList<ProcessRecord> result = RecoveryVerifier::respawned(targets, since, processes);
    // The two checks below index into the list, so a wrong size has to end the test here.
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0].pid, 20);
    EXPECT_EQ(result[1].pid, 23);
}
