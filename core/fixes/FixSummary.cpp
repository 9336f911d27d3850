/*
 * Builds the text that names the processes a fix touches, and picks the stage of the first-run fix
 * card. targetNames makes one label for each target, repeats included, and affects counts equal
 * labels and shortens the list.
 */
#include "core/fixes/FixSummary.h"

#include "core/sampling/AlikeNames.h"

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
        // A new name starts at zero, so the test below adds it to the distinct names only at its
        // first sight.
        int &count = counts[name];
        if (count++ == 0)
            distinct.append(name);
    }

    QStringList entries;
    entries.reserve(distinct.size());
    for (const QString &name : distinct) {
        const int count = counts.value(name);
        entries.append(count == 1 ? name : name + QStringLiteral(" \u00D7") + QString::number(count));
    }
    // Sorted by code unit with the count already attached, so capitals come before small letters.
    std::sort(entries.begin(), entries.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });

    // The limit counts distinct names, not processes: five entries with a limit of 3 show three
    // and end in "and 2 more".
    const qsizetype shown = std::clamp<qsizetype>(limit, 0, entries.size());
    QString line = QStringLiteral("Affects: ") + entries.mid(0, shown).join(QStringLiteral(", "));
    if (entries.size() > shown)
        line += QStringLiteral(" and ") + QString::number(entries.size() - shown) + QStringLiteral(" more");
    return line;
}

QStringList FixSummary::targetNames(const QList<Target> &targets, const QList<ProcessRecord> &running,
                                    const QString &home)
{
    // Tells the label lookup which processes belong to the fix, so that they don't count as others
    // of the same name.
    QSet<QString> targetIDs;
    for (const Target &target : targets)
        targetIDs.insert(target.processID);
    const AlikeNames alike(running, home);
    QStringList names;
    names.reserve(targets.size());
    // Targets that share a name are counted together ("node ×3"); only other
    // processes of that name call for telling them apart.
    for (const Target &target : targets)
        names.append(alike.label(target.name, target.processID, target.pid, alike.cwd(target.processID), targetIDs));
    return names;
}

OnboardingFix::Stage OnboardingFix::stage(bool requested, bool hasRun)
{
    if (hasRun)
        return Stage::running;
    if (requested)
        return Stage::preparing;
    return Stage::finished;
}

} // namespace korvane
