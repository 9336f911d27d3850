/*
 * Splits paths as plain text, dropping trailing slashes first, so "/a/b/" and "/a/b" give the same
 * result.
 */
#include "platform/PathText.h"

namespace korvane::PathText {

namespace {

QString withoutTrailingSlashes(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

QString lastPathComponent(const QString &path)
{
    const QString p = withoutTrailingSlashes(path);
    if (p == QLatin1String("/"))
        return p;
    // Without a slash the index is -1, and the whole name is returned.
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString deletingPathExtension(const QString &path)
{
    QString p = withoutTrailingSlashes(path);
    const qsizetype start = p.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = p.lastIndexOf(QLatin1Char('.'));
    // In "/a/.profile" the dot starts the name, and in "/a.b/c" it belongs to the folder, so both
    // stay whole.
    if (dot > start)
        p.truncate(dot);
    return p;
}

QString deletingLastPathComponent(const QString &path)
{
    const QString p = withoutTrailingSlashes(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

} // namespace korvane::PathText
