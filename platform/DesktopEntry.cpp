/*
 * Reads launcher entry files and lists them by id. read loads a file of bounded size as UTF-8 and
 * hands it to parse, which keeps five keys of the main group and resolves the escapes in their
 * values. parse doesn't split Exec: execArguments does that as a separate step on the already
 * unescaped value. files only collects paths and ids and opens no entry.
 */
#include "platform/DesktopEntry.h"

#include "platform/FileRead.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

namespace korvane::DesktopEntry {

QString unescapedValue(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar ch = raw[i];
        if (ch != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += ch;
            continue;
        }
        // Stepping past the escaped character keeps pairs together: two backslashes followed by n
        // give one backslash and an n, not a newline.
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        default: out += next; break;
        }
    }
    return out;
}

QStringList execArguments(const QString &exec)
{
    QStringList args;
    QString current;
    bool quoted = false;
    // Tells an empty quoted word from no word at all: "" yields an empty argument, a run of spaces
    // yields none.
    bool started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar ch = exec[i];
        if (quoted) {
            if (ch == QLatin1Char('\\') && i + 1 < exec.size())
                current += exec[++i];
            else if (ch == QLatin1Char('"'))
                quoted = false;
            else
                current += ch;
        } else if (ch == QLatin1Char(' ') || ch == QLatin1Char('\t')) {
            if (started)
                args << current;
            current.clear();
            started = false;
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
            started = true;
        } else {
            current += ch;
            started = true;
        }
    }
    // The last word has no separator after it. A quote left open also ends here and keeps what it
    // gathered.
    if (started)
        args << current;
    return args;
}

Fields read(const QString &path)
{
    constexpr qint64 largestEntry = 256 * 1024;
    // Never blocks: a FIFO or device where an entry belongs reads as no entry.
    const AtomicFile::ReadResult file = AtomicFile::read(path, largestEntry, AtomicFile::Links::follow);
    if (file.status != AtomicFile::ReadStatus::read)
        return {};
    return parse(QString::fromUtf8(file.bytes));
}

Fields parse(QStringView text)
{
    Fields entry;
    bool inMain = false;
    for (const QStringView raw : text.split(QLatin1Char('\n'))) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Each header sets this anew, so the Name and Exec of a later action group don't
            // overwrite the main ones.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips a line without '=' (-1) and one with an empty key (0).
        if (eq <= 0)
            continue;
        const QStringView key = line.left(eq).trimmed();
        const QString value = unescapedValue(line.mid(eq + 1).trimmed());
        // Keys must match exactly, so a translated "Name[de]" is ignored; a repeated key takes its
        // last value.
        if (key == QLatin1String("Name"))
            entry.name = value;
        else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("Type"))
            entry.type = value;
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = value == QLatin1String("true");
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
    }
    return entry;
}

QList<File> files(const QStringList &folders)
{
    QList<File> found;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        QStringList paths;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        // Directory order is not fixed, and "a-b.desktop" and "a/b.desktop" share the id "a-b".
        // Sorting makes the same one win each time.
        paths.sort();
        const QDir base(folder);
        for (const QString &path : std::as_const(paths)) {
            QString id = base.relativeFilePath(path);
            // sizeof counts the terminating zero, so 9 - 1 = 8 characters go: "kde/foo.desktop"
            // becomes "kde/foo", then "kde-foo".
            id.chop(int(sizeof(".desktop") - 1));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue;
            seen.insert(id);
            found.append({id, path});
        }
    }
    return found;
}

} // namespace korvane::DesktopEntry
