/*
 * Tells processes that share a name apart by adding a suffix. The constructor indexes one reading
 * by shown name and by identity. label() looks up a name's entries, leaves out the process itself
 * and hands the other folders to apart(), which picks the project or the pid. together() makes the
 * same choice among a list's own rows, without the index.
 */
#include "core/sampling/AlikeNames.h"

#include <algorithm>

namespace korvane {

AlikeNames::AlikeNames(const QList<ProcessRecord> &running, QString home)
    : AlikeNames(running, [](const ProcessRecord &process) { return process.displayName(); }, std::move(home))
{
}

AlikeNames::AlikeNames(const QList<ProcessRecord> &running,
                       const std::function<QString(const ProcessRecord &)> &nameOf, QString home)
    : m_home(std::move(home))
{
    m_byName.reserve(running.size());
    m_cwdByID.reserve(running.size());
    for (const ProcessRecord &process : running) {
        const QString id = process.id();
        m_byName[nameOf(process)].append(Entry{id, process.cwd});
        m_cwdByID.insert(id, process.cwd);
    }
}

QString AlikeNames::label(const ProcessRecord &process) const
{
    return label(process.displayName(), process.id(), process.pid, process.cwd);
}

QString AlikeNames::label(const QString &name, const QString &id, int32_t pid, const QString &cwd,
                          const QSet<QString> &together) const
{
    QStringList alike;
    // A name missing from the index yields an empty list, so the name comes back without a suffix.
    for (const Entry &entry : m_byName.value(name))
        if (entry.id != id && !together.contains(entry.id))
            alike.append(entry.cwd);
    return name + apart(cwd, pid, alike, m_home);
}

QString AlikeNames::cwd(const QString &id) const
{
    return m_cwdByID.value(id);
}

QStringList AlikeNames::together(const QList<std::pair<QString, ProcessRecord>> &rows, const QString &home)
{
    QHash<QString, QList<qsizetype>> byTitle;
    for (qsizetype i = 0; i < rows.size(); ++i)
        byTitle[rows[i].first].append(i);
    QStringList labels;
    labels.reserve(rows.size());
    for (const auto &[title, process] : rows) {
        QStringList alike;
        // Identities are compared rather than row numbers, so a process listed twice is not its
        // own look-alike.
        for (const qsizetype other : byTitle.value(title))
            if (rows[other].second.id() != process.id())
                alike.append(rows[other].second.cwd);
        labels.append(title + apart(process.cwd, process.pid, alike, home));
    }
    return labels;
}

QString AlikeNames::apart(const QString &cwd, int32_t pid, const QStringList &alikeFolders, const QString &home)
{
    if (alikeFolders.isEmpty())
        return {};
    const QString own = project(cwd, home);
    // One clash is enough to rule the project out: /work/a/api beside /work/b/api gets its pid,
    // while beside /work/blog it gets "api".
    const bool projectTells = !own.isEmpty() && std::none_of(alikeFolders.cbegin(), alikeFolders.cend(), [&](const QString &other) {
        return project(other, home) == own;
    });
    return QStringLiteral(" \u00B7 ") + (projectTells ? own : QStringLiteral("pid ") + QString::number(pid));
}

QString AlikeNames::project(const QString &cwd, const QString &home)
{
    if (cwd.isEmpty())
        return {};
    const QString clean = QDir::cleanPath(cwd);
    // Both sides are cleaned, so a trailing slash on either can't make home pass for a project.
    if (clean == QLatin1String("/") || clean == QDir::cleanPath(home))
        return {};
    return clean.section(QLatin1Char('/'), -1);
}

} // namespace korvane
