/*
 * Turns a snapshot and its findings into one verdict on the machine. machine() is the entry point:
 * it takes state, headline and detail from the memory verdict, sets what the fixes could free
 * beside what byHand() says only the user could free, and passes both amounts to summary() for the
 * closing sentence. The same two amounts, together with memory pressure and swap use, decide
 * whether a restart is advised. byHand() first marks the processes a fix already covers, so that
 * their memory is not offered to the user a second time.
 */
#include "core/diagnosis/MachineDiagnosis.h"

#include "core/alerts/MemoryVerdict.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace korvane {

// Leaves label, demand, byHand and summary at their defaults; machine() assigns them after
// construction.
MachineDiagnosis::MachineDiagnosis(MachineState state_, QString headline_, QString detail_,
                                   std::optional<uint64_t> swapUsed_,
                                   std::optional<double> swapInRate_, uint64_t recoverable_,
                                   bool restartRecommended_)
    : state(state_), headline(std::move(headline_)), detail(std::move(detail_)),
      swapUsed(swapUsed_), swapInRate(swapInRate_), recoverable(recoverable_),
      restartRecommended(restartRecommended_)
{
}

namespace Recovery {

namespace {

// Counted as something a fix can free: the companion set-up frees nothing by
// itself, and a merely possible estimate is not a promise.
bool fixable(const Finding &finding)
{
    return finding.fix && finding.estimate.confidence != Confidence::possible
        && !finding.fix->action.as<FixAction::InstallCompanion>();
}

} // namespace

uint64_t byHand(const QList<Finding> &findings)
{
    // Both sets must be complete before anything is summed, because a fixable finding may come
    // after a finding that shares its processes.
    QSet<QString> fixableIDs;
    QSet<QString> covered;
    for (const Finding &finding : findings) {
        if (!fixable(finding))
            continue;
        fixableIDs.insert(finding.id);
        for (const Target &target : finding.targets)
            covered.insert(target.processID);
    }

    // The largest estimate claims shared processes first. The sort is stable, so findings with
    // equal estimates keep their given order and the total is repeatable.
    QList<Finding> ordered = findings;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Finding &a, const Finding &b) {
        return a.estimate.bytes > b.estimate.bytes;
    });

    uint64_t total = 0;
    for (const Finding &finding : ordered) {
        if (fixableIDs.contains(finding.id))
            continue;
        if (finding.estimate.bytes == 0)
            continue;
        // A companion set-up is not fixable, so it gets past the id check above and has to be
        // dropped here, before its targets claim any processes.
        if (finding.fix && finding.fix->action.as<FixAction::InstallCompanion>())
            continue;
        // With no processes to compare, overlap cannot be detected and the whole estimate counts.
        if (finding.targets.isEmpty()) {
            total += finding.estimate.bytes;
            continue;
        }
        uint64_t fresh = 0;
        for (const Target &target : finding.targets) {
            if (covered.contains(target.processID))
                continue;
            covered.insert(target.processID);
            fresh += target.footprint;
        }
        // The estimate caps what the unclaimed processes add. With estimates of 800 MB for A (500)
        // and B (400), and then 500 MB for B and C (50), the first finding adds min(900, 800) =
        // 800, the second min(50, 500) = 50, and the total is 850 MB.
        total += std::min(fresh, finding.estimate.bytes);
    }
    return total;
}

QString summary(MachineState state, uint64_t recoverable, uint64_t byHand,
                const QList<Finding> &)
{
    const bool canFree = recoverable >= MachineDiagnosis::summaryMinimum;
    const bool userCanFree = byHand >= MachineDiagnosis::summaryMinimum;
    const QString first = QStringLiteral("Korvane can free up to ") + Display::bytes(recoverable)
                          + QStringLiteral(" now");
    // Starts in lower case because it is only ever used after "; " or "but ".
    const QString second = QStringLiteral("closing what you aren't using could free about ")
                           + Display::bytes(byHand) + QStringLiteral(" more");

    if (canFree && userCanFree)
        return first + QStringLiteral("; ") + second + QLatin1Char('.');
    if (canFree)
        return first + QLatin1Char('.');
    if (userCanFree)
        return QStringLiteral("Nothing here is safe to stop for you, but ") + second + QLatin1Char('.');
    if (state == MachineState::strained || state == MachineState::struggling)
        return QStringLiteral("Korvane found nothing it can safely free. The biggest apps are "
                              "listed below; closing one you aren't using is what helps.");
    return QString();
}

MachineDiagnosis machine(const Snapshot &snapshot, const QList<Finding> &findings,
                         const std::optional<MemoryForecast> &forecast)
{
    const Sample &sample = snapshot.sample;
    const MemoryVerdict verdict =
        MemoryVerdict::evaluate(sample, snapshot.history, forecast, snapshot.now);

    const uint64_t freeable = recoverable(findings);
    const uint64_t userFreeable = byHand(findings);

    const bool underPressure =
        sample.pressure == Pressure::warning || sample.pressure == Pressure::critical;
    // Missing swap reads as 0. With 16 GiB of physical memory, swap counts as heavy from 8 GiB
    // upwards.
    const bool swapHeavy = sample.swap.value_or(0) >= sample.physical / 2;
    const bool restart = freeable < MachineDiagnosis::restartRecoverableBelow && underPressure
                         && swapHeavy && userFreeable < MachineDiagnosis::restartByHandBelow;

    QString detail;
    // The amount that could be freed is mentioned only in the comfortable state; in the others,
    // unknown included, the verdict's own detail stands. Exactly 512 MiB still gets the plain
    // sentence.
    if (verdict.state != MachineState::comfortable)
        detail = verdict.detail;
    else if (freeable <= MachineDiagnosis::comfortableNoteAbove)
        detail = QStringLiteral("Memory is comfortable. Korvane keeps watch and tells you when "
                                "that changes.");
    else
        detail = QStringLiteral("Nothing urgent. ") + Display::bytes(freeable)
                 + QStringLiteral(" is held by things you may not need.");

    MachineDiagnosis result(verdict.state, verdict.headline, detail, sample.swap,
                            verdict.swapInRate, freeable, restart);
    result.label = verdict.label;
    result.demand = verdict.demand;
    result.byHand = userFreeable;
    result.summary = summary(verdict.state, freeable, userFreeable);
    return result;
}

} // namespace Recovery
} // namespace korvane
