/*
 * Decides which package cache a folder path denotes and whether a process is one of the tools that
 * write there. fromCacheURL() matches the path's text and yields a case, which selects one of two
 * fixed name sets. isWriter() reduces the process's name, path and leading argument words to bare
 * tool names through tools() and normalise(), then looks for an overlap. The sets must hold names
 * in the form normalise() produces, or they never match.
 */
#include "core/companion/PackageCache.h"

#include "platform/PathText.h"

#include <QDir>
#include <QHashFunctions>
#include <QStringList>

namespace korvane {

namespace {

bool endsWithAny(const QString &path, std::initializer_list<QLatin1String> suffixes)
{
    for (const QLatin1String &suffix : suffixes) {
        if (path.endsWith(suffix))
            return true;
    }
    return false;
}

// Everything after the first "." is a version: digits and dots only.
bool isVersionTail(QStringView tail)
{
    for (const QChar c : tail) {
        if (c != QLatin1Char('.') && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    }
    return true;
}

} // namespace

std::optional<PackageCache> PackageCache::fromCacheURL(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Cleaning drops a trailing slash and folds "." and "..", so "/home/u/.cache/pip/" still
    // matches its suffix below. It works on the text alone and follows no links.
    const QString standard = QDir::cleanPath(path);
    // The contains() test takes in folders at any depth below ".npm", so "/home/u/.npm/_logs"
    // counts as npm as well.
    if (standard.endsWith(QLatin1String("/.npm/_cacache")) || standard.contains(QLatin1String("/.npm/"))
        || standard.endsWith(QLatin1String("/.npm")))
        return PackageCache(Case::npm);
    // The pip and uv caches in the XDG cache home.
    if (endsWithAny(standard, {QLatin1String("/.cache/pip"), QLatin1String("/.cache/uv")}))
        return PackageCache(Case::pip);
    return std::nullopt;
}

const QSet<QString> &PackageCache::npmWriters()
{
    static const QSet<QString> names{
        QStringLiteral("npm"),  QStringLiteral("npx"),     QStringLiteral("pnpm"),
        QStringLiteral("pnpx"), QStringLiteral("yarn"),    QStringLiteral("yarnpkg"),
        QStringLiteral("corepack"),
    };
    return names;
}

const QSet<QString> &PackageCache::pipWriters()
{
    // Versions are cut only from the first dot on, so "pip3" does not shrink to "pip" and both
    // need an entry.
    static const QSet<QString> names{
        QStringLiteral("pip"),    QStringLiteral("pip3"),   QStringLiteral("uv"),
        QStringLiteral("uvx"),    QStringLiteral("poetry"), QStringLiteral("pipenv"),
        QStringLiteral("conda"),  QStringLiteral("mamba"),  QStringLiteral("micromamba"),
    };
    return names;
}

const QSet<QString> &PackageCache::writers() const
{
    return m_case == Case::npm ? npmWriters() : pipWriters();
}

bool PackageCache::isWriter(const QString &name, const QString &path, const QString &signature) const
{
    return tools(name, path, signature).intersects(writers());
}

QSet<QString> PackageCache::tools(const QString &name, const QString &path, const QString &signature)
{
    const QStringList words = signature.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList taken{name, path};
    // The second word catches scripts run by an interpreter: "node /usr/lib/npm-cli.js install"
    // yields "node" and "npm". mid() copes with fewer than two words.
    taken += words.mid(0, 2);
    // "python3 -m pip install" runs pip.
    if (words.size() >= 3 && words.at(1) == QLatin1String("-m"))
        taken.append(words.at(2));

    QSet<QString> names;
    for (const QString &text : std::as_const(taken)) {
        if (const auto tool = normalise(text))
            names.insert(*tool);
    }
    return names;
}

std::optional<QString> PackageCache::normalise(const QString &text)
{
    QString tool = PathText::lastPathComponent(text).toLower();
    // Script suffixes go before the "-cli" ending, since "npm-cli.js" must first become "npm-cli"
    // to end up as "npm".
    for (const QLatin1String suffix : {QLatin1String(".js"), QLatin1String(".cjs"), QLatin1String(".mjs"),
                                       QLatin1String(".py"), QLatin1String(".exe")}) {
        if (tool.endsWith(suffix))
            tool.chop(suffix.size());
    }
    if (tool.endsWith(QLatin1String("-cli")))
        tool.chop(4);
    // A tail that is no version stays: "node.bin" is left whole. An empty tail passes as a
    // version, so "pip." becomes "pip".
    const qsizetype dot = tool.indexOf(QLatin1Char('.'));
    if (dot >= 0 && isVersionTail(QStringView(tool).mid(dot + 1)))
        tool.truncate(dot);
    if (tool.isEmpty())
        return std::nullopt;
    return tool;
}

// Hashes just the case, the same value that equality compares, so equal caches hash alike in a
// QSet or QHash.
size_t qHash(PackageCache cache, size_t seed) noexcept
{
    return ::qHash(static_cast<quint8>(cache.value()), seed);
}

} // namespace korvane
