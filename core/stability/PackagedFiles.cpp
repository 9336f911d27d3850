/*
 * Collects the paths under given prefixes from dpkg's list files. The cached function wraps read
 * with a single remembered result, shared by the whole process behind a mutex, and reads again
 * when its arguments or the folder's modification time differ.
 */
#include "core/stability/PackagedFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace korvane::PackagedFiles {

namespace {

// No package's list comes near this; a larger file is not one of dpkg's.
constexpr qint64 maxListBytes = 64 * 1024 * 1024;

struct Kept {
    QString folder;
    QStringList prefixes;
    QDateTime changed;
    QSet<QString> paths;
    bool valid = false;
};

} // namespace

QSet<QString> read(const QString &infoFolder, const QStringList &prefixes)
{
    QSet<QString> paths;
    const QDir dir(infoFolder);
    if (!dir.exists() || prefixes.isEmpty())
        return paths;
    const QStringList lists = dir.entryList({QStringLiteral("*.list")}, QDir::Files, QDir::Name);
    for (const QString &name : lists) {
        QFile file(dir.filePath(name));
        if (file.size() > maxListBytes || !file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty())
                continue;
            const QString path = QString::fromUtf8(line);
            // A plain text match: "/opt/a" also accepts "/opt/abc", so a prefix meant as a folder
            // needs its trailing slash.
            if (std::any_of(prefixes.cbegin(), prefixes.cend(),
                            [&](const QString &prefix) { return path.startsWith(prefix); }))
                paths.insert(path);
        }
    }
    return paths;
}

QSet<QString> cached(const QString &infoFolder, const QStringList &prefixes)
{
    static QMutex mutex;
    static Kept kept;
    // Taken before reading, so a change made during the read leaves an older time here and the
    // next call reads again.
    const QDateTime changed = QFileInfo(infoFolder).lastModified();
    // Held during the read too, so callers arriving meanwhile with the same arguments wait and
    // share its result.
    QMutexLocker lock(&mutex);
    if (kept.valid && kept.folder == infoFolder && kept.prefixes == prefixes && kept.changed == changed)
        return kept.paths;
    kept.paths = read(infoFolder, prefixes);
    kept.folder = infoFolder;
    kept.prefixes = prefixes;
    kept.changed = changed;
    kept.valid = true;
    return kept.paths;
}

} // namespace korvane::PackagedFiles
