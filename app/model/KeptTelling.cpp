/*
 * Works out which set-aside copies the user has not yet been told of, using the seconds in their
 * file names. The copies come from a folder scan, and plan compares them with the stored list to
 * give both the untold copies and the list to store next. One ordering, by seconds and then path,
 * serves the scan, the plan and the trimming.
 */
#include "app/model/KeptTelling.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace korvane::KeptTelling {

namespace {

const QRegularExpression &keptName()
{
    // Group 1 is the original name, group 2 the seconds. The first group is greedy, so
    // "a.corrupt-1.corrupt-2" gives "a.corrupt-1" and 2. Eighteen digits at most always fit a
    // qint64, so the later conversion cannot overflow.
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.corrupt-([0-9]{1,18})$"));
    return pattern;
}

// Oldest first; names without seconds first of all, then by path.
bool older(const QString &a, const QString &b)
{
    // Real seconds are never negative, so -1 places names without them first.
    const qint64 sa = seconds(a).value_or(-1);
    const qint64 sb = seconds(b).value_or(-1);
    return sa != sb ? sa < sb : a < b;
}

QStringList newest(QStringList paths)
{
    // Duplicates go first so that they take up none of the remembered places. With 205 distinct
    // paths, mid(5) keeps the last 200.
    paths.removeDuplicates();
    std::sort(paths.begin(), paths.end(), older);
    if (paths.size() > remembered)
        paths = paths.mid(paths.size() - remembered);
    return paths;
}

} // namespace

std::optional<qint64> seconds(const QString &keptAs)
{
    const QRegularExpressionMatch match = keptName().match(QFileInfo(keptAs).fileName());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2).toLongLong();
}

QList<KeptCopy> find(const QStringList &folders)
{
    QList<KeptCopy> found;
    for (const QString &folder : folders) {
        // Links are not ours: a copy is always a plain file we renamed.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QStringLiteral("*.corrupt-*")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
        for (const QFileInfo &entry : entries) {
            // The wildcard above is looser than the pattern: "a.corrupt-x" passes the first and is
            // rejected here.
            const QRegularExpressionMatch match = keptName().match(entry.fileName());
            if (match.hasMatch())
                found.append(KeptCopy{match.captured(1), entry.absoluteFilePath(), false});
        }
    }
    std::sort(found.begin(), found.end(), [](const KeptCopy &a, const KeptCopy &b) { return older(a.keptAs, b.keptAs); });
    return found;
}

Plan plan(const QList<KeptCopy> &found, const QStringList &told)
{
    const QSet<QString> listed(told.cbegin(), told.cend());
    // The highest seconds among the told paths. With told copies at 100 and 200, found copies at
    // 150 and 200 count as told even if unlisted, and one at 300 is untold.
    std::optional<qint64> mark;
    for (const QString &path : told) {
        if (const auto s = seconds(path); s && (!mark || *s > *mark))
            mark = s;
    }
    Plan out;
    QStringList existing;
    existing.reserve(found.size());
    for (const KeptCopy &copy : found) {
        existing.append(copy.keptAs);
        if (listed.contains(copy.keptAs))
            continue;
        // A copy without seconds cannot be compared with the mark, so only the list decides for
        // it.
        const auto s = seconds(copy.keptAs);
        if (mark && s && *s <= *mark)
            continue;
        out.untold.append(copy);
    }
    std::stable_sort(out.untold.begin(), out.untold.end(),
                     [](const KeptCopy &a, const KeptCopy &b) { return older(a.keptAs, b.keptAs); });
    // Built from everything found, the untold copies included, so storing this list marks them as
    // told. Paths that no longer exist drop out.
    out.told = newest(existing);
    return out;
}

QStringList remember(const QStringList &told, const QStringList &keptAs)
{
    return newest(told + keptAs);
}

QString more(qsizetype count)
{
    return count == 1 ? QStringLiteral("One more damaged file was set aside and kept beside it as a .corrupt- copy.")
                      : QStringLiteral("%1 more damaged files were set aside and kept beside them as .corrupt- copies.")
                            .arg(count);
}

} // namespace korvane::KeptTelling
