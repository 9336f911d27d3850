/*
 * Judges whether conditions changed around a user action by reducing two sets of readings to
 * summaries and comparing them. The constructor picks and checks the baseline once; after that,
 * observe takes readings one at a time and returns nothing until the minute is over or a gap ends
 * it early. Both sides go through OutcomeSummary, so they are measured by the same rules. A
 * verdict of improved, unchanged or worsened is given only after the tests for too little data and
 * for other changes have passed.
 */
#include "core/fixes/OutcomeCheck.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Seconds from `from` to `to`, to the millisecond that dates carry.
double seconds(const QDateTime &from, const QDateTime &to)
{
    return double(from.msecsTo(to)) / 1000.0;
}

// The upper middle of the finite values; absent when none is finite.
std::optional<double> median(QList<double> values)
{
    // NaN has no place in an ordering, so it must be gone before std::sort, whose comparison would
    // otherwise break its contract.
    values.removeIf([](double value) { return !std::isfinite(value); });
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    // With an even count this takes the higher of the two middle values: 10, 20, 30, 40 gives 30,
    // not 25.
    return values.at(values.size() / 2);
}

void sortByDate(QList<Sample> &samples)
{
    // Stable, so readings with the same date keep the order they came in.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample &a, const Sample &b) { return a.date < b.date; });
}

bool hasFiniteCPU(const Sample &sample)
{
    return sample.cpu && std::isfinite(*sample.cpu);
}

} // namespace

// No default label, so a compiler can warn when a new case is left out; the last case falls out to
// the final return, which also serves any value outside the enum.
QString rawValue(OutcomeFocus focus)
{
    switch (focus) {
    case OutcomeFocus::cpu:
        return QStringLiteral("cpu");
    case OutcomeFocus::memory:
        break;
    }
    return QStringLiteral("memory");
}

QString rawValue(OutcomeVerdict verdict)
{
    switch (verdict) {
    case OutcomeVerdict::improved:
        return QStringLiteral("improved");
    case OutcomeVerdict::unchanged:
        return QStringLiteral("unchanged");
    case OutcomeVerdict::worsened:
        return QStringLiteral("worsened");
    case OutcomeVerdict::mixed:
        return QStringLiteral("mixed");
    case OutcomeVerdict::insufficient:
        return QStringLiteral("insufficient");
    case OutcomeVerdict::interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

OutcomeSummary::OutcomeSummary(QList<Sample> samples)
{
    // The span below is taken from the first and last reading, so the order must be settled first.
    sortByDate(samples);
    count = int(samples.size());
    span = samples.size() < 2 ? 0 : seconds(samples.first().date, samples.last().date);

    QList<double> cpus;
    // The median is one of the values, so it is taken from the integers
    // themselves rather than through a double that could not hold them exactly.
    QList<uint64_t> occupieds;
    for (const Sample &sample : samples) {
        if (sample.cpu)
            cpus.append(*sample.cpu);
        if (sample.occupied)
            occupieds.append(*sample.occupied);
    }
    cpu = median(std::move(cpus));
    if (!occupieds.isEmpty()) {
        std::sort(occupieds.begin(), occupieds.end());
        occupied = occupieds.at(occupieds.size() / 2);
    }

    if (samples.isEmpty())
        return;
    int worst = 0;
    for (const Sample &sample : samples) {
        const int level = sample.pressure.rank();
        // Ranks below zero stand for unknown. Pressure is worked out last, so this early return
        // leaves the other fields filled in.
        if (level < 0)
            return; // one unknown reading makes the whole set unknown
        worst = std::max(worst, level);
    }
    pressure = worst == 2 ? Pressure::critical : worst == 1 ? Pressure::warning : Pressure::normal;
}

QString OutcomeResult::title() const
{
    switch (verdict) {
    case OutcomeVerdict::improved:
        return QStringLiteral("Conditions improved");
    case OutcomeVerdict::unchanged:
        return QStringLiteral("No clear improvement observed");
    case OutcomeVerdict::worsened:
        return QStringLiteral("Conditions became more demanding");
    case OutcomeVerdict::mixed:
        return QStringLiteral("Other activity changed too");
    case OutcomeVerdict::insufficient:
        return QStringLiteral("Not enough comparable readings");
    case OutcomeVerdict::interrupted:
        break;
    }
    return QStringLiteral("Observation ended early");
}

OutcomeCheck::OutcomeCheck(QString action_, OutcomeFocus focus_, QDateTime at, const QList<Sample> &baseline,
                           std::optional<QString> subjectID_, std::optional<double> beforeOtherCPU_)
    : id(QUuid::createUuid()),
      action(std::move(action_)),
      focus(focus_),
      started(std::move(at)),
      subjectID(std::move(subjectID_)),
      beforeOtherCPU(beforeOtherCPU_)
{
    QList<Sample> window;
    for (const Sample &sample : baseline) {
        // Both ends count: a reading dated exactly at the action or exactly 35 s before it is
        // kept.
        if (sample.date <= started && seconds(sample.date, started) <= baselineWindow)
            window.append(sample);
    }
    sortByDate(window);
    before = OutcomeSummary(window);

    // An invalid baseline doesn't end the check here; observe still runs out the minute and then
    // reports insufficient.
    baselineValid = [&] {
        if (focus == OutcomeFocus::cpu && !std::all_of(window.cbegin(), window.cend(), hasFiniteCPU))
            return false;
        // Must come before the use of window.last(), since an empty window passes the CPU test
        // above. At one reading every 5 s, three readings span only 10 s and fail, while four span
        // 15 s and pass.
        if (window.size() < minimumReadings || before.span < minimumSpan)
            return false;
        if (seconds(window.last().date, started) > maximumBaselineAge)
            return false;
        for (qsizetype i = 1; i < window.size(); ++i) {
            if (seconds(window.at(i - 1).date, window.at(i).date) > maximumBaselineGap)
                return false;
        }
        return true;
    }();
}

OutcomeResult OutcomeCheck::result(const QDateTime &ended, OutcomeVerdict verdict, OutcomeSummary after,
                                   QString detail) const
{
    return OutcomeResult{id, action, started, ended, verdict, before, std::move(after), std::move(detail), receipt};
}

std::optional<OutcomeResult> OutcomeCheck::observe(const Sample &sample, std::optional<double> otherActivityCPU,
                                                   double maximumGap)
{
    // An ignored reading changes no state, so the next gap is still measured from the last
    // accepted one.
    if (!(sample.date > started) || (previous && !(sample.date > *previous)))
        return std::nullopt;

    // The first gap runs from the action itself, so a late first reading can interrupt the check
    // too.
    const double gap = seconds(previous.value_or(started), sample.date);
    // The late reading is not stored; the summary covers only those accepted before the gap.
    if (gap > maximumGap)
        return result(sample.date, OutcomeVerdict::interrupted, OutcomeSummary(samples), missedText);

    previous = sample.date;
    samples.append(sample);
    // The after-window can draw only on these: at one reading per second, 24 of them span 23 s,
    // still above minimumSpan.
    if (samples.size() > kept)
        samples.remove(0, samples.size() - kept);
    // Readings without a usable value add nothing here, so the entries of otherCPU need not line
    // up with those of samples.
    if (otherActivityCPU && std::isfinite(*otherActivityCPU)) {
        otherCPU.append(*otherActivityCPU);
        if (otherCPU.size() > kept)
            otherCPU.remove(0, otherCPU.size() - kept);
    }

    if (seconds(started, sample.date) < observation)
        return std::nullopt;

    // Counted back from this reading, not from the action: if it comes at 62 s, the window starts
    // at 32 s.
    QList<Sample> window;
    for (const Sample &reading : samples) {
        if (seconds(reading.date, sample.date) <= afterWindow)
            window.append(reading);
    }
    const OutcomeSummary after(window);
    const QDateTime &ended = sample.date;

    if (!baselineValid || window.size() < minimumReadings || after.span < minimumSpan)
        return result(ended, OutcomeVerdict::insufficient, after, notEnoughText);

    OutcomeVerdict change = OutcomeVerdict::unchanged;
    if (focus == OutcomeFocus::cpu) {
        // The median skips missing values, so each reading is checked as well; one without CPU
        // makes the comparison insufficient.
        if (!before.cpu || !after.cpu || !std::all_of(window.cbegin(), window.cend(), hasFiniteCPU))
            return result(ended, OutcomeVerdict::insufficient, after, cpuUnavailableText);
        // The threshold itself counts: 50 to 40 is improved, 50 to 41 is unchanged.
        if (*before.cpu - *after.cpu >= cpuChange)
            change = OutcomeVerdict::improved;
        else if (*after.cpu - *before.cpu >= cpuChange)
            change = OutcomeVerdict::worsened;
    } else {
        const int was = before.pressure.rank();
        const int is = after.pressure.rank();
        if (was < 0 || is < 0)
            return result(ended, OutcomeVerdict::insufficient, after, pressureUnavailableText);
        // A lower rank is milder pressure, so one step either way is enough to decide.
        change = is < was ? OutcomeVerdict::improved : is > was ? OutcomeVerdict::worsened : OutcomeVerdict::unchanged;
    }

    // Lower CPU bought with more memory pressure, or other activity that moved
    // on its own, leaves nothing to attribute.
    const int pressureBefore = before.pressure.rank();
    const int pressureAfter = after.pressure.rank();
    // Only for the CPU focus; with the memory focus a rise in pressure is already the worsened
    // verdict.
    const bool pressureRose = focus == OutcomeFocus::cpu && change == OutcomeVerdict::improved
                              && pressureBefore >= 0 && pressureAfter >= 0 && pressureAfter > pressureBefore;
    bool othersMoved = false;
    if (!pressureRose && beforeOtherCPU && !otherCPU.isEmpty()) {
        // A move in either direction counts, whatever the verdict so far: 20 before and 36 after
        // differ by 16 and give mixed. Without a value from before the action this test is
        // skipped.
        if (const auto others = median(otherCPU))
            othersMoved = std::abs(*others - *beforeOtherCPU) >= otherActivityChange;
    }
    if (pressureRose || othersMoved)
        return result(ended, OutcomeVerdict::mixed, after, mixedText);

    return result(ended, change, after, comparedText);
}

OutcomeResult OutcomeCheck::interrupt(const QDateTime &at, const QString &reason) const
{
    return result(at, OutcomeVerdict::interrupted, OutcomeSummary(samples), reason);
}

int OutcomeCheck::remaining(const QDateTime &at) const
{
    // In whole milliseconds, so 59.2 s gone leaves 1 and 60 s leaves 0 exactly.
    const qint64 left = qint64(observation * 1000) - started.msecsTo(at);
    if (left <= 0)
        return 0;
    // Adding 999 rounds the division up: 800 ms left gives 1799 / 1000, which is 1.
    return int((left + 999) / 1000);
}

} // namespace korvane
