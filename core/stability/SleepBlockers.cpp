/*
 * Reads which processes hold the machine awake from a text list of assertions, and judges whether
 * sustained heavy work is running with the lid closed. blockers splits the list and hands each
 * line to parseLine, which yields an entry or nothing, so malformed lines vanish silently.
 * lidClosedHeavyWork works from the sample history instead and uses the blockers only to name
 * culprits when no busy processes are given. Nothing is remembered between calls.
 */
#include "core/stability/SleepBlockers.h"

#include <QStringView>

namespace korvane {

namespace {

// The assertion types that keep the machine awake, strongest first.
const QStringList &sleepKinds()
{
    // parseLine takes the first entry that matches, so this order decides which kind is reported
    // when a line mentions more than one.
    static const QStringList kinds{QStringLiteral("PreventSystemSleep"), QStringLiteral("PreventUserIdleSystemSleep"),
                                   QStringLiteral("NoIdleSleepAssertion"),
                                   QStringLiteral("NoDisplaySleepAssertion")};
    return kinds;
}

// The desktops' own power managers, by their kernel names (cut at 15
// characters). They take the lid switch and the power keys to act on them by
// the user's power settings, and GNOME's keeps the lid from suspending while
// an external display is attached: the desktop at work, never an app keeping
// the computer awake.
bool ignored(const QString &process)
{
    static const QStringList desktopPower{QStringLiteral("gsd-power"), QStringLiteral("org_kde_powerde"),
                                          QStringLiteral("powerdevil"), QStringLiteral("xfce4-power-man"),
                                          QStringLiteral("mate-power-mana"), QStringLiteral("csd-power")};
    return desktopPower.contains(process);
}

// Works from left to right: the line `pid 412(editor): PreventUserIdleSystemSleep named: "Export"`
// gives process editor, that kind and reason Export. A missing pid, bracket or kind drops the
// line; a missing reason doesn't.
std::optional<SleepBlocker> parseLine(const QString &line)
{
    const qsizetype pid = line.indexOf(QLatin1String("pid "));
    if (pid < 0)
        return std::nullopt;
    const qsizetype open = line.indexOf(QLatin1Char('('), pid + 4);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = line.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return std::nullopt;
    const QString process = line.mid(open + 1, close - open - 1);
    // The kind and the reason are looked for only after the process name, so a process named like
    // an assertion kind can't match. This is a view into line, so anything kept from it is copied
    // out.
    const QStringView rest = QStringView(line).mid(close);

    QString kind;
    for (const QString &candidate : sleepKinds()) {
        if (rest.contains(candidate)) {
            kind = candidate;
            break;
        }
    }
    if (kind.isEmpty())
        return std::nullopt;

    QString reason;
    static const QString marker = QStringLiteral("named: \"");
    if (const qsizetype named = rest.indexOf(marker); named >= 0) {
        const qsizetype start = named + marker.size();
        // Without a closing quote the reason stays empty, and the blocker is still reported.
        if (const qsizetype end = rest.indexOf(QLatin1Char('"'), start); end >= 0)
            reason = rest.mid(start, end - start).toString();
    }
    if (ignored(process))
        return std::nullopt;
    return SleepBlocker{process, kind, reason};
}

} // namespace

namespace SleepGuard {

QList<SleepBlocker> blockers(const QString &assertions)
{
    QList<SleepBlocker> found;
    for (const QString &line : assertions.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (auto blocker = parseLine(line))
            found.append(std::move(*blocker));
    }
    return found;
}

std::optional<StabilityIssue> lidClosedHeavyWork(const QList<Sample> &history, std::optional<bool> lidClosed,
                                                 const QStringList &busiest, const QList<SleepBlocker> &blockers,
                                                 const QDateTime &now)
{
    // An unknown lid state compares unequal to true, so it ends here just like an open lid.
    if (lidClosed != true)
        return std::nullopt;

    QList<const Sample *> window;
    for (const Sample &sample : history) {
        if (double(sample.date.msecsTo(now)) / 1000.0 <= lidWindow)
            window.append(&sample);
    }
    // The count is tested first because front() needs a non-empty window. The span is the age of
    // the oldest reading in the window, which relies on history being oldest first: readings 120,
    // 60 and 0 seconds old pass, while 100, 50 and 0 don't reach 110.
    if (window.size() < lidMinimumReadings || double(window.front()->date.msecsTo(now)) / 1000.0 < lidMinimumSpan)
        return std::nullopt;

    // Readings without a processor figure neither count nor disqualify, but a single one below
    // lidBusy ends the check.
    int figures = 0;
    for (const Sample *sample : window) {
        if (!sample->cpu)
            continue;
        // Written so that a figure that is not a number fails too.
        if (!(*sample->cpu >= lidBusy))
            return std::nullopt;
        ++figures;
    }
    // Four readings of which two lack a figure leave only 2 here, too few to conclude anything.
    if (figures < lidMinimumFigures)
        return std::nullopt;

    QStringList names = busiest;
    // Blockers are only a fallback for names. If both lists are empty, the detail leaves the names
    // out.
    if (names.isEmpty()) {
        for (const SleepBlocker &blocker : blockers)
            names.append(blocker.process);
    }
    const QString shown = names.mid(0, namesShown).join(QStringLiteral(", "));

    // Severity follows the newest reading alone; earlier heat in the window doesn't raise it. The
    // window can't be empty at this point.
    const QString &thermal = window.back()->thermal;
    const bool severe = thermal == Sample::thermalSerious || thermal == Sample::thermalCritical;
    QString detail = QStringLiteral("The computer is closed but working hard");
    if (!shown.isEmpty())
        detail += QStringLiteral(": ") + shown;
    detail += QStringLiteral(". Closed, it cools poorly; this is how it overheated before.");
    return StabilityIssue(StabilityKind::lidClosedWork, severe,
                          QStringLiteral("Heavy work is running with the lid closed"), detail,
                          QStringLiteral("Open the lid, or pause this work before closing the computer."));
}

} // namespace SleepGuard
} // namespace korvane
