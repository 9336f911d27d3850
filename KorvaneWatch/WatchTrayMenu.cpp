/*
 * Decides what the tray shows without its panel: an icon state and an ordered list of menu lines,
 * both computed from the arguments alone. The lines are appended section by section, top to
 * bottom, and a section with nothing to say adds no line. The headline and the icon share one test
 * for memory at risk, so they switch over at the same moment. The clock is not read here: ages and
 * countdowns are measured from the `now` that comes with the sources. A separate comparison tells
 * whether two such lists have the same structure, leaving their wording aside.
 */
#include "KorvaneWatch/WatchTrayMenu.h"

#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <cmath>

namespace korvane::WatchTrayMenu {

namespace {

const QString middleDot = QStringLiteral(" \u00B7 ");

// The return after the switch answers for a value outside the listed cases, with the same word as
// unknown.
QString pressureWord(Pressure pressure)
{
    switch (pressure.value()) {
    case Pressure::Case::normal: return QStringLiteral("normal");
    case Pressure::Case::warning: return QStringLiteral("elevated");
    case Pressure::Case::critical: return QStringLiteral("critical");
    case Pressure::Case::unknown: return QStringLiteral("unavailable");
    }
    return QStringLiteral("unavailable");
}

// An absent forecast is no risk, and neither is MemoryRisk::watch. Callers rely on the first part:
// after a true result they read the forecast without checking it again.
bool atRisk(const std::optional<MemoryForecast> &forecast)
{
    return forecast && (forecast->risk == MemoryRisk::warning || forecast->risk == MemoryRisk::critical);
}

Line separator()
{
    Line line;
    line.separator = true;
    return line;
}

Line text(const QString &title)
{
    Line line;
    line.title = title;
    return line;
}

// Giving the line an action is also what makes it enabled, since Line::enabled() tests nothing
// else.
Line action(const QString &title, Action act, const QString &data = {}, const QString &tooltip = {})
{
    Line line;
    line.title = title;
    line.action = act;
    line.data = data;
    line.tooltip = tooltip;
    return line;
}

} // namespace

// The order of the checks is the order of importance: with memory at critical and a heat issue
// present, the icon is the red shield and the heat goes unmentioned.
IconState iconState(const std::optional<MemoryForecast> &forecast, const std::vector<StabilityIssue> &issues)
{
    if (atRisk(forecast)) {
        return {QStringLiteral("exclamationmark.shield.fill"),
                forecast->risk == MemoryRisk::critical ? IconColor::red : IconColor::orange,
                QStringLiteral("Korvane") + middleDot + forecast->headline};
    }
    // The first heat issue in the list settles colour and tooltip, so the order of `issues`
    // matters. Issues of other kinds leave the icon calm.
    for (const StabilityIssue &issue : issues) {
        if (issue.kind == StabilityKind::heat) {
            return {QStringLiteral("thermometer.high"), issue.severe ? IconColor::red : IconColor::orange,
                    QStringLiteral("Korvane") + middleDot + issue.headline};
        }
    }
    return {QStringLiteral("waveform.path.ecg"), IconColor::plain,
            QStringLiteral("Korvane") + middleDot + QStringLiteral("watching memory")};
}

// The empty result for an unknown cause is a signal: lines() then leaves out the restart line
// instead of printing one without a reason.
QString restartPhrase(RestartCause cause)
{
    switch (cause) {
    case RestartCause::memory: return QStringLiteral("memory ran out");
    case RestartCause::heat: return QStringLiteral("the computer was overheating");
    case RestartCause::memoryAndHeat: return QStringLiteral("memory ran out while the computer was overheating");
    case RestartCause::kernelPanic: return QStringLiteral("Linux crashed (a kernel panic)");
    case RestartCause::unknown: return {};
    }
    return {};
}

// 60 seconds gives 1 and 61 seconds gives 2, because 61 / 60 is rounded up. An `until` already
// past gives zero or less, which the lower bound turns into 1, so a held item is not shown with "0
// min left".
qint64 minutesLeft(const QDateTime &until, const QDateTime &now)
{
    const double seconds = double(now.msecsTo(until)) / 1000.0;
    return std::max<qint64>(1, qint64(std::ceil(seconds / 60.0)));
}

QList<Line> lines(const PanelSources &sources, bool mutedNow, bool autopilotArmed)
{
    QList<Line> result;
    const std::optional<MemoryForecast> &forecast = sources.forecast;

    // 1. Headline.
    if (atRisk(forecast)) {
        result.append(text(forecast->headline));
    } else if (const std::optional<MemoryVerdict> verdict = PanelRules::verdict(sources.history, forecast)) {
        // The verdict speaks when memory is not at risk. Without one, the menu still opens with a
        // line of text.
        result.append(text(verdict->headline));
    } else {
        result.append(text(QStringLiteral("Reading your computer…")));
    }

    // 2. The newest reading.
    if (!sources.history.isEmpty()) {
        const Sample &newest = sources.history.last();
        // A machine without swap says so rather than "Swap 0 bytes".
        const bool noSwap = newest.swapTotal.value_or(0) == 0 && newest.swap.value_or(0) == 0;
        // Missing swap figures count as 0, so they also read as "No swap". A machine with swap
        // that is unused has a total above 0 and keeps the "Swap" wording.
        QString line = (noSwap ? QStringLiteral("No swap") : QStringLiteral("Swap ") + Display::bytes(newest.swap.value_or(0)))
                       + middleDot + QStringLiteral("memory pressure ") + pressureWord(newest.pressure);
        // The estimate depends on the forecast having one, not on the risk level. It is rounded to
        // the nearest minute: 12.4 shows as 12 and 12.5 as 13.
        if (forecast && forecast->minutesLeft)
            line += middleDot + QStringLiteral("~") + QString::number(std::llround(*forecast->minutesLeft))
                    + QStringLiteral(" min left (estimate)");
        result.append(text(line));
    }

    // 3. Issues.
    bool repeated = false;
    for (const StabilityIssue &issue : sources.issues) {
        result.append(action(QStringLiteral("\u26A0\uFE0E ") + issue.headline, Action::openApp, {},
                             issue.detail + QLatin1Char(' ') + issue.advice));
        // Once set, this stays set for the remaining issues and suppresses section 4.
        repeated = repeated || issue.kind == StabilityKind::repeatedRestarts;
    }

    // 4. The last unexpected restart, while it is recent and not covered already.
    if (!sources.stability.restarts.isEmpty() && !repeated) {
        // Taking last() as the latest requires the restarts to be ordered oldest first. The age
        // limit is 172800 seconds, so a restart 47 hours ago is shown and one exactly 48 hours ago
        // is not.
        const UnexpectedRestart &latest = sources.stability.restarts.last();
        const QString phrase = restartPhrase(latest.cause);
        const double age = double(latest.boot.msecsTo(sources.now)) / 1000.0;
        if (!phrase.isEmpty() && age < restartLineAge)
            result.append(text(QStringLiteral("Last unexpected restart: ") + phrase));
    }

    // 5. Rescue.
    if (!sources.rescuable.isEmpty()) {
        result.append(separator());
        // At most three titles are listed, but the amount below is worked out from the whole list:
        // with five entries, three are named and all five are considered for the sum.
        for (qsizetype i = 0; i < std::min<qsizetype>(3, sources.rescuable.size()); ++i)
            result.append(action(sources.rescuable[i].title, Action::rescue));
        const uint64_t bytes = Recovery::recoverable(Recovery::rescuable(sources.rescuable));
        result.append(action(QStringLiteral("Free ") + Display::bytes(bytes) + QStringLiteral(" now…"), Action::rescue));
    }

    // 6. Held items.
    const QList<HeldItem> &held = sources.holds.items;
    if (!held.isEmpty()) {
        result.append(separator());
        for (const HeldItem &item : held) {
            // The countdown is part of the title while the id travels in `data`, so a passing
            // minute changes the words but not the item's identity in sameItems().
            result.append(action(QStringLiteral("Resume ") + item.label + QStringLiteral(" (held, ")
                                     + QString::number(minutesLeft(item.until, sources.now)) + QStringLiteral(" min left)"),
                                 Action::resumeOne, item.id));
        }
        if (held.size() >= 2)
            result.append(action(QStringLiteral("Resume all"), Action::resumeAll));
    }

    // 7. Hold offers while memory is not calm.
    if (forecast && forecast->risk != MemoryRisk::calm && !sources.holdable.isEmpty()) {
        // Held items and hold offers form one group. The separator is added here just when section
        // 6 had no items and so drew none.
        if (held.isEmpty())
            result.append(separator());
        for (qsizetype i = 0; i < std::min<qsizetype>(2, sources.holdable.size()); ++i) {
            const HoldCandidate &candidate = sources.holdable[i];
            const QString title = QStringLiteral("Hold ") + candidate.label + QStringLiteral(" (")
                                  + Display::bytes(candidate.bytes) + QStringLiteral(")")
                                  + (candidate.workingNow ? QStringLiteral(", working now,") : QString())
                                  + QStringLiteral(" for 20 min");
            const QString tooltip =
                QStringLiteral("Freezes it so it stops growing. It keeps its memory and resumes on its own.")
                + (candidate.terminalJob ? QStringLiteral(" It runs in a terminal: afterwards, type fg there to bring it back.")
                                         : QStringLiteral(" Nothing is closed or lost."));
            // The action carries the candidate's id and nothing else; the 20 minutes in the title
            // are words, not a value handed on.
            result.append(action(title, Action::holdOne, candidate.id, tooltip));
        }
    }

    // 8-11.
    result.append(separator());
    result.append(action(QStringLiteral("Open Korvane"), Action::openApp));
    if (autopilotArmed)
        result.append(text(QStringLiteral("Autopilot will step in before a freeze")));
    // Both wordings carry the same action, so muting or unmuting does not make sameItems() see a
    // different menu.
    result.append(action(mutedNow ? QStringLiteral("Unmute warnings") : QStringLiteral("Mute warnings for an hour"),
                         Action::toggleSnooze));
    if (!sources.history.isEmpty() && sources.history.last().ownMemory)
        result.append(text(QStringLiteral("Korvane Watch uses ") + Display::bytes(*sources.history.last().ownMemory)
                           + QStringLiteral(" of private memory")));

    // 12.
    result.append(separator());
    // A tray menu has no window to take keys, so its items carry none: a
    // letter beside them would only be noise.
    result.append(action(QStringLiteral("Turn off Korvane Watch"), Action::quit, {},
                         QStringLiteral("Korvane warns you itself while it is open. Turn Watch back on in Korvane › "
                                        "Preferences.")));
    return result;
}

// The size check comes first so that one index fits both lists. A countdown going from 5 to 4
// minutes still gives true; a second held item adds lines and gives false. A true result does not
// mean that titles and tooltips match, so new words may still have to be taken over.
bool sameItems(const QList<Line> &a, const QList<Line> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].separator != b[i].separator || a[i].action != b[i].action || a[i].data != b[i].data)
            return false;
    return true;
}

} // namespace korvane::WatchTrayMenu
