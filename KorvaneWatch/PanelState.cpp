/*
 * Turns the watcher's gathered sources into the one plain state that the panel draws. The newest
 * sample supplies the current figures, the whole history supplies the two chart series, and
 * findings, issues and footprints become chips, an ordered list and ranked rows. Nothing is kept
 * between calls, so each state is built afresh from defaults and a source that is absent leaves
 * its defaults standing. Icons come through a callback, and symbols are chosen here by name.
 */
#include "KorvaneWatch/PanelState.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/MemorySplit.h"

#include <algorithm>

namespace korvane::PanelRules {

// The last sample is taken as the newest, so the history must be in time order. The verdict is
// evaluated at that sample's own date, not at the current clock time.
std::optional<MemoryVerdict> verdict(const QList<Sample> &history, const std::optional<MemoryForecast> &forecast)
{
    if (history.isEmpty())
        return std::nullopt;
    const Sample &newest = history.last();
    return MemoryVerdict::evaluate(newest, history, forecast, newest.date);
}

QString chipSymbol(Pack pack)
{
    switch (pack.value()) {
    case Pack::Case::core: return QStringLiteral("memorychip");
    case Pack::Case::leftovers: return QStringLiteral("puzzlepiece.extension");
    case Pack::Case::apps: return QStringLiteral("app.fill");
    case Pack::Case::editor: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case Pack::Case::models: return QStringLiteral("cpu");
    case Pack::Case::creative: return QStringLiteral("paintbrush");
    case Pack::Case::browser: return QStringLiteral("globe");
    }
    // The switch has no default, so a compiler that checks enum switches can point out a new case;
    // this return covers a value outside the listed ones.
    return QStringLiteral("memorychip");
}

QString issueSymbol(StabilityKind kind)
{
    switch (kind) {
    case StabilityKind::heat: return QStringLiteral("thermometer.high");
    case StabilityKind::cpuSaturated: return QStringLiteral("cpu");
    case StabilityKind::lowDisk: return QStringLiteral("internaldrive");
    case StabilityKind::repeatedRestarts: return QStringLiteral("arrow.clockwise.circle");
    case StabilityKind::lidClosedWork: return QStringLiteral("laptopcomputer");
    case StabilityKind::growth: return QStringLiteral("chart.line.uptrend.xyaxis");
    case StabilityKind::budget: return QStringLiteral("gauge.with.dots.needle.67percent");
    case StabilityKind::stuckWindow: return QStringLiteral("exclamationmark.arrow.circlepath");
    }
    return QStringLiteral("exclamationmark.triangle");
}

namespace {

// Compares with the map's values, not its keys, so it has to scan; the match is exact and
// case-sensitive.
bool isAgentCLI(const QString &name)
{
    const QHash<QString, QString> &clis = ProcessNaming::agentCLIs();
    return std::any_of(clis.cbegin(), clis.cend(), [&](const QString &display) { return display == name; });
}

QList<PanelApp> topApps(const PanelSources &sources, const std::function<QIcon(const QString &)> &icon)
{
    // Adds both maps up by name before the minimum is applied: 150 MiB in one and 100 MiB in the
    // other make 250 MiB and pass, though neither would alone. A name found only among the agents
    // starts from zero.
    QMap<QString, uint64_t> merged = sources.footprints;
    for (auto it = sources.agentFootprints.constBegin(); it != sources.agentFootprints.constEnd(); ++it)
        merged[it.key()] += it.value();

    QList<QPair<QString, uint64_t>> kept;
    for (auto it = merged.constBegin(); it != merged.constEnd(); ++it) {
        if (it.value() >= topAppMinimum)
            kept.append({it.key(), it.value()});
    }
    // The map yields names in key order and the sort is stable, so apps of equal size stay in name
    // order instead of trading places between rebuilds.
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // The check matters because resize would pad a shorter list with empty entries.
    if (kept.size() > topAppCount)
        kept.resize(topAppCount);

    QSet<QString> growing;
    for (const GrowthTrend &trend : GrowthWatch::trends(sources.growth, sources.now))
        growing.insert(trend.app);

    QList<PanelApp> apps;
    for (const auto &[name, bytes] : kept) {
        PanelApp app;
        app.id = name;
        app.bytes = bytes;
        // Calling an empty std::function throws, so without a callback the icon just stays null.
        if (icon)
            app.icon = icon(name);
        app.symbol = isAgentCLI(name) ? QStringLiteral("terminal.fill") : QStringLiteral("app.fill");
        // Peaks are bytes and become GiB, so 1610612736 is stored as 1.5. An app without recorded
        // points gets an empty history.
        for (const GrowthHistory::GrowthPoint &point : sources.growth.points.value(name))
            app.history.append(double(point.peak) / gibibyte);
        app.growing = growing.contains(name);
        apps.append(app);
    }
    return apps;
}

} // namespace

PanelState panelState(const PanelSources &sources, const std::function<QIcon(const QString &)> &icon)
{
    PanelState state;
    const std::optional<MemoryVerdict> current = verdict(sources.history, sources.forecast);

    if (!sources.history.isEmpty()) {
        const Sample &newest = sources.history.last();
        state.physical = newest.physical;
        // The divisor 1.0 avoids dividing by zero when the physical size is unknown. With 8 GiB
        // occupied of 16 the fraction is 0.5.
        const double physical = newest.physical == 0 ? 1.0 : double(newest.physical);
        state.usedFraction = newest.occupied ? double(*newest.occupied) / physical : 0.0;
        // The window's gauge names the same figures alike.
        if (const std::optional<MemorySplit> split = MemorySplit::of(newest)) {
            state.appMemory = split->apps;
            state.unevictable = split->kernel;
            state.compressed = split->compressed;
        } else {
            // Without a split, appMemory keeps its default of 0, and a missing reading also shows
            // as 0.
            state.unevictable = newest.unevictable.value_or(0);
            state.compressed = newest.compressed.value_or(0);
        }
        state.swapUsed = newest.swap.value_or(0);
        state.swapTotal = newest.swapTotal.value_or(0);
        state.pressure = newest.pressure;
        state.cpu = newest.cpu;
        state.thermal = newest.thermal;
        state.freeDisk = newest.freeDisk;
        state.ownFootprint = newest.ownMemory;
    }

    if (sources.forecast) {
        state.risk = sources.forecast->risk;
        state.minutesLeft = sources.forecast->minutesLeft;
    }
    if (current)
        state.verdict = current->label;

    if (!sources.history.isEmpty()) {
        QStringList sentences;
        if (current)
            sentences.append(current->headline + QStringLiteral(". ") + current->detail);
        if (sources.forecast && sources.forecast->risk != MemoryRisk::calm)
            sentences.append(sources.forecast->headline + QStringLiteral(". ") + sources.forecast->detail);
        // Reads the pressure copied from the newest sample above, so this block must come after
        // that one.
        sentences.append(QStringLiteral("Memory pressure: ") + state.pressure.title().toLower() + QStringLiteral("."));
        state.headlineHelp = sentences.join(QLatin1Char(' '));
    }

    // Samples lacking a reading are skipped, not drawn as zero, so the two series can differ in
    // length; each point carries its own date.
    for (const Sample &sample : sources.history) {
        if (sample.swap)
            state.swapSeries.append({sample.date, double(*sample.swap) / gibibyte});
        if (sample.cpu)
            state.cpuSeries.append({sample.date, *sample.cpu});
    }

    state.weekFreed = sources.weekFreed;
    state.weekFixes = sources.weekFixes;
    state.weekRestarts = sources.stability.restartsWithin(weekSeconds, sources.now).size();

    state.apps = topApps(sources, icon);

    for (const Finding &finding : sources.rescuable) {
        PanelChip chip;
        chip.id = finding.id;
        chip.name = finding.appName;
        chip.bytes = finding.estimate.bytes;
        if (icon)
            chip.icon = icon(finding.appName);
        chip.symbol = chipSymbol(finding.pack);
        chip.help = finding.title + QStringLiteral(". ") + finding.explanation;
        state.fixes.append(chip);
    }
    // The total comes from Recovery, not from adding up the chips' bytes, so it need not equal
    // their sum.
    state.rescuable = Recovery::recoverable(Recovery::rescuable(sources.rescuable));

    state.agents = sources.agents;
    state.held = sources.holds.items;
    state.holdProblem = sources.holdProblem;
    state.issues = sources.issues;
    // Severe issues move to the front and each group keeps its order: mild A, severe B, mild C,
    // severe D become B, D, A, C. Only the state's copy is sorted.
    std::stable_sort(state.issues.begin(), state.issues.end(),
                     [](const StabilityIssue &a, const StabilityIssue &b) { return a.severe && !b.severe; });
    state.blockers = sources.blockers;
    state.snoozed = sources.snoozed;
    state.armed = sources.armed;
    return state;
}

} // namespace korvane::PanelRules
