/*
 * Builds the short texts that tell the user what a fix will touch, and the stage an onboarding fix
 * is in. Names can first be made distinguishable against the processes left running, then be
 * folded into one line with counts and a cut-off. All functions are pure and work only on what is
 * passed in.
 */
#include "TavrelCore/fixes/FixSummary.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace korvane {

std::optional<QString> FixSummary::affects(const QStringList &names, int limit)
{
    if (names.isEmpty())
        return std::nullopt;

    // Exact text equality: names differing only in case stay apart.
    QHash<QString, int> counts;
    QStringList distinct;
    for (const QString &name : names) {
        // operator[] inserts a zero for a new name, so the first sighting is recognised by the old
        // count being 0.
        int &count = counts[name];
        if (count++ == 0)
            distinct.append(name);
    }

    QStringList entries;
    entries.reserve(distinct.size());
    for (const QString &name : distinct) {
        const int count = counts.value(name);
        // Two node and one zsh become the entries "node ×2" and "zsh".
        entries.append(count == 1 ? name : name + QStringLiteral(" \u00D7") + QString::number(count));
    }
    std::sort(entries.begin(), entries.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });

    // A negative limit counts as 0 and one beyond the list shows everything. Five entries with
    // limit 3 end in "and 2 more".
    const qsizetype shown = std::clamp<qsizetype>(limit, 0, entries.size());
    QString line = QStringLiteral("Affects: ") + entries.mid(0, shown).join(QStringLiteral(", "));
    if (entries.size() > shown)
        line += QStringLiteral(" and ") + QString::number(entries.size() - shown) + QStringLiteral(" more");
    return line;
}

namespace {

// The folder a process works in, by its name; none for the home folder or
// the root, which tell nothing.
QString projectOf(const QString &cwd, const QString &home)
{
    const QString clean = QDir::cleanPath(cwd);
    if (cwd.isEmpty() || clean == QLatin1String("/") || clean == QDir::cleanPath(home))
        return {};
    return clean.section(QLatin1Char('/'), -1);
}

} // namespace

QStringList FixSummary::targetNames(const QList<Target> &targets, const QList<ProcessRecord> &running,
                                    const QString &home)
{
    // Targets are compared only with processes that are not targets themselves. Two targets
    // sharing a name need no suffix if nothing else bears it.
    QSet<QString> targetIDs;
    for (const Target &target : targets)
        targetIDs.insert(target.processID);
    // Both maps point into running, which must stay unchanged while they are used.
    QHash<QString, const ProcessRecord *> byID;
    QHash<QString, QList<const ProcessRecord *>> othersByName;
    for (const ProcessRecord &process : running) {
        const QString id = process.id();
        byID.insert(id, &process);
        if (!targetIDs.contains(id))
            othersByName[process.displayName()].append(&process);
    }

    QStringList names;
    names.reserve(targets.size());
    for (const Target &target : targets) {
        const QList<const ProcessRecord *> alike = othersByName.value(target.name);
        if (alike.isEmpty()) {
            names.append(target.name);
            continue;
        }
        // A target that has already left the process list has no known folder, so it falls back to
        // its pid.
        const ProcessRecord *own = byID.value(target.processID);
        const QString project = own ? projectOf(own->cwd, home) : QString();
        // The folder helps only when no other process of that name works in one called the same. A
        // node in shop beside one in blog becomes "node · shop"; if both are in shop, the pid is
        // shown instead.
        const bool projectTells = !project.isEmpty()
            && std::none_of(alike.cbegin(), alike.cend(),
                            [&](const ProcessRecord *other) { return projectOf(other->cwd, home) == project; });
        names.append(target.name + QStringLiteral(" \u00B7 ")
                     + (projectTells ? project : QStringLiteral("pid ") + QString::number(target.pid)));
    }
    return names;
}

OnboardingFix::Stage OnboardingFix::stage(bool requested, bool hasRun)
{
    // Having run outweighs the request, so preparing is shown only until the first run.
    if (hasRun)
        return Stage::running;
    if (requested)
        return Stage::preparing;
    return Stage::finished;
}

} // namespace korvane
