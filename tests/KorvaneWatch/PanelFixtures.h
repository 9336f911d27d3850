/*
 * Builds whole PanelSources values out of small builders for samples, forecasts, findings,
 * candidates and held items. calmSources() is the base: the pressure, holds and agents variants
 * copy it and overwrite the fields that differ, so a change to the base also reaches them in the
 * fields they leave alone. Dates are derived from the fixed fixtureNow() and not from the system
 * clock, which keeps expected values the same from run to run.
 */
#pragma once

// Fixture watcher fields for the panel, menu and icon suites: a calm
// machine, one under memory pressure, one with held processes and one with
// coding agents to offer.

#include "KorvaneWatch/PanelState.h"

#include <QDateTime>
#include <QLabel>
#include <QWidget>

namespace korvane::test {

// The 64-bit type matters: 500 * GiB would overflow 32-bit arithmetic.
inline constexpr uint64_t GiB = 1073741824;
inline constexpr uint64_t MiB = 1048576;

inline QDateTime fixtureNow()
{
    // UTC keeps the moment the same whatever time zone the machine uses.
    return QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC);
}

inline Sample fixtureSample(const QDateTime &date, uint64_t swap, double cpu,
                            Pressure pressure = Pressure::normal, uint64_t occupied = 11 * GiB)
{
    // Tests count on these constants: 4 GiB occupied out of 16 gives the used fraction of 0.25 in
    // the state tests, and 11 GiB occupied less 2 and 3 leaves 6 GiB of app memory.
    Sample s(date, cpu, std::nullopt, pressure, 16 * GiB, occupied, 2 * GiB, 3 * GiB, std::nullopt, std::nullopt,
             swap, 0.0, 0.0, 120 * GiB, 500 * GiB, Sample::thermalNormal, 400, 0, 12, 48 * MiB, 0.5);
    // Stays above the highest swap that the ready-made sources reach, 7 GiB under pressure.
    s.swapTotal = 8 * GiB;
    return s;
}

// Twenty minutes of readings, one every 10 s; swap climbs from `from` to `to`.
inline QList<Sample> fixtureHistory(uint64_t from, uint64_t to, double cpu, Pressure pressure = Pressure::normal)
{
    QList<Sample> history;
    // 120 readings have 119 gaps of 10 s, so the first lies 19 min 50 s before fixtureNow() and
    // the last falls exactly on it.
    const int count = 120;
    for (int i = 0; i < count; ++i) {
        // Runs from 0 to 1 with both ends included, so the last reading has exactly the swap given
        // as `to`.
        const double t = double(i) / (count - 1);
        // The square makes swap climb slowly at first and then faster: from 3 to 7 GiB, it has
        // only reached about 4 GiB halfway. The subtraction is unsigned, so `to` must not be below
        // `from`.
        const uint64_t swap = from + uint64_t(double(to - from) * t * t);
        // A wave of 12 points around cpu that repeats about every 38 readings, so 72 swings
        // between 60 and 84; the clamp matters only for a cpu near 1 or 100.
        const double load = cpu + 12 * std::sin(i / 6.0);
        // Oldest first; code that wants the newest reading takes last().
        history.append(fixtureSample(fixtureNow().addSecs(-10 * (count - 1 - i)), swap, std::clamp(load, 1.0, 100.0),
                                     pressure));
    }
    return history;
}

inline MemoryForecast fixtureForecast(MemoryRisk risk, std::optional<double> minutes, QString headline = {})
{
    MemoryForecast forecast;
    forecast.risk = risk;
    forecast.minutesLeft = minutes;
    // The default headline is fixed text and doesn't follow `minutes`; pass a headline where the
    // two have to agree.
    forecast.headline = headline.isEmpty() ? QStringLiteral("Memory will run out in about 8 minutes") : headline;
    forecast.detail = QStringLiteral("Swap is growing fast and has little room left.");
    return forecast;
}

inline Target fixtureTarget(const QString &id, uint64_t footprint)
{
    // Targets share their process numbers and path, so only the id and the footprint tell two of
    // them apart.
    return Target(id, 4242, 1, 0, 1000, QStringLiteral("/usr/bin/app"), QStringLiteral("app"), footprint,
                  QStringLiteral("/usr/bin/app"));
}

inline Finding fixtureFinding(const QString &id, const QString &app, uint64_t bytes, Pack pack = Pack::apps)
{
    Finding finding;
    finding.id = id;
    finding.pack = pack;
    finding.title = QStringLiteral("Restart ") + app;
    finding.explanation = app + QStringLiteral(" has grown well past its usual size.");
    finding.appName = app;
    // One target serves the target list, the terminate action and the measured scope, and its
    // footprint is also the estimate, so the parts of a finding agree. The finding "f1" gets the
    // target "f1:p".
    const Target target = fixtureTarget(id + QStringLiteral(":p"), bytes);
    finding.targets = {target};
    finding.estimate = Estimate{bytes, Confidence::measured};
    finding.fix = Fix{QStringLiteral("Restart"), QStringLiteral("It reopens."), std::nullopt,
                      FixAction(FixAction::Terminate{{target}}), MeasureScope(MeasureScope::Processes{{target.processID}}),
                      true};
    return finding;
}

inline HoldCandidate fixtureCandidate(const QString &id, const QString &label, uint64_t bytes, bool working,
                                      HoldCandidate::Kind kind = HoldCandidate::Kind::agent, bool terminal = false)
{
    HoldCandidate candidate;
    candidate.id = id;
    candidate.kind = kind;
    candidate.label = label;
    candidate.bytes = bytes;
    candidate.workingNow = working;
    candidate.terminalJob = terminal;
    return candidate;
}

inline HeldItem fixtureHeld(const QString &id, const QString &label, uint64_t bytes, const QDateTime &until)
{
    HeldItem item;
    item.id = id;
    item.label = label;
    item.bytes = bytes;
    // A hold spans 20 minutes whatever its end: one that ends 30 s from now began 19 min 30 s ago.
    item.since = until.addSecs(-1200);
    item.until = until;
    return item;
}

inline PanelSources calmSources()
{
    PanelSources s;
    s.now = fixtureNow();
    // Swap gains just 200 MiB over the whole history, and the load stays between 6 and 30.
    s.history = fixtureHistory(1 * GiB, 1 * GiB + 200 * MiB, 18);
    s.forecast = fixtureForecast(MemoryRisk::calm, std::nullopt);
    s.footprints = {{QStringLiteral("Firefox"), 3 * GiB + 300 * MiB},
                    {QStringLiteral("Code"), 2 * GiB},
                    {QStringLiteral("Slack"), 900 * MiB}};
    s.weekFreed = 6 * GiB + 400 * MiB;
    s.weekFixes = 4;
    return s;
}

inline PanelSources pressureSources()
{
    PanelSources s = calmSources();
    s.history = fixtureHistory(3 * GiB, 7 * GiB, 72, Pressure::warning);
    // Only the newest sample turns warm and short of disk, with 22 of 500 GiB free. Both lines
    // must follow the new history, which would otherwise replace the changed sample.
    s.history.last().thermal = Sample::thermalWarm;
    s.history.last().freeDisk = 22 * GiB;
    s.forecast = fixtureForecast(MemoryRisk::critical, 7.5);
    s.rescuable = {fixtureFinding(QStringLiteral("f1"), QStringLiteral("Firefox"), 2 * GiB, Pack::browser),
                   fixtureFinding(QStringLiteral("f2"), QStringLiteral("Code"), 900 * MiB, Pack::editor),
                   fixtureFinding(QStringLiteral("f3"), QStringLiteral("Ollama"), 700 * MiB, Pack::models),
                   fixtureFinding(QStringLiteral("f4"), QStringLiteral("Slack"), 300 * MiB),
                   fixtureFinding(QStringLiteral("f5"), QStringLiteral("Figma"), 250 * MiB, Pack::creative)};
    // The severe issue is placed second on purpose of order: a state that lists severe issues
    // first has to move it.
    s.issues = {StabilityIssue(StabilityKind::growth, false, QStringLiteral("Code keeps growing"),
                               QStringLiteral("Code grew from 1 GiB to 2 GiB in 4 hours."),
                               QStringLiteral("Restarting it gives the memory back.")),
                StabilityIssue(StabilityKind::heat, true, QStringLiteral("Your computer is overheating"),
                               QStringLiteral("It has been hot for 20 minutes."),
                               QStringLiteral("Close what you don't need."))};
    s.blockers = {SleepBlocker{QStringLiteral("caffeinate"), QStringLiteral("PreventSystemSleep"), QStringLiteral("build")},
                  SleepBlocker{QStringLiteral("zoom"), QStringLiteral("NoDisplaySleepAssertion"), QStringLiteral("call")}};
    // One fix that freed nothing, so the count and the bytes don't reach zero together.
    s.weekFreed = 0;
    s.weekFixes = 1;
    return s;
}

inline PanelSources holdsSources()
{
    PanelSources s = calmSources();
    s.history = fixtureHistory(4 * GiB, 5 * GiB, 40, Pressure::warning);
    s.forecast = fixtureForecast(MemoryRisk::watch, 18.4, QStringLiteral("Swap is filling up"));
    // The two holds end 30 s and 61 s from now, one on each side of a full minute.
    s.holds.items = {fixtureHeld(QStringLiteral("h1"), QStringLiteral("Claude Code · korvane"), 1536 * MiB,
                                 s.now.addSecs(30)),
                     fixtureHeld(QStringLiteral("h2"), QStringLiteral("cargo build"), 2 * GiB, s.now.addSecs(61))};
    s.holdable = {fixtureCandidate(QStringLiteral("c1"), QStringLiteral("Codex · website"), 900 * MiB, true),
                  fixtureCandidate(QStringLiteral("c2"), QStringLiteral("pytest"), 600 * MiB, false,
                                   HoldCandidate::Kind::tool, true),
                  fixtureCandidate(QStringLiteral("c3"), QStringLiteral("Aider"), 500 * MiB, false)};
    // Copied once holdable is filled, so both lists offer the same three entries, the pytest tool
    // included.
    s.agents = s.holdable;
    return s;
}

inline PanelSources agentsSources()
{
    PanelSources s = calmSources();
    // Claude Code appears only here, while Firefox also has an ordinary footprint, to which this
    // zero adds nothing.
    s.agentFootprints = {{QStringLiteral("Claude Code"), 1200 * MiB}, {QStringLiteral("Firefox"), 0}};
    s.agents = {fixtureCandidate(QStringLiteral("a1"),
                                 QStringLiteral("Claude Code · a-very-long-project-name-that-needs-cutting-in-the-middle"),
                                 1200 * MiB, true),
                fixtureCandidate(QStringLiteral("a2"), QStringLiteral("Codex · api"), 800 * MiB, false),
                fixtureCandidate(QStringLiteral("a3"), QStringLiteral("npm run build"), 450 * MiB, false,
                                 HoldCandidate::Kind::tool)};
    s.armed = true;
    return s;
}

// The texts of every label under root.
inline QStringList labelTexts(QWidget &root)
{
    QStringList texts;
    // The search goes through all levels and takes hidden labels too, but not root itself, even if
    // it is a label.
    for (QLabel *label : root.findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

} // namespace korvane::test
