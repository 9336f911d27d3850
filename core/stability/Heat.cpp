/*
 * Puts the thermal state into words, works out which app keeps a hot machine busy, and builds the
 * warning shown for it. HeatLoad::record() collects per-app processor use while the machine is hot
 * and drops everything at the first reading that is not. HeatLoad::cause() averages those readings
 * and names an app only when it clearly dominates; HeatWarning::issue() turns that answer, or its
 * absence, into text. Loads are percentages of one core throughout, and become a number of cores
 * only in the HeatCause that is returned.
 */
#include "core/stability/Heat.h"

#include "core/sampling/Sample.h"
#include "core/stability/SystemWork.h"
#include "platform/DateCoding.h"
#include "platform/PathText.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

namespace {

// A machine with fewer than two cores still counts as one.
int coreCount(int cores)
{
    return cores < 2 ? 1 : cores;
}

} // namespace

// Stricter than the int constructor, which turns an unknown state into warm: 4 gives nothing here.
std::optional<Heat> Heat::fromRawValue(int raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return Heat(Case(raw));
}

std::optional<Heat> Heat::current(const std::function<int32_t()> &readState)
{
    // An empty function counts as unreadable, the same as a negative answer.
    const int32_t state = readState ? readState() : -1;
    // The native layer answers negative when no zone can be read.
    if (state < 0)
        return std::nullopt;
    return Heat(int(state));
}

QString Heat::word() const
{
    switch (m_case) {
    case Case::cool: return QStringLiteral("Cool");
    case Case::warm: return QStringLiteral("Warm");
    case Case::hot: return QStringLiteral("Hot");
    case Case::veryHot: return QStringLiteral("Very hot");
    }
    // Reached only by a value outside the four cases, and matches the constructor's fallback.
    return QStringLiteral("Warm");
}

std::optional<QString> Heat::consequence() const
{
    switch (m_case) {
    case Case::hot: return QStringLiteral("Linux is slowing your computer to cool down");
    case Case::veryHot: return QStringLiteral("Linux is slowing your computer sharply");
    case Case::cool:
    case Case::warm: break;
    }
    return std::nullopt;
}

QString Heat::sentence() const
{
    const auto then = consequence();
    if (!then)
        return word();
    return word() + QStringLiteral(" \u2014 ") + *then;
}

size_t qHash(Heat heat, size_t seed) noexcept
{
    // The leading :: is needed: an unqualified call would find only this function, which takes no
    // plain int.
    return ::qHash(heat.rawValue(), seed);
}

QString HeatLoad::appName(const ProcessRecord &process, const AppRoots &roots)
{
    // Processes under the same outer application folder share its name, so users() adds their load
    // into one entry.
    if (const auto root = roots.outer(process.path))
        return root->name;
    if (process.path.endsWith(QLatin1String(".app")))
        return PathText::deletingPathExtension(PathText::lastPathComponent(process.path));
    return process.name;
}

QHash<QString, double> HeatLoad::users(const QList<ProcessRecord> &processes, const AppRoots &roots)
{
    QHash<QString, double> map;
    for (const ProcessRecord &process : processes) {
        // A single NaN would spoil the app's sum and every average built on it.
        if (!process.cpu || !std::isfinite(*process.cpu) || *process.cpu <= 0)
            continue;
        // The kernel's own time, and its idling of the processor to cool
        // it, are not an app anyone can quit.
        if (process.pid == 0 || SystemWork::isCoolingWorker(process.name))
            continue;
        map[appName(process, roots)] += *process.cpu;
    }
    return map;
}

void HeatLoad::record(const QList<ProcessRecord> &processes, std::optional<double> machineCPU, int cores,
                      const QString &thermal, const QDateTime &at, const AppRoots &roots)
{
    const bool hot = thermal == Sample::thermalSerious || thermal == Sample::thermalCritical;
    // Only a hot reading needs the per-app map.
    record(hot ? users(processes, roots) : QHash<QString, double>{}, machineCPU, cores, hot, at);
}

void HeatLoad::record(const QHash<QString, double> &users, std::optional<double> machineCPU, int cores,
                      bool hot, const QDateTime &at)
{
    // A cause must come from one uninterrupted hot period.
    if (!hot) {
        // Without this, load from an earlier hot spell could be blamed for the present one.
        readings.clear();
        return;
    }
    double sum = 0;
    for (const double value : users)
        sum += value;
    // Scales the machine figure to percent of one core: 8 cores at 50% give 400. If the apps add
    // up to only 250, the total is 400, so load that no app accounts for still counts against the
    // leader's share. When the machine figure is missing, the sum stands alone.
    const double machine = double(coreCount(cores)) * machineCPU.value_or(0.0);
    readings.append(Reading{at, users, std::max(sum, machine)});
    readings.removeIf([&](const Reading &reading) {
        const double age = DateCoding::secondsBetween(reading.date, at);
        // A negative age means the clock was set back; such a reading would upset the oldest-first
        // order.
        return age > window || age < 0;
    });
}

// Returns a cause only if the readings cover enough time, the machine is busy enough, and one app
// leads both on average and in the newest reading.
std::optional<HeatCause> HeatLoad::cause(const QDateTime &now, int cores) const
{
    QList<const Reading *> recent;
    for (const Reading &reading : readings) {
        // Filtered again because time may have passed since the last record(). The pointers stay
        // valid because nothing here changes readings.
        if (DateCoding::secondsBetween(reading.date, now) <= window)
            recent.append(&reading);
    }
    if (recent.size() < minimumReadings
        || DateCoding::secondsBetween(recent.front()->date, recent.back()->date) < minimumSpan)
        return std::nullopt;

    // An app missing from a reading counts 0 there.
    QHash<QString, double> averages;
    double averageTotal = 0;
    for (const Reading *reading : recent) {
        for (auto it = reading->users.cbegin(); it != reading->users.cend(); ++it)
            averages[it.key()] += it.value();
        averageTotal += reading->total;
    }
    const double count = double(recent.size());
    // Divides by all recent readings, not just those the app appears in: 300 in one of two
    // readings averages 150.
    for (double &average : averages)
        average /= count;
    averageTotal /= count;

    QList<std::pair<QString, double>> ranked;
    for (auto it = averages.cbegin(); it != averages.cend(); ++it)
        ranked.append({it.key(), it.value()});
    // Hash order is arbitrary, so ties are settled by name to keep the result repeatable.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first < b.first;
    });
    // A nameless leader ends the search; the runner-up is not blamed in its place.
    if (ranked.isEmpty() || ranked.front().first.isEmpty())
        return std::nullopt;
    const auto &[leader, lead] = ranked.front();
    const double next = ranked.size() > 1 ? ranked[1].second : 0.0;

    // With 8 cores the floor is 200. An average total of 400 and a leader at 240 pass, since 240
    // is at least 100 and at least half of 400. A runner-up at 110 is fine, but one at 130 would
    // require 260, so no cause is given.
    const double machineFloor = double(coreCount(cores)) * minimumMachineShare * 100.0;
    if (averageTotal < machineFloor || lead < minimumCores * 100.0 || lead < minimumShare * averageTotal
        || lead < leadOverNext * next)
        return std::nullopt;

    // The leader must still be on top now, not only on average: a tie there
    // goes to the leader.
    const QHash<QString, double> &newest = recent.back()->users;
    // max_element on an empty map returns the end, which must not be dereferenced.
    if (newest.isEmpty())
        return std::nullopt;
    const double top = *std::max_element(newest.cbegin(), newest.cend());
    // The -1 makes a leader missing from the newest reading lose to any app that is in it.
    if (newest.value(leader, -1.0) < top)
        return std::nullopt;

    return HeatCause{leader, lead / 100.0};
}

namespace HeatWarning {

bool enabled(const SettingsStore &defaults)
{
    return defaults.boolValue(key).value_or(true);
}

std::vector<StabilityIssue> wanted(std::span<const StabilityIssue> issues, const SettingsStore &defaults)
{
    std::vector<StabilityIssue> kept;
    const bool on = enabled(defaults);
    for (const StabilityIssue &issue : issues) {
        if (on || issue.kind != StabilityKind::heat)
            kept.push_back(issue);
    }
    return kept;
}

// Without a cause the text names no app and gives general advice. veryHot changes the headline and
// is passed on to the issue; the detail and advice don't depend on it.
StabilityIssue issue(bool veryHot, const std::optional<HeatCause> &cause, int cores,
                     std::optional<bool> lidClosed)
{
    const bool closed = lidClosed.value_or(false);
    const QString headline = veryHot ? QStringLiteral("Your computer is very hot and Linux is slowing it sharply")
                                     : QStringLiteral("Your computer is hot and Linux is slowing it");
    QString detail;
    QString advice;
    if (cause) {
        detail = cause->name + QStringLiteral(" is the cause: it has kept ") + busy(cause->cores, cores)
            + QStringLiteral(" busy") + (closed ? QStringLiteral(", with the lid closed") : QString())
            + QLatin1Char('.');
        advice = closed ? QStringLiteral("Open the lid, or pause or quit ") + cause->name
                + QStringLiteral(", to let your computer cool.")
                        : QStringLiteral("Pause or quit ") + cause->name
                + QStringLiteral(" to let your computer cool.");
    } else {
        detail = QStringLiteral("It speeds up again once it has cooled")
            + (closed ? QStringLiteral(". The lid is closed, which traps heat") : QString()) + QLatin1Char('.');
        advice = closed ? QStringLiteral("Open the lid or pause heavy work.")
                        : QStringLiteral("Pause heavy work, and keep its vents clear.");
    }
    return StabilityIssue(StabilityKind::heat, veryHot, headline, detail, advice);
}

QString busy(double cores, int of)
{
    // Rounds to whole cores, at least one: 2.4 gives 2, and 0.3 or a non-finite value gives 1.
    const long long rounded = std::isfinite(cores) ? std::llround(cores) : 1;
    const long long n = std::max(1LL, rounded);
    // Avoids wording such as "4 of your 4", and also covers a core count of zero or less.
    if (n >= of)
        return QStringLiteral("about %1 processor core%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
    return QStringLiteral("about %1 of your %2 processor cores").arg(n).arg(of);
}

} // namespace HeatWarning
} // namespace korvane
