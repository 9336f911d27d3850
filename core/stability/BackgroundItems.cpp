#include "core/stability/BackgroundItems.h"

#include "core/stability/PackagedFiles.h"
#include "platform/FileRead.h"
#include "platform/DesktopEntry.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace korvane {

QString BackgroundItem::vendor() const
{
    const QStringList parts = label.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return label;
    return parts[0] + QLatin1Char('.') + parts[1];
}

namespace BackgroundItems {

namespace {

const QString serviceSuffix = QStringLiteral(".service");
const QString desktopSuffix = QStringLiteral(".desktop");
// The service manager's own units: part of the system, not something left behind.
const QString ownPrefix = QStringLiteral("systemd-");

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The character an escape stands for; `i` is at the backslash and is left
// on the last character the escape used.
QChar unitEscape(QStringView text, qsizetype &i)
{
    const QChar c = text[++i];
    switch (c.unicode()) {
    case 'n': return QLatin1Char('\n');
    case 't': return QLatin1Char('\t');
    case 's': return QLatin1Char(' ');
    case 'x':
        if (i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            const int value = hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]);
            i += 2;
            return QChar(value);
        }
        return c;
    default: return c;
    }
}

// The first word of a unit's command line: single or double quotes group
// blanks into it, and C-style escapes ("\s", "\x20") count everywhere.
std::optional<QString> firstUnitWord(QStringView text)
{
    QString word;
    bool started = false;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            word += unitEscape(text, i);
            started = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (started)
                break;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            started = true;
        } else {
            word += c;
            started = true;
        }
    }
    if (word.isEmpty())
        return std::nullopt;
    return word;
}

// Logical lines of a unit file: a backslash at the end of a line continues
// it on the next one, as the service manager reads it.
QStringList logicalLines(const QString &text)
{
    QStringList result;
    QString pending;
    bool continuing = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (continuing && (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))))
            continue;
        pending += line;
        continuing = pending.endsWith(QLatin1Char('\\'));
        if (continuing) {
            pending.chop(1);
            pending += QLatin1Char(' ');
            continue;
        }
        result.append(pending);
        pending.clear();
    }
    if (!pending.isEmpty())
        result.append(pending);
    return result;
}

struct Definition {
    std::optional<QString> program;
    // The program can be looked for on disk (no unit specifiers left in it).
    bool checkable = false;
};

// A unit's program: the first command of the last ExecStart= list (an empty
// assignment clears the list). A file without any section is not a unit.
std::optional<Definition> readUnit(const QString &text)
{
    bool sawSection = false;
    bool inService = false;
    std::optional<QString> firstCommand;
    for (const QString &line : logicalLines(text)) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            sawSection = true;
            inService = line == QLatin1String("[Service]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inService || eq <= 0 || QStringView(line).left(eq).trimmed() != u"ExecStart")
            continue;
        const QString value = QStringView(line).mid(eq + 1).trimmed().toString();
        if (value.isEmpty())
            firstCommand.reset();
        else if (!firstCommand)
            firstCommand = value;
    }
    if (!sawSection)
        return std::nullopt;
    Definition definition;
    if (firstCommand)
        definition.program = unitProgram(*firstCommand);
    // "%h/bin/tool" and the like are filled in by the service manager.
    definition.checkable = definition.program && !definition.program->contains(QLatin1Char('%'));
    return definition;
}

// An autostart entry's program; none for a file without the main group or
// for a hidden entry, which stands for a removed (disabled) one.
std::optional<Definition> readDesktopEntry(const QString &text)
{
    bool sawGroup = false;
    bool inMain = false;
    bool hidden = false;
    QString exec;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == u"[Desktop Entry]";
            sawGroup = sawGroup || inMain;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inMain || eq <= 0)
            continue;
        const QStringView key = line.left(eq).trimmed();
        const QStringView value = line.mid(eq + 1).trimmed();
        if (key == u"Exec")
            exec = DesktopEntry::unescapedValue(value);
        else if (key == u"Hidden")
            hidden = value == u"true";
    }
    if (!sawGroup || hidden)
        return std::nullopt;
    Definition definition;
    definition.program = desktopProgram(exec);
    definition.checkable = definition.program.has_value();
    return definition;
}

// Folders that the same manager searches in order, where a file of the same
// name in an earlier folder replaces (or masks, or hides) a later one.
QString searchFamily(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    if (clean.endsWith(QLatin1String("/systemd/user")))
        return QStringLiteral("user units");
    if (clean.endsWith(QLatin1String("/systemd/system")))
        return QStringLiteral("system units");
    if (PathText::lastPathComponent(clean) == QLatin1String("autostart"))
        return QStringLiteral("autostart");
    return clean;
}

std::optional<QString> readText(const QString &path)
{
    // A unit masked by a link to /dev/null, a folder or a FIFO is no
    // definition, and is never waited on.
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxDefinitionBytes, AtomicFile::Links::follow);
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    return QString::fromUtf8(file.bytes);
}

} // namespace

QList<Folder> defaultFolders(const QString &configHome, const QString &root)
{
    return {
        {configHome + QStringLiteral("/systemd/user"), yourLogin},
        {configHome + QStringLiteral("/autostart"), yourLogin},
        {root + QStringLiteral("/etc/systemd/user"), everyUser},
        {root + QStringLiteral("/etc/xdg/autostart"), everyUser},
        {root + QStringLiteral("/etc/systemd/system"), systemWide},
    };
}

bool SystemFiles::contains(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    // A link (or a linked folder such as /lib on a merged /usr) counts by
    // where it leads as well as by where it is.
    const QString resolved = QFileInfo(clean).canonicalFilePath();
    for (const QString &candidate : {clean, resolved}) {
        if (candidate.isEmpty())
            continue;
        for (const QString &folder : folders) {
            const QString real = QFileInfo(folder).canonicalFilePath();
            for (const QString &base : {QDir::cleanPath(folder), real}) {
                if (!base.isEmpty() && candidate.startsWith(base + QLatin1Char('/')))
                    return true;
            }
        }
        QString relative = candidate;
        if (!root.isEmpty()) {
            const QString realRoot = QFileInfo(root).canonicalFilePath();
            if (relative.startsWith(QDir::cleanPath(root) + QLatin1Char('/')))
                relative = relative.mid(QDir::cleanPath(root).size());
            else if (!realRoot.isEmpty() && relative.startsWith(realRoot + QLatin1Char('/')))
                relative = relative.mid(realRoot.size());
            else
                continue;
        }
        if (shipped.contains(relative))
            return true;
    }
    return false;
}

SystemFiles systemFiles(const QString &root)
{
    SystemFiles files;
    files.root = root;
    files.folders = {root + QStringLiteral("/usr/lib/systemd"), root + QStringLiteral("/lib/systemd")};
    // Only the administrator's folders can hold a packaged file among those
    // scanned; the user's own never do.
    files.shipped = PackagedFiles::cached(root + PackagedFiles::dpkgInfo,
                                          {QStringLiteral("/etc/systemd/"), QStringLiteral("/etc/xdg/autostart/")});
    return files;
}

QList<Folder> defaultFolders()
{
    return defaultFolders(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

bool fileExists(const QString &path)
{
    return QFileInfo::exists(path);
}

std::optional<QString> unitProgram(const QString &execStart)
{
    QStringView command = QStringView(execStart).trimmed();
    while (!command.isEmpty() && QStringView(u"-@:+!").contains(command.front()))
        command = command.mid(1);
    return firstUnitWord(command);
}

std::optional<QString> desktopProgram(const QString &exec)
{
    const QStringList words = DesktopEntry::execArguments(exec);
    if (words.isEmpty() || words.first().isEmpty())
        return std::nullopt;
    return words.first();
}

QList<BackgroundItem> scan(const QList<Folder> &folders, const QList<ProcessRecord> &processes,
                           const FileExists &exists, const SystemFiles &system)
{
    QSet<QString> scannedFolders;
    for (const Folder &folder : folders)
        scannedFolders.insert(QDir::cleanPath(folder.path));

    QHash<QString, QSet<QString>> seenNames; // per search family
    QSet<QString> seenFiles;                  // resolved paths already listed
    QList<BackgroundItem> items;
    for (const Folder &folder : folders) {
        const QDir dir(folder.path);
        if (!dir.exists())
            continue;
        QSet<QString> &seen = seenNames[searchFamily(folder.path)];
        const QStringList names =
            dir.entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        for (const QString &name : names) {
            const bool unit = name.endsWith(serviceSuffix);
            if ((!unit && !name.endsWith(desktopSuffix)) || name.startsWith(ownPrefix))
                continue;
            // The manager reads only the first file of a name; the same name
            // further down its search path is replaced, masked or hidden.
            if (seen.contains(name))
                continue;
            seen.insert(name);

            const QString path = dir.filePath(name);
            const QFileInfo info(path);
            if (info.isSymLink()) {
                // An alias of a unit that is listed under its own name.
                const QFileInfo target(info.symLinkTarget());
                if (target.fileName() != name && scannedFolders.contains(QDir::cleanPath(target.path())))
                    continue;
            }
            // The distribution's own units and entries, or links to them.
            if (system.contains(path))
                continue;
            const QString resolved = info.canonicalFilePath();
            if (!resolved.isEmpty() && seenFiles.contains(resolved))
                continue;
            const std::optional<QString> text = readText(path);
            if (!text)
                continue;
            if (!resolved.isEmpty())
                seenFiles.insert(resolved);
            const std::optional<Definition> definition = unit ? readUnit(*text) : readDesktopEntry(*text);
            if (!definition)
                continue;

            BackgroundItem item;
            item.label = PathText::deletingPathExtension(name);
            item.entryPath = path;
            item.program = definition->program;
            item.scope = folder.scope;
            if (definition->checkable && item.program->startsWith(QLatin1Char('/'))) {
                item.orphaned = !exists(*item.program);
                uint64_t memory = 0;
                for (const ProcessRecord &process : processes) {
                    if (process.path != *item.program)
                        continue;
                    item.running = true;
                    memory += process.footprint.value_or(0);
                }
                if (item.running)
                    item.memory = memory;
            }
            items.append(item);
        }
    }
    std::stable_sort(items.begin(), items.end(), [](const BackgroundItem &a, const BackgroundItem &b) {
        if (a.orphaned != b.orphaned)
            return a.orphaned;
        return a.memory.value_or(0) > b.memory.value_or(0);
    });
    return items;
}

} // namespace BackgroundItems
} // namespace korvane
