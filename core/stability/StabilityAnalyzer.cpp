/*
 * Checks recent samples and the restart log against fixed thresholds and words a StabilityIssue
 * for each standing problem. issues runs four independent checks, each returning one issue or
 * nothing, and gathers the results in a fixed order. The heat and processor checks need enough
 * readings over a long enough span before they speak, the disk check looks at the newest sample
 * only, and the restart check counts causes in the log. thermalEmergencies stands apart and counts
 * dated lines in a power log. No state is kept, so a problem that persists is reported again on
 * each call.
 */
#include "core/stability/StabilityAnalyzer.h"

#include "core/sampling/Display.h"
#include "platform/DateCoding.h"

#include <QStringView>

#include <array>

namespace korvane {

namespace {

// Negative when date lies after now, which is why such readings pass an upper limit on age.
double secondsBefore(const QDateTime &date, const QDateTime &now)
{
    return double(date.msecsTo(now)) / 1000.0;
}

bool isHot(const QString &thermal)
{
    return thermal == Sample::thermalSerious || thermal == Sample::thermalCritical;
}

// The readings dated at most `window` seconds before `now`; later ones count too.
QList<const Sample *> within(const QList<Sample> &history, double window, const QDateTime &now)
{
    // Holds pointers into history, so the result must not outlive that list or survive a change to
    // it. The order of history is kept, which lets callers use front() as the oldest and back() as
    // the newest.
    QList<const Sample *> recent;
    for (const Sample &sample : history) {
        if (secondsBefore(sample.date, now) <= window)
            recent.append(&sample);
    }
    return recent;
}

QString shownNames(const QStringList &busiest)
{
    return busiest.mid(0, StabilityAnalyzer::namesShown).join(QStringLiteral(", "));
}

// Needs every reading in the window to be hot, so one cooler reading clears the issue until it has
// aged out of the 150 seconds.
std::optional<StabilityIssue> heatIssue(const QList<Sample> &history, std::optional<bool> lidClosed,
                                        const QDateTime &now, const std::optional<HeatCause> &heatCause, int cores)
{
    const QList<const Sample *> recent = within(history, StabilityAnalyzer::heatWindow, now);
    // Testing the size first protects front() from an empty list. The span test stops a burst of
    // readings from counting as lasting heat: three readings within the last 20 seconds are enough
    // in number but fall short of 110 seconds.
    if (recent.size() < StabilityAnalyzer::heatMinimumReadings
        || secondsBefore(recent.front()->date, now) < StabilityAnalyzer::heatMinimumSpan)
        return std::nullopt;
    for (const Sample *sample : recent) {
        if (!isHot(sample->thermal))
            return std::nullopt;
    }
    // All readings are at least serious here, so the newest one alone decides between hot and very
    // hot.
    const bool veryHot = recent.back()->thermal == Sample::thermalCritical;
    return HeatWarning::issue(veryHot, heatCause, cores, lidClosed);
}

// Like heatIssue, but tolerates readings without a processor figure as long as enough of the
// others have one. The issue is never severe.
std::optional<StabilityIssue> flatOutIssue(const QList<Sample> &history, const QStringList &busiest,
                                           const QDateTime &now)
{
    const QList<const Sample *> recent = within(history, StabilityAnalyzer::processorWindow, now);
    // The oldest reading must be at least 540 seconds old, not the full 600, so that uneven
    // sampling doesn't keep the issue from appearing.
    if (recent.size() < StabilityAnalyzer::processorMinimumReadings
        || secondsBefore(recent.front()->date, now) < StabilityAnalyzer::processorMinimumSpan)
        return std::nullopt;
    qsizetype figures = 0;
    for (const Sample *sample : recent) {
        // A missing figure is no evidence either way; it only lowers the count tested after the
        // loop.
        if (!sample->cpu)
            continue;
        // Written so that a figure that is not a number fails too.
        if (!(*sample->cpu >= StabilityAnalyzer::flatOut))
            return std::nullopt;
        ++figures;
    }
    // Three quarters of the readings must carry a figure.
    if (figures < recent.size() * 3 / 4)
        return std::nullopt;
    // Reached with at least three quarters of the readings carrying a figure, rounded down: 20
    // readings need 15 and 22 need 16.
    const QString names = shownNames(busiest);
    QString detail = QStringLiteral("All processor cores are close to fully busy");
    if (!names.isEmpty())
        detail += QStringLiteral(": ") + names;
    detail += QLatin1Char('.');
    return StabilityIssue(StabilityKind::cpuSaturated, false,
                          QStringLiteral("Your computer has been flat out for 10 minutes"), detail,
                          QStringLiteral("If you aren't waiting on this work, quit it. Long stretches like this make "
                                         "the computer hot and every app slower."));
}

std::optional<StabilityIssue> diskIssue(const QList<Sample> &history)
{
    // Only the newest sample matters, because free space is a current state and needs no window.
    if (history.isEmpty())
        return std::nullopt;
    const Sample &last = history.back();
    // A total of zero is treated as no reading, like an absent one.
    if (!last.freeDisk || !last.totalDisk || *last.totalDisk == 0)
        return std::nullopt;
    const uint64_t free = *last.freeDisk;
    const QString amount = Display::diskBytes(free);
    // The stricter test must come first, since nearly all values that meet it would also meet the
    // 30 GiB one below. The share matters on large disks: at 1000 GiB the limit is 20 GiB, so 15
    // GiB free is severe though it is above 10 GiB. Up to 500 GiB the fixed limit is the higher
    // one.
    if (free < StabilityAnalyzer::diskAlmostFull || free < *last.totalDisk / StabilityAnalyzer::diskAlmostFullShare)
        return StabilityIssue(StabilityKind::lowDisk, true, QStringLiteral("Your disk is almost full"),
                              QStringLiteral("Only ") + amount
                                  + QStringLiteral(" is free. Linux needs free space for swap, updates and apps to "
                                                   "work."),
                              QStringLiteral("Free space now. Tidewell can find what is safe to remove."));
    // On disks above 1500 GiB one fiftieth exceeds 30 GiB, so the severe issue has already been
    // returned and this milder one never shows.
    if (free < StabilityAnalyzer::diskRunningLow)
        return StabilityIssue(StabilityKind::lowDisk, false, QStringLiteral("Disk space is running low"),
                              amount
                                  + QStringLiteral(" free. With little disk left, Linux can't add swap, so memory runs "
                                                   "out sooner."),
                              QStringLiteral("Freeing disk space gives your computer room to swap. Tidewell can "
                                             "help."));
    return std::nullopt;
}

// Finds the most frequent cause among the recent restarts and builds both the explanation and the
// advice on it.
std::optional<StabilityIssue> restartsIssue(const StabilityLog &log, const QDateTime &now)
{
    const QList<UnexpectedRestart> recent = log.restartsWithin(StabilityAnalyzer::restartWindow, now);
    if (recent.size() < StabilityAnalyzer::repeatedRestarts)
        return std::nullopt;

    // Indexed by the numeric value of the cause and read back through allRestartCauses, so the
    // enum values must run from 0 in the same order as that array.
    std::array<qsizetype, allRestartCauses.size()> counts{};
    for (const UnexpectedRestart &restart : recent)
        ++counts[std::size_t(restart.cause)];
    // A tie goes to the cause listed first, so the text doesn't flip between ticks.
    std::size_t dominant = 0;
    // The strict comparison keeps the earlier cause on a tie: with counts 2, 2, 1 the first one
    // wins.
    for (std::size_t i = 1; i < counts.size(); ++i) {
        if (counts[i] > counts[dominant])
            dominant = i;
    }
    const RestartCause cause = allRestartCauses[dominant];
    const qsizetype group = counts[dominant];

    QString detail;
    // Unknown gets its own sentence because there is no cause to name.
    if (cause == RestartCause::unknown)
        detail = QStringLiteral("Korvane couldn't record a cause for most of them.");
    else
        detail = (group == recent.size() ? QStringLiteral("Each time")
                                         : QString::number(group) + QStringLiteral(" of them"))
            + QStringLiteral(", ") + phrase(cause) + QLatin1Char('.');
    return StabilityIssue(StabilityKind::repeatedRestarts, true,
                          QString::number(recent.size()) + QStringLiteral(" unexpected restarts in 2 days"), detail,
                          StabilityAnalyzer::advice(cause));
}

// "2026-12-15 09:41:07 +0100": exactly this shape, with a real date, time and offset.
std::optional<QDateTime> powerLogDate(QStringView text)
{
    // Checks the length and both separators first, so the fixed offsets below are in range. The
    // remaining characters are judged by the ISO parser.
    if (text.size() != 25 || text[10] != QLatin1Char(' ') || text[19] != QLatin1Char(' '))
        return std::nullopt;
    // The same moment in the strict ISO form: "2026-12-15T09:41:07+01:00".
    QString iso = text.left(10).toString();
    iso += QLatin1Char('T');
    iso += text.mid(11, 8);
    // The offset is cut after its sign and hours to take the colon that the extended ISO form has:
    // "+0100" becomes "+01:00".
    iso += text.mid(20, 3);
    iso += QLatin1Char(':');
    iso += text.mid(23, 2);
    return DateCoding::fromIso8601(iso);
}

} // namespace

namespace StabilityAnalyzer {

std::vector<StabilityIssue> issues(const QList<Sample> &history, const QStringList &busiest,
                                   std::optional<bool> lidClosed, const StabilityLog &log, const QDateTime &now,
                                   const std::optional<HeatCause> &heatCause, int cores)
{
    std::vector<StabilityIssue> found;
    // The order of this list is the order of the result. Elements of an initializer list are
    // const, so the loop variable is a copy, and moving from it is fine.
    for (auto issue : {heatIssue(history, lidClosed, now, heatCause, cores), flatOutIssue(history, busiest, now),
                       diskIssue(history), restartsIssue(log, now)}) {
        if (issue)
            found.push_back(std::move(*issue));
    }
    return found;
}

QString advice(RestartCause cause)
{
    switch (cause) {
    case RestartCause::memory:
        return QStringLiteral("Keep fewer heavy apps and editor windows open, and free disk space so Linux can swap. "
                              "Korvane's freeze warnings will now tell you before it happens.");
    case RestartCause::heat:
        return QStringLiteral("Don't leave heavy work running with the lid closed, and keep the vents clear. If it "
                              "overheats under light work, run your computer maker's hardware diagnostics.");
    case RestartCause::memoryAndHeat:
        return QStringLiteral("Memory and heat are both at their limits: run less at once, free disk space, and keep "
                              "the computer cool and open while it works.");
    case RestartCause::kernelPanic:
        return QStringLiteral("Kernel panics point to a driver, accessory or hardware problem. Unplug accessories and "
                              "check for system updates; if it repeats, contact your computer's maker.");
    // Leaves the switch for the general text below. With no default case, the compiler can warn
    // when a new cause has no advice.
    case RestartCause::unknown:
        break;
    }
    return QStringLiteral("Korvane will record the readings before any further restart so the cause is clear next "
                          "time.");
}

int64_t thermalEmergencies(const QString &powerLog, const QDateTime &from, const QDateTime &to)
{
    int64_t count = 0;
    // Splits into views on powerLog rather than copies, so a long log costs little; the views are
    // valid only while powerLog is.
    for (const QStringView line : QStringView(powerLog).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The date takes 25 characters, so a shorter line can't hold both it and the event. The
        // cheap text search also spares the other lines the date parsing.
        if (line.size() < 26 || !line.contains(QLatin1String("Thermal Emergency")))
            continue;
        const auto date = powerLogDate(line.left(25));
        // Lines with an unreadable date are left out of the count. Comparison is by moment, so
        // differing offsets don't matter: 09:41 +0100 equals 08:41 +0000.
        if (date && *date >= from && *date <= to)
            ++count;
    }
    return count;
}

} // namespace StabilityAnalyzer
} // namespace korvane
