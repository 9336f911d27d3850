#include "platform/AppRoots.h"

#include "platform/FileChangeWatch.h"
#include "platform/DesktopEntry.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <vector>
#include <utility>

#include <sys/stat.h>

namespace korvane {

namespace {

bool isToolFolder(const QString &folder)
{
    return folder == QLatin1String("bin") || folder == QLatin1String("sbin");
}

// Folders inside an /opt application that hold its parts; they never name
// the application, so the folder above them is the application.
bool isOptLayoutFolder(const QString &folder)
{
    static const QSet<QString> folders{
        QStringLiteral("lib"),     QStringLiteral("lib64"),     QStringLiteral("libexec"),
        QStringLiteral("share"),   QStringLiteral("resources"), QStringLiteral("app"),
        QStringLiteral("program"), QStringLiteral("plugins"),   QStringLiteral("locales"),
        QStringLiteral("helpers"), QStringLiteral("jbr"),       QStringLiteral("jre")};
    return folders.contains(folder.toLower());
}

// The small subfolders of /usr/lib/APP where an application keeps its executable.
bool isUsrLibLayoutFolder(const QString &folder)
{
    return folder == QLatin1String("bin") || folder == QLatin1String("program")
        || folder == QLatin1String("libexec");
}

// Folders of /usr/lib shared by the whole system: never one application's.
bool isSharedLibFolder(const QString &folder)
{
    static const QSet<QString> shared{
        QStringLiteral("systemd"), QStringLiteral("jvm"),          QStringLiteral("gcc"),
        QStringLiteral("gcc-cross"), QStringLiteral("git-core"),   QStringLiteral("node_modules"),
        QStringLiteral("modules"), QStringLiteral("firmware"),     QStringLiteral("udev"),
        QStringLiteral("apt"),     QStringLiteral("dpkg"),         QStringLiteral("locale"),
        QStringLiteral("debug"),   QStringLiteral("ssl"),          QStringLiteral("mime")};
    const QString f = folder.toLower();
    return shared.contains(f) || f.contains(QLatin1String("-linux-"))
        || f.startsWith(QLatin1String("python")) || f.startsWith(QLatin1String("llvm"));
}

// An executable in the bin/ of a prefix is a tool or runtime, not an application
// (a node or python that runs someone's script must stay recognisable as such).
bool isToolPrefix(const QStringList &rest)
{
    if (rest.size() < 2)
        return false;
    if (isToolFolder(rest[0]))
        return true;
    if (rest[0] != QLatin1String("usr") || rest.size() < 3)
        return false;
    if (isToolFolder(rest[1]))
        return true;
    return rest[1] == QLatin1String("local") && rest.size() >= 4 && isToolFolder(rest[2]);
}

// Inside a snap revision or a flatpak's files/, the folder of the application
// proper when the file sits directly in it (usr/share/APP, opt/APP, lib/APP ...).
std::optional<QString> innerAppFolder(const QStringList &rest)
{
    const QStringList dir = rest.mid(0, rest.size() - 1);
    const auto is = [&](int i, const char *word) { return dir[i] == QLatin1String(word); };
    const bool ok =
        (dir.size() == 3 && is(0, "usr") && (is(1, "share") || is(1, "lib")))
        || (dir.size() == 2 && is(0, "opt")) || (dir.size() == 3 && is(0, "opt"))
        || (dir.size() == 2 && (is(0, "share") || is(0, "lib") || is(0, "extra")));
    if (!ok)
        return std::nullopt;
    return dir.join(QLatin1Char('/'));
}

bool isFlatpakPrefix(const QStringList &c, qsizetype i)
{
    if (i == 2 && c[0] == QLatin1String("var") && c[1] == QLatin1String("lib"))
        return true;
    return i >= 2 && c[i - 1] == QLatin1String("share") && c[i - 2] == QLatin1String(".local");
}

constexpr qsizetype kMountPrefix = 7;  // ".mount_"
constexpr qsizetype kMountRandom = 6;  // random letters the AppImage runtime appends

bool isAppImageMount(const QString &folder)
{
    return folder.startsWith(QLatin1String(".mount_")) && folder.size() > kMountPrefix + kMountRandom;
}

} // namespace

struct AppRoots::Match {
    enum class Kind { Bundle, Folder, UsrLib, Snap, Flatpak, AppImage };
    Kind kind;
    QString root;
    QString key; // folder name, snap name, flatpak id or AppImage name
    QStringList mainDirs;
};

// Recognition from the path alone. /usr/lib candidates still need a desktop
// entry as evidence; the caller checks it.
std::optional<AppRoots::Match> AppRoots::structuralMatch(const QString &path)
{
    using Kind = AppRoots::Match::Kind;
    if (const qsizetype i = path.indexOf(QLatin1String(".app/")); i >= 0) {
        const QString root = path.left(i) + QLatin1String(".app");
        return AppRoots::Match{Kind::Bundle, root, PathText::deletingPathExtension(PathText::lastPathComponent(root)),
                               {root + QLatin1String("/Contents/MacOS")}};
    }
    // Most executables live elsewhere (/usr/bin, home folders); answer those
    // without splitting the path.
    const bool candidate = path.startsWith(QLatin1String("/opt/")) || path.startsWith(QLatin1String("/usr/share/"))
        || path.startsWith(QLatin1String("/usr/lib/")) || path.startsWith(QLatin1String("/snap/"))
        || path.startsWith(QLatin1String("/app/")) || path.contains(QLatin1String("/flatpak/app/"))
        || path.contains(QLatin1String("/.mount_"));
    if (!candidate)
        return std::nullopt;
    const QStringList c = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = c.size();
    if (n < 3)
        return std::nullopt;
    const auto prefix = [&](qsizetype count) {
        return QLatin1Char('/') + c.mid(0, count).join(QLatin1Char('/'));
    };

    if (path.contains(QLatin1String("/.mount_"))) {
        for (qsizetype i = 0; i + 1 < n; ++i) {
            if (!isAppImageMount(c[i]))
                continue;
            const QString root = prefix(i + 1);
            const QString key = c[i].mid(kMountPrefix).chopped(kMountRandom);
            return AppRoots::Match{Kind::AppImage, root, key, {root, root + QLatin1String("/usr/bin")}};
        }
    }

    if (c[0] == QLatin1String("snap")) {
        if (n < 4 || c[1] == QLatin1String("bin") || isToolPrefix(c.mid(3)))
            return std::nullopt;
        const QString content = prefix(3);
        QStringList mainDirs{content};
        if (const auto inner = innerAppFolder(c.mid(3)))
            mainDirs << content + QLatin1Char('/') + *inner;
        return AppRoots::Match{Kind::Snap, prefix(2), c[1], mainDirs};
    }

    if (path.contains(QLatin1String("/flatpak/app/"))) {
        for (qsizetype i = 0; i + 3 < n; ++i) {
            if (c[i] != QLatin1String("flatpak") || c[i + 1] != QLatin1String("app") || !isFlatpakPrefix(c, i))
                continue;
            const QString root = prefix(i + 3);
            QStringList mainDirs;
            // ID/ARCH/BRANCH/COMMIT/files/...
            for (qsizetype f = i + 3; f <= qMin(i + 7, n - 2); ++f) {
                if (c[f] != QLatin1String("files"))
                    continue;
                const QString content = prefix(f + 1);
                mainDirs << content << content + QLatin1String("/bin");
                if (const auto inner = innerAppFolder(c.mid(f + 1)))
                    mainDirs << content + QLatin1Char('/') + *inner;
                break;
            }
            return AppRoots::Match{Kind::Flatpak, root, c[i + 2], mainDirs};
        }
        return std::nullopt;
    }

    // Inside a flatpak sandbox the application's files are mounted at /app.
    if (c[0] == QLatin1String("app")) {
        const bool known = c[1] == QLatin1String("extra") || c[1] == QLatin1String("lib")
            || c[1] == QLatin1String("share");
        if (n < 4 || !known || c[2].startsWith(QLatin1Char('.'))
            || (c[1] == QLatin1String("lib") && isSharedLibFolder(c[2])))
            return std::nullopt;
        const QString root = prefix(3);
        return AppRoots::Match{Kind::Folder, root, c[2], {root}};
    }

    if (c[0] == QLatin1String("opt")) {
        if (c[1].startsWith(QLatin1Char('.')))
            return std::nullopt;
        for (qsizetype k = 2; k + 1 < n; ++k) {
            if (isToolFolder(c[k]))
                return std::nullopt;
        }
        // /opt/APP/file, /opt/APP/resources/..., else /opt/VENDOR/APP/...
        const bool vendor = n > 3 && !isOptLayoutFolder(c[2]) && !c[2].startsWith(QLatin1Char('.'));
        const QString root = prefix(vendor ? 3 : 2);
        return AppRoots::Match{Kind::Folder, root, vendor ? c[2] : c[1], {root}};
    }

    if (c[0] == QLatin1String("usr") && n >= 4 && !c[2].startsWith(QLatin1Char('.'))) {
        const QString root = prefix(3);
        if (c[1] == QLatin1String("share"))
            return AppRoots::Match{Kind::Folder, root, c[2], {root}};
        const bool shallow = n == 4 || (n == 5 && isUsrLibLayoutFolder(c[3]));
        if (c[1] == QLatin1String("lib") && shallow && !isSharedLibFolder(c[2]))
            return AppRoots::Match{Kind::UsrLib, root, c[2], {root}};
    }
    return std::nullopt;
}

// What a root path itself is, for naming it.
std::optional<AppRoots::Match> AppRoots::rootMatch(const QString &root)
{
    using Kind = AppRoots::Match::Kind;
    if (!root.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QStringList c = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = c.size();
    if (n == 0)
        return std::nullopt;
    const QString &last = c.back();
    if (isAppImageMount(last))
        return AppRoots::Match{Kind::AppImage, root, last.mid(kMountPrefix).chopped(kMountRandom), {}};
    if (n == 2 && c[0] == QLatin1String("snap"))
        return AppRoots::Match{Kind::Snap, root, last, {}};
    if (n >= 3 && c[n - 3] == QLatin1String("flatpak") && c[n - 2] == QLatin1String("app")
        && isFlatpakPrefix(c, n - 3))
        return AppRoots::Match{Kind::Flatpak, root, last, {}};
    if (n == 3 && c[0] == QLatin1String("usr") && c[1] == QLatin1String("lib"))
        return AppRoots::Match{Kind::UsrLib, root, last, {}};
    const bool folder = (c[0] == QLatin1String("opt") && (n == 2 || n == 3))
        || (n == 3 && c[0] == QLatin1String("usr") && c[1] == QLatin1String("share"))
        || (n == 3 && c[0] == QLatin1String("app"));
    if (folder)
        return AppRoots::Match{Kind::Folder, root, last, {}};
    return std::nullopt;
}

// The names read from the desktop entries at one moment.
struct EntryTable {
    struct Named {
        QString name;
        bool preferred = false;
    };
    QHash<QString, Named> byRoot;    // application folder the Exec leads into
    QHash<QString, Named> byCommand; // lower-cased file name of the Exec program
    QHash<QString, Named> bySnap;    // snap name of a /snap/bin command
    QHash<QString, Named> byId;      // desktop file id (a flatpak's application id)
    QList<std::pair<QString, Named>> appImages; // AppImage file name

    // Visible entries of the application itself beat hidden ones and web-app
    // shortcuts that run the same browser; otherwise the first one read wins.
    static void offer(QHash<QString, Named> &table, const QString &key, const Named &named)
    {
        auto it = table.find(key);
        if (it == table.end())
            table.insert(key, named);
        else if (!it->preferred && named.preferred)
            *it = named;
    }
};

namespace {

constexpr int kMaxSymlinkHops = 16;

// Follows symbolic links to the file they end at; a dangling link still tells
// where it points.
QString resolveLinks(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    QString current = QDir::cleanPath(path);
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            break;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            break;
        current = QDir::cleanPath(target);
    }
    return current;
}

// A bare Exec program on the search path. A link counts even when it dangles:
// where it points still tells which application it launches.
QString locate(const QString &program, const QStringList &searchPath)
{
    const QStringList folders = searchPath.isEmpty()
        ? qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)
        : searchPath;
    for (const QString &folder : folders) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QFileInfo candidate(folder + QLatin1Char('/') + program);
        if (candidate.isSymLink() || (candidate.isFile() && candidate.isExecutable()))
            return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return QString();
}

} // namespace

AppRoots::AppRoots(QStringList applicationFolders, QStringList searchPath)
    : m_folders(std::move(applicationFolders)), m_searchPath(std::move(searchPath))
{
}

const AppRoots &AppRoots::system()
{
    static const AppRoots roots(QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation));
    return roots;
}

// The names of one moment and when the folders they were read from last
// changed. The folders are watched, and looked at again (a stat call each)
// only after something in them changed or while they can't be watched (one
// that doesn't exist yet); the entries are read again only when a folder's
// change time moved: an app installed or removed while we run. Queries hold
// on to the table they got, so a reread never pulls it from under them.
struct AppRoots::Entries {
    // A folder read, its change time in nanoseconds (-1 when it does not
    // exist), and the watch on its entries.
    struct Stamp {
        QString path;
        qint64 changed = -1;
        std::unique_ptr<FileChangeWatch> watch;
    };

    mutable std::mutex mutex;
    mutable std::shared_ptr<const EntryTable> table;
    mutable std::vector<Stamp> stamps;

    static qint64 changed(const QString &path)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }

    // The watch first: a change made while the folder is looked at is told
    // at the next query.
    static Stamp stamp(const QString &path)
    {
        auto watch = std::make_unique<FileChangeWatch>(path, FileChangeWatch::Watched::folderContents);
        watch->mayHaveChanged();
        return Stamp{path, changed(path), std::move(watch)};
    }

    bool unchanged() const
    {
        return std::all_of(stamps.cbegin(), stamps.cend(), [](const Stamp &stamp) {
            return !stamp.watch->mayHaveChanged() || changed(stamp.path) == stamp.changed;
        });
    }

    std::shared_ptr<const EntryTable> current(const AppRoots &roots) const;
};

std::shared_ptr<const EntryTable> AppRoots::Entries::current(const AppRoots &roots) const
{
    std::lock_guard lock(mutex);
    if (table && unchanged())
        return table;
    // The folders first: a change while they are read is seen next time.
    stamps.clear();
    for (const QString &folder : roots.m_folders) {
        stamps.push_back(stamp(folder));
        // Entries in subfolders count too ("applications/kde/x.desktop"); a new
        // subfolder changes its parent.
        for (const QString &inner : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            stamps.push_back(stamp(folder + QLatin1Char('/') + inner));
    }
    auto loaded = std::make_shared<EntryTable>();
        for (const DesktopEntry::File &file : DesktopEntry::files(roots.m_folders)) {
            const DesktopEntry::Fields entry = DesktopEntry::read(file.path);
            if (entry.hidden || entry.name.isEmpty() || entry.exec.isEmpty())
                continue;
            if (!entry.type.isEmpty() && entry.type != QLatin1String("Application"))
                continue;

            const QStringList args = DesktopEntry::execArguments(entry.exec);
            qsizetype k = 0;
            if (!args.isEmpty() && PathText::lastPathComponent(args[0]) == QLatin1String("env")) {
                k = 1;
                while (k < args.size() && args[k].contains(QLatin1Char('='))
                       && !args[k].startsWith(QLatin1Char('/')))
                    ++k;
            }
            const QString program = args.value(k);
            if (program.isEmpty())
                continue;
            bool webApp = false;
            for (const QString &arg : args) {
                if (arg.startsWith(QLatin1String("--app-id")) || arg.startsWith(QLatin1String("--app=")))
                    webApp = true;
            }
            const EntryTable::Named named{entry.name, !entry.noDisplay && !webApp};

            QString located;
            if (program.startsWith(QLatin1Char('/')))
                located = QDir::cleanPath(program);
            else if (!program.contains(QLatin1Char('/')))
                located = locate(program, roots.m_searchPath);
            const QString target = located.isEmpty() ? QString() : resolveLinks(located);

            EntryTable::offer(loaded->byId, file.id, named);
            EntryTable::offer(loaded->byCommand, PathText::lastPathComponent(program).toLower(), named);
            if (!target.isEmpty()) {
                EntryTable::offer(loaded->byCommand, PathText::lastPathComponent(target).toLower(), named);
                if (const auto match = structuralMatch(target))
                    EntryTable::offer(loaded->byRoot, match->root, named);
            }
            if (located.startsWith(QLatin1String("/snap/bin/"))) {
                const QString snap = PathText::lastPathComponent(located).section(QLatin1Char('.'), 0, 0);
                EntryTable::offer(loaded->bySnap, snap, named);
            }
            for (const QString &candidate : {located, target}) {
                const QString fileName = PathText::lastPathComponent(candidate);
                if (fileName.toLower().endsWith(QLatin1String(".appimage")))
                    loaded->appImages.append({fileName, named});
            }
        }
    table = std::move(loaded);
    return table;
}

const AppRoots::Entries &AppRoots::entries() const
{
    std::call_once(m_loaded, [this] { m_entries = std::make_unique<Entries>(); });
    return *m_entries;
}

std::shared_ptr<const void> AppRoots::table() const
{
    return entries().current(*this);
}

AppRoots::~AppRoots() = default;

std::optional<AppRoots::Match> AppRoots::matchPath(const QString &path) const
{
    auto match = structuralMatch(path);
    if (match && match->kind == Match::Kind::UsrLib) {
        // /usr/lib also holds the system's own services; only a folder that a
        // desktop entry launches is taken for an application.
        const std::shared_ptr<const EntryTable> held = entries().current(*this);
        const EntryTable &e = *held;
        if (!e.byRoot.contains(match->root) && !e.byCommand.contains(match->key.toLower()))
            return std::nullopt;
    }
    return match;
}

QString AppRoots::nameFor(const Match &match) const
{
    if (match.kind == Match::Kind::Bundle)
        return match.key;
    const std::shared_ptr<const EntryTable> held = entries().current(*this);
    const EntryTable &e = *held;
    if (match.kind == Match::Kind::Flatpak) {
        if (const auto it = e.byId.find(match.key); it != e.byId.end())
            return it->name;
    }
    if (const auto it = e.byRoot.find(match.root); it != e.byRoot.end())
        return it->name;
    switch (match.kind) {
    case Match::Kind::UsrLib:
        if (const auto it = e.byCommand.find(match.key.toLower()); it != e.byCommand.end())
            return it->name;
        break;
    case Match::Kind::Snap:
        if (const auto it = e.bySnap.find(match.key); it != e.bySnap.end())
            return it->name;
        break;
    case Match::Kind::AppImage: {
        // The runtime names the mount after the first letters of the AppImage file.
        const EntryTable::Named *best = nullptr;
        for (const auto &[file, named] : e.appImages) {
            if (!match.key.isEmpty() && file.startsWith(match.key) && (!best || (!best->preferred && named.preferred)))
                best = &named;
        }
        if (best)
            return best->name;
        break;
    }
    default:
        break;
    }
    return match.key;
}

bool AppRoots::contains(const QString &path) const
{
    return matchPath(path).has_value();
}

std::optional<AppRoot> AppRoots::outer(const QString &path) const
{
    const auto match = matchPath(path);
    if (!match)
        return std::nullopt;
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    return AppRoot{match->root, nameFor(*match), match->mainDirs.contains(folder)};
}

QString AppRoots::name(const QString &rootPath) const
{
    if (!rootPath.endsWith(QLatin1String(".app"))) {
        if (const auto match = rootMatch(rootPath))
            return nameFor(*match);
    }
    return PathText::deletingPathExtension(PathText::lastPathComponent(rootPath));
}

} // namespace korvane
