#include "maker/diagnostics/DiagnosticsStore.h"

#include "platform/AtomicFile.h"
#include "platform/ProductFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>

namespace korvane {

namespace {
const QString extension = QStringLiteral(".json");

// Saves from several threads (the start-up delivery and later ones) take
// turns, so the de-duplication and the pruning see each other's files.
QMutex &saving()
{
    static QMutex mutex;
    return mutex;
}
} // namespace

DiagnosticsStore::DiagnosticsStore(const QString &directory, int limit)
    : m_directory(directory), m_limit(std::max(1, limit))
{
}

DiagnosticsStore DiagnosticsStore::standard(const QString &bundleID, int limit)
{
    const QString folder = ProductFolder::defaultPath() + QStringLiteral("/Diagnostics");
    // Earlier versions kept the reports in a folder of their own beside the product folder.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!bundleID.isEmpty() && !bundleID.contains(QLatin1Char('/')) && !bundleID.startsWith(QLatin1Char('.'))) {
        const QString old = QDir(dataHome).filePath(bundleID + QStringLiteral("/Diagnostics"));
        if (QFileInfo(old).isDir() && !QFileInfo(old).isSymLink())
            moveOver(old, folder);
    }
    return DiagnosticsStore(folder, limit);
}

void DiagnosticsStore::moveOver(const QString &from, const QString &to)
{
    QMutexLocker lock(&saving());
    if (!AtomicFile::ensurePrivateFolder(to).isEmpty())
        return;
    const QDir source(from);
    for (const QString &name : source.entryList(QDir::Files | QDir::Hidden)) {
        const QString target = QDir(to).filePath(name);
        if (QFileInfo::exists(target))
            continue;
        const QString path = source.filePath(name);
        if (QFile::rename(path, target))
            continue;
        // Another file system: copy (a FIFO or device in a report's place is
        // never waited on), and remove the original only once the whole copy
        // is written.
        const AtomicFile::ReadResult report = AtomicFile::read(path);
        if (report.status == AtomicFile::ReadStatus::read && AtomicFile::writeFile(target, report.bytes).isEmpty())
            QFile::remove(path);
    }
    // rmdir removes only empty folders.
    if (QDir().rmdir(from))
        QDir().rmdir(QFileInfo(from).absolutePath());
}

QString DiagnosticsStore::stamp(const QDateTime &at)
{
    return QLocale::c().toString(at.toTimeZone(QTimeZone::utc()), QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
}

QString DiagnosticsStore::hash(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).left(6).toHex());
}

QString DiagnosticsStore::safeKind(const QString &kind)
{
    QString safe;
    for (const QChar c : kind.toLower())
        safe += (c.isLetterOrNumber() || c == QLatin1Char('+')) ? c : QLatin1Char('-');
    safe.truncate(longestKind);
    return safe.isEmpty() ? QStringLiteral("diagnostic") : safe;
}

std::optional<QString> DiagnosticsStore::save(const QByteArray &data, const QString &kind,
                                              const QDateTime &at, QString *error) const
{
    QMutexLocker lock(&saving());
    if (const QString failure = AtomicFile::ensurePrivateFolder(m_directory); !failure.isEmpty()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    const QString digest = hash(data);
    for (const QString &file : files()) {
        const QString base = QFileInfo(file).fileName().chopped(extension.size());
        if (base.endsWith(QLatin1Char('-') + digest))
            return file;
    }
    const QString path = QDir(m_directory).filePath(stamp(at) + QLatin1Char('-') + safeKind(kind)
                                                    + QLatin1Char('-') + digest + extension);
    if (const QString failure = AtomicFile::writeFile(path, data); !failure.isEmpty()) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    prune();
    // Older than every kept report: the pruning removed it again, and a path
    // to a file that is not there would be no answer.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

QStringList DiagnosticsStore::files() const
{
    QStringList names = QDir(m_directory).entryList(QDir::Files | QDir::Hidden);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &name) { return !name.endsWith(extension); }),
                names.end());
    std::sort(names.begin(), names.end(), std::greater<>());
    QStringList paths;
    for (const QString &name : names)
        paths << QDir(m_directory).filePath(name);
    return paths;
}

void DiagnosticsStore::prune() const
{
    const QStringList all = files();
    for (qsizetype i = m_limit; i < all.size(); ++i)
        QFile::remove(all.at(i));
}

void DiagnosticsStore::removeAll() const
{
    for (const QString &file : files())
        QFile::remove(file);
}

} // namespace korvane
