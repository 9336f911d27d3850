/*
 * Checks how a list of findings becomes the two amounts of memory a user could get back, through a
 * fix or by hand, and the sentence, state and restart advice that go with them. The helpers build
 * readings and findings from literal numbers, and each test walks a table of cases over them. The
 * amounts and the sentence are pinned to literal values first. The last test then compares the
 * whole diagnosis with those same functions and with a verdict evaluated separately from the same
 * snapshot.
 */
#include "core/diagnosis/MachineDiagnosis.h"

#include "core/alerts/MemoryVerdict.h"
#include "core/diagnosis/Recovery.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

constexpr uint64_t MiB = 1024ull * 1024;
constexpr uint64_t GiB = 1024 * MiB;
// One fixed instant serves the sample, the snapshot and the verdict, so no result depends on the
// clock.
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Pressure and swap are what the tests vary. With the default 16 GiB of memory, half is 8 GiB, the
// figure the restart cases turn on.
Sample reading(Pressure pressure, std::optional<uint64_t> swap, uint64_t physical = 16 * GiB)
{
    return Sample(now, 20.0, std::nullopt, pressure, physical, 10 * GiB, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, swap, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, Sample::thermalNormal, 400, 0, 5.0, std::nullopt, std::nullopt);
}

Snapshot snapshotOf(Sample sample)
{
    // Processes and history stay empty, so a diagnosis rests on the sample and on the findings
    // handed in beside it.
    return Snapshot{{}, std::move(sample), {}, now, 99, 1000, Sidecars()};
}

Target target(int32_t pid, uint64_t footprint)
{
    Target t;
    // The same pid gives the same identity each time, so two findings that name pid 10 share the
    // process "10:9010:0".
    t.processID = QStringLiteral("%1:%2:0").arg(pid).arg(9000 + pid);
    t.pid = pid;
    t.footprint = footprint;
    return t;
}

// stop and stopPossibly carry the same terminate fix and differ in the confidence of the estimate;
// none leaves the finding without a fix.
enum class Offer { none, stop, stopPossibly, companion };

// A finding of `bytes` over the processes given as (pid, footprint).
Finding finding(const QString &id, uint64_t bytes, Offer offer,
                const QList<std::pair<int32_t, uint64_t>> &processes = {})
{
    Finding f;
    // One string fills all three fields, so two calls with the same id make twins, as the last
    // by-hand case needs.
    f.id = id;
    f.detectorID = id;
    f.title = id;
    for (const auto &[pid, footprint] : processes)
        f.targets.append(target(pid, footprint));
    // The estimate is given apart from the footprints and need not equal their sum, which lets a
    // case set one above or below the other.
    f.estimate = Estimate{bytes, offer == Offer::stopPossibly ? Confidence::possible
                                                              : Confidence::measured};
    // The terminate action copies the targets, so they have to be filled in before this point.
    const std::optional<FixAction> action =
        offer == Offer::none        ? std::nullopt
        : offer == Offer::companion ? std::optional<FixAction>(FixAction::InstallCompanion{"Brave"})
                                    : std::optional<FixAction>(FixAction::Terminate{f.targets});
    if (action)
        f.fix = Fix{QStringLiteral("Fix"), QString(), std::nullopt, *action,
                    MeasureScope::Processes{{}}, false};
    return f;
}

} // namespace

TEST(MachineDiagnosis, ByHandCountsWhatNoFixCovers)
{
    struct Case {
        const char *name;
        QList<Finding> findings;
        uint64_t recoverable;
        uint64_t byHand;
    };
    // In the case with three findings, the fix covers pid 10, so "app" has 400 + 100 = 500 MiB
    // left, under its estimate of 900. "small" holds 200 MiB but is capped at its estimate of 50,
    // which makes 550 by hand. In the shared case the larger finding takes pids 20 and 21 for 600
    // MiB, and the smaller one has nothing left to add.
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"a merely possible fix is by hand",
         {finding("possible", 700 * MiB, Offer::stopPossibly, {{10, 700 * MiB}})}, 0, 700 * MiB},
        {"the companion set-up counts nowhere", {finding("companion", 300 * MiB, Offer::companion)}, 0, 0},
        {"a fix-less finding without targets counts whole", {finding("app", 2 * GiB, Offer::none)}, 0, 2 * GiB},
        {"a zero estimate counts nothing", {finding("app", 0, Offer::none, {{10, 500 * MiB}})}, 0, 0},
        {"processes a fix covers are not counted again; the rest up to the estimate",
         {finding("stop", 300 * MiB, Offer::stop, {{10, 300 * MiB}}),
          finding("app", 900 * MiB, Offer::none, {{10, 300 * MiB}, {11, 400 * MiB}, {12, 100 * MiB}}),
          finding("small", 50 * MiB, Offer::none, {{13, 200 * MiB}})},
         300 * MiB, 550 * MiB},
        {"a shared process is counted by the larger by-hand finding",
         {finding("smaller", 400 * MiB, Offer::none, {{20, 400 * MiB}}),
          finding("larger", 600 * MiB, Offer::none, {{20, 400 * MiB}, {21, 200 * MiB}})},
         0, 600 * MiB},
        {"a fix-less twin of a fixable finding is already counted",
         {finding("same", 500 * MiB, Offer::stop, {{30, 500 * MiB}}), finding("same", 800 * MiB, Offer::none)},
         500 * MiB, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Recovery::recoverable(c.findings), c.recoverable);
        EXPECT_EQ(Recovery::byHand(c.findings), c.byHand);
    }
}

TEST(MachineDiagnosis, SummarySentences)
{
    const std::string nothingSafe =
        "Korvane found nothing it can safely free. The biggest apps are listed below; closing one "
        "you aren't using is what helps.";
    struct Case {
        MachineState state;
        uint64_t recoverable;
        uint64_t byHand;
        std::string expected;
    };
    // An amount counts from 150 MiB, which is 157286400 bytes; the second case is one byte short
    // of it. With both amounts below that, a strained or struggling machine gets the fallback text
    // and a comfortable or unknown one gets an empty string. An amount of 0 drops its half of the
    // sentence.
    const Case cases[] = {
        {MachineState::struggling, 149 * MiB, 0, nothingSafe},
        {MachineState::strained, 0, 157286399, nothingSafe},
        {MachineState::comfortable, 149 * MiB, 0, ""},
        {MachineState::unknown, 0, 0, ""},
        {MachineState::comfortable, 200 * MiB, 400 * MiB,
         "Korvane can free up to 200 MiB now; closing what you aren't using could free about 400 MiB more."},
        {MachineState::struggling, 157286400, 0, "Korvane can free up to 150 MiB now."},
        {MachineState::strained, 0, 3 * GiB / 2,
         "Nothing here is safe to stop for you, but closing what you aren't using could free about "
         "1.5 GiB more."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state.rawValue().toStdString() + " " + std::to_string(c.recoverable) + " "
                     + std::to_string(c.byHand));
        EXPECT_EQ(Recovery::summary(c.state, c.recoverable, c.byHand).toStdString(), c.expected);
    }
}

TEST(MachineDiagnosis, ComfortableDetailMentionsWhatCouldBeFreed)
{
    const Snapshot calm = snapshotOf(reading(Pressure::normal, 0));
    struct Case {
        uint64_t recoverable;
        std::string detail;
    };
    // 512 MiB still gets the calm text and 600 MiB is named in the detail. Both are past the 150
    // MiB of the summary, so the summary offers them either way.
    const Case cases[] = {
        {512 * MiB, "Memory is comfortable. Korvane keeps watch and tells you when that changes."},
        {600 * MiB, "Nothing urgent. 600 MiB is held by things you may not need."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recoverable);
        const MachineDiagnosis d = Recovery::machine(
            calm, {finding("stop", c.recoverable, Offer::stop, {{10, c.recoverable}})}, MemoryForecast{});
        EXPECT_EQ(d.state, MachineState::comfortable);
        EXPECT_EQ(d.detail.toStdString(), c.detail);
        EXPECT_EQ(d.recoverable, c.recoverable);
        EXPECT_EQ(d.summary.toStdString(), "Korvane can free up to " +
                                               QString::number(c.recoverable / MiB).toStdString() +
                                               " MiB now.");
        EXPECT_FALSE(d.restartRecommended);
    }
}

TEST(MachineDiagnosis, CarriesTheVerdictAndAdvisesARestartOnlyWhenNothingElseHelps)
{
    const QList<Finding> halfGiBFix = {finding("stop", GiB / 2, Offer::stop, {{10, GiB / 2}})};
    struct Case {
        const char *name;
        Pressure pressure;
        std::optional<uint64_t> swap;
        QList<Finding> findings;
        bool restart;
    };
    // A restart needs raised pressure, swap of at least half the memory, and little to gain
    // otherwise. The two gains are judged apart, not by their sum: 0.5 GiB by fixes plus 1 GiB by
    // hand still advises it, while 1 GiB by fixes alone does not.
    const Case cases[] = {
        {"swap past half, little to free", Pressure::warning, 9 * GiB,
         halfGiBFix + QList<Finding>{finding("app", GiB, Offer::none)}, true},
        {"exactly half the memory in swap, critical", Pressure::critical, 8 * GiB, halfGiBFix, true},
        {"just under half in swap", Pressure::warning, 8 * GiB - 1, halfGiBFix, false},
        {"no swap reading", Pressure::warning, std::nullopt, halfGiBFix, false},
        {"normal pressure", Pressure::normal, 9 * GiB, halfGiBFix, false},
        {"closing things by hand would free 2 GiB", Pressure::warning, 9 * GiB,
         halfGiBFix + QList<Finding>{finding("app", 2 * GiB, Offer::none)}, false},
        {"the fixes could free 1 GiB", Pressure::warning, 9 * GiB,
         {finding("stop", GiB, Offer::stop, {{10, GiB}})}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Snapshot snapshot = snapshotOf(reading(c.pressure, c.swap));
        const MachineDiagnosis d = Recovery::machine(snapshot, c.findings);
        EXPECT_EQ(d.restartRecommended, c.restart);

        // Evaluated from the same sample, history and instant as the diagnosis, so any difference
        // below comes from how the verdict is carried over.
        const MemoryVerdict verdict =
            MemoryVerdict::evaluate(snapshot.sample, snapshot.history, std::nullopt, now);
        EXPECT_EQ(d.state, verdict.state);
        EXPECT_EQ(d.headline, verdict.headline);
        EXPECT_EQ(d.label, verdict.label);
        EXPECT_EQ(d.demand, verdict.demand);
        EXPECT_EQ(d.swapInRate, verdict.swapInRate);
        EXPECT_EQ(d.swapUsed, c.swap);
        // A comfortable machine may have its detail replaced by the amount that could be freed, so
        // the verdict's own text is required in the other states only.
        if (verdict.state != MachineState::comfortable) {
            EXPECT_EQ(d.detail, verdict.detail);
        }
        EXPECT_EQ(d.byHand, Recovery::byHand(c.findings));
        EXPECT_EQ(d.summary, Recovery::summary(verdict.state, d.recoverable, d.byHand));
    }
}
