/*
 * Builds the name shown for a process from its executable, command words, path, working folder and
 * owner. displayName() tries its sources in a fixed order: agent match, script or package, fixed
 * names, the app that contains the executable, then the executable's own name with version and
 * hash suffixes cut off. The first that fits gives the base, and what it leaves unsaid, such as
 * the runtime, folder, owner or app, can follow as qualifiers. The word tables steer these steps:
 * some translate names, others mark words too general to stand alone. projectLabel() supplies a
 * folder name where a script says too little.
 */
#include "core/sampling/ProcessNaming.h"

#include <QStringList>

#include <algorithm>

namespace korvane {

namespace ProcessNaming {

namespace {

// A context without roots falls back to the system's; the result is a reference, so roots passed
// in must outlive its use.
const AppRoots &rootsOf(const Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

// Builds the word sets below, each held in a static local and so filled once, on first use.
QSet<QString> setOf(std::initializer_list<const char *> words)
{
    QSet<QString> set;
    for (const char *word : words)
        set.insert(QString::fromUtf8(word));
    return set;
}

bool isAsciiDigit(QChar ch)
{
    return ch.unicode() >= '0' && ch.unicode() <= '9';
}

bool isHexDigit(QChar ch)
{
    const char16_t u = ch.unicode();
    return isAsciiDigit(ch) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Lower-cased, with everything that is neither a letter nor a number removed.
QString squashed(const QString &text)
{
    QString out;
    const QString lowered = text.toLower();
    // Walking code points rather than QChars keeps letters outside the basic plane whole instead
    // of testing their surrogate halves.
    for (const char32_t code : lowered.toUcs4()) {
        if (QChar::isLetterOrNumber(code))
            out += QString::fromUcs4(&code, 1);
    }
    return out;
}

// Where a trailing run of at least two "_"-separated numbers starts (server_2_0).
std::optional<qsizetype> versionSuffixStart(const QString &name)
{
    // For server_2_0 the last two pieces are numbers, so the result is 6, the length of "server".
    const QStringList pieces = name.split(QLatin1Char('_'));
    qsizetype numeric = 0;
    for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
        const QString &piece = pieces[i];
        if (piece.isEmpty() || !std::all_of(piece.begin(), piece.end(), isAsciiDigit))
            break;
        ++numeric;
    }
    // One number may belong to the name, and a name of numbers alone would leave nothing, so both
    // give no suffix.
    if (numeric < 2 || numeric >= pieces.size())
        return std::nullopt;
    return pieces.mid(0, pieces.size() - numeric).join(QLatin1Char('_')).size();
}

// The script or package named among the words, with `via` handed through.
std::optional<Scripted> script(const QStringList &ws, const std::optional<QString> &via,
                               const ProcessRecord &record, const Context &context)
{
    QStringList candidates;
    bool skipNext = false;
    for (const QString &word : ws) {
        if (skipNext) {
            skipNext = false;
            continue;
        }
        // These two options take a value, so their next word is dropped too: in "--port 3000 vite"
        // the candidate is vite, not 3000.
        if (word == QLatin1String("--port") || word == QLatin1String("--prebuilt")) {
            skipNext = true;
            continue;
        }
        if (word.startsWith(QLatin1Char('-')) || word.contains(QLatin1String("://")))
            continue;
        candidates << word;
        if (candidates.size() == 2)
            break;
    }
    if (candidates.isEmpty()) {
        if (!record.scriptOrigin.isEmpty())
            return Scripted{record.scriptOrigin, via};
        return std::nullopt;
    }
    const QString &name = candidates[0];
    std::optional<QString> verb;
    // Only the candidate right after the script counts as its verb, so "vite dev" stays whole
    // while "vite src" becomes "vite".
    if (candidates.size() > 1 && scriptVerbs().contains(candidates[1]))
        verb = candidates[1];

    if (const auto friendly = friendlyScripts().find(name); friendly != friendlyScripts().end())
        return Scripted{*friendly, via};
    // A name such as index.js says nothing about the program, so a known origin replaces it, or
    // else the project folder is added: "index.js in shop".
    if (genericScripts().contains(name.toLower())) {
        if (!record.scriptOrigin.isEmpty())
            return Scripted{record.scriptOrigin, via};
        if (const auto project = projectLabel(record.cwd, context.home))
            return Scripted{name + QLatin1String(" in ") + *project, via};
        return Scripted{name, via};
    }
    const QString stem = deletingPathExtension(name);
    const QString originLast = lastPathComponent(record.scriptOrigin);
    // With an origin ending in "eslint" the name eslint.js loses its extension; otherwise it stays
    // as given.
    const QString shown =
        !originLast.isEmpty() && originLast.compare(stem, Qt::CaseInsensitive) == 0 ? stem : name;
    return Scripted{verb ? shown + QLatin1Char(' ') + *verb : shown, via};
}

} // namespace

// Keys are lower case because lookups lower the name first. Python is not in the table since
// scripted() matches it by prefix, which also covers names like python3.12.
const QHash<QString, QString> &runtimeLabels()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char *name : {"node", "bun", "deno", "ruby", "java", "perl", "php", "tsx", "ts-node"})
            t.insert(QString::fromUtf8(name), QString::fromUtf8(name));
        return t;
    }();
    return table;
}

const QSet<QString> &shells()
{
    static const QSet<QString> set = setOf({"sh", "bash", "zsh", "fish", "dash", "ksh"});
    return set;
}

// Script files such as npm-cli.js map to the tool's name, as a runtime can run the tool as its
// first argument.
const QHash<QString, QString> &launchers()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char *name : {"npm", "npx", "pnpm", "pnpx", "yarn", "bunx", "uvx", "uv", "bun", "deno"})
            t.insert(QString::fromUtf8(name), QString::fromUtf8(name));
        t.insert(QStringLiteral("npm-cli.js"), QStringLiteral("npm"));
        t.insert(QStringLiteral("npx-cli.js"), QStringLiteral("npx"));
        t.insert(QStringLiteral("yarn.js"), QStringLiteral("yarn"));
        t.insert(QStringLiteral("pnpm.cjs"), QStringLiteral("pnpm"));
        return t;
    }();
    return table;
}

// Skipped when looking for what a launcher runs: "npm run dev" holds no other word, so it is shown
// whole.
const QSet<QString> &launcherVerbs()
{
    static const QSet<QString> set =
        setOf({"exec", "run", "dlx", "x", "dev", "start", "serve", "watch", "mcp", "tool"});
    return set;
}

const QSet<QString> &scriptVerbs()
{
    static const QSet<QString> set = setOf({"dev", "start", "serve", "watch", "mcp", "run"});
    return set;
}

const QSet<QString> &genericScripts()
{
    static const QSet<QString> set = setOf({
        "index.js", "index.mjs", "index.cjs", "index.ts", "main.js",   "main.mjs",    "main.cjs",
        "main.ts",  "cli.js",    "cli.mjs",   "cli.cjs",  "server.js", "server.mjs",  "server.ts",
        "app.js",   "app.mjs",   "app.ts",    "start.js", "run.js",    "bundle.js",   "entry.js",
        "main.py",  "__main__.py", "app.py",  "run.py",   "server.py", "manage.py",   "main.rb",
        "main",     "index",     "cli",       "server",   "run",       "start",
    });
    return set;
}

const QHash<QString, QString> &friendlyScripts()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("ipykernel_launcher"), QStringLiteral("Jupyter kernel")},
        {QStringLiteral("ipykernel"), QStringLiteral("Jupyter kernel")},
        {QStringLiteral("tsserver.js"), QStringLiteral("tsserver")},
        {QStringLiteral("typingsInstaller.js"), QStringLiteral("tsserver typings installer")},
    };
    return table;
}

// Compared in lower case. These names need a folder or an app's name to tell them apart.
const QSet<QString> &genericNames()
{
    static const QSet<QString> set = setOf({
        "helper",  "renderer", "gpu",        "plugin",  "utility",    "agent",
        "daemon",  "service",  "worker",     "server",  "launcher",   "main",
        "app",     "run",      "start",      "stable",  "electron",   "applet",
        "updater", "update",   "autoupdate", "shipit",  "crashpad_handler", "chrome_crashpad_handler",
        "toolbox", "tool",     "cli",        "bin",     "node",       "java",
    });
    return set;
}

const QHash<QString, QString> &friendlyNames()
{
    static const QHash<QString, QString> table{
        // WebKitGTK's helper processes, which every app showing web pages
        // through it starts.
        {QStringLiteral("WebKitWebProcess"), QStringLiteral("Web Content")},
        {QStringLiteral("WebKitNetworkProcess"), QStringLiteral("WebKit Networking")},
        {QStringLiteral("WebKitGPUProcess"), QStringLiteral("WebKit GPU")},
        {QStringLiteral("qemu-system-x86_64"), QStringLiteral("Virtual machine")},
        {QStringLiteral("qemu-system-aarch64"), QStringLiteral("Virtual machine")},
    };
    return table;
}

// folderName() steps over these and goes on to the parent; entries must be lower case.
const QSet<QString> &layoutFolders()
{
    static const QSet<QString> set = setOf({
        "bin",     "sbin",    "libexec", "lib",   "embedded", "macos", "contents",
        "helpers", "resources", "versions", "current", "release", "debug", "deps",
        "target",  "build",   "dist",    "tools", "cli",      "a",
    });
    return set;
}

// These end the search in folderName(), because a folder above them is not taken to name a
// program. ".local" is found here before the rule that skips dot folders.
const QSet<QString> &sharedFolders()
{
    static const QSet<QString> set = setOf({
        "users",     "home",      "opt",      "usr",     "var",      "tmp",    "private", "applications",
        "library",   "volumes",   "system",   "etc",     "documents", "desktop", "downloads", "homebrew",
        "local",     "cellar",    "caskroom", "application support", ".local", "share",
    });
    return set;
}

std::optional<AppRoot> outerBundle(const QString &path, const Context &context)
{
    return rootsOf(context).outer(path);
}

// An app that shares its name with a command-line agent gets the addition, so that the two can be
// told apart.
QString appDisplayName(const QString &bundlePath, const Context &context)
{
    const QString name = rootsOf(context).name(bundlePath);
    if (const auto agent = agentCLIs().find(name); agent != agentCLIs().end())
        return *agent + QLatin1String(" (desktop app)");
    return name;
}

std::optional<QString> extensionHostWorkspace(const QString &signature)
{
    for (const QString &word : words(signature)) {
        if (!word.startsWith(QLatin1String("extension-host:")))
            continue;
        // The third piece between colons is the workspace: extension-host:1:notes:2 gives "notes".
        // A word with fewer than four pieces or an empty third one ends the search.
        const QStringList pieces = word.split(QLatin1Char(':'));
        if (pieces.size() >= 4 && !pieces[2].isEmpty())
            return pieces[2];
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> launchedAs(const ProcessRecord &record)
{
    const QStringList ws = words(record.signature);
    if (ws.isEmpty())
        return std::nullopt;
    QString first = ws[0];
    // Login shells carry a leading dash in their first word, so "-zsh" becomes "zsh".
    if (first.startsWith(QLatin1Char('-')))
        first.remove(0, 1);
    if (first.isEmpty() || isMeaningless(first) || first.startsWith(QLatin1String("extension-host:")))
        return std::nullopt;
    return first;
}

// Returns the script or package that a runtime, shell or launcher runs, plus how it was started.
// An absent result sends displayName() on to its next source.
std::optional<Scripted> scripted(const ProcessRecord &record, const QString &executable, const Context &context)
{
    const QString lname = executable.toLower();
    const QStringList ws = words(record.signature);

    // An editor's plug-in host runs whatever its arguments name.
    if (executable.endsWith(QLatin1String("Helper (Plugin)"))) {
        // With a workspace present, nothing is returned here and displayName() appends the
        // workspace itself.
        if (ws.isEmpty() || extensionHostWorkspace(record.signature))
            return std::nullopt;
        return script(ws, std::nullopt, record, context);
    }

    std::optional<QString> label;
    if (lname.startsWith(QLatin1String("python")))
        label = QStringLiteral("Python");
    else if (const auto it = runtimeLabels().find(lname); it != runtimeLabels().end())
        label = *it;
    // A shell gets no label, so without a script it yields nothing, whereas a labelled runtime can
    // still fall back to its project folder.
    const bool shell = shells().contains(lname);
    if (!label && !shell && !launchers().contains(lname))
        return std::nullopt;
    const QString runtime = label.value_or(lname);

    if (ws.isEmpty()) {
        if (label) {
            if (const auto project = projectLabel(record.cwd, context.home))
                return Scripted{*label, *project};
        }
        return std::nullopt;
    }

    QString first = ws[0];
    if (first.startsWith(QLatin1Char('-')))
        first.remove(0, 1);
    const QString firstLower = first.toLower();
    const QStringList rest = ws.mid(1);
    const std::optional<QString> restFirst =
        rest.isEmpty() ? std::nullopt : std::optional<QString>(lastPathComponent(rest[0]));

    std::optional<QString> launcher;
    // The launcher is either the first word, as in "npm run dev", or the first argument, as in
    // "node npm-cli.js run dev".
    if (const auto it = launchers().find(firstLower); it != launchers().end())
        launcher = *it;
    else if (restFirst) {
        if (const auto r = launchers().find(restFirst->toLower()); r != launchers().end())
            launcher = *r;
    }
    if (launcher) {
        const QStringList after = launchers().contains(firstLower) ? rest : rest.mid(1);
        QStringList positional;
        for (const QString &word : after) {
            if (!word.startsWith(QLatin1Char('-')) && !word.contains(QLatin1String("://")))
                positional << word;
        }
        for (const QString &word : positional) {
            // "npm exec eslint" skips exec, takes eslint and reports npx; "npm run dev" finds only
            // verbs and is joined again after the loop.
            if (launcherVerbs().contains(word))
                continue;
            QString via = *launcher;
            if (via == QLatin1String("npm") && positional[0] == QLatin1String("exec"))
                via = QStringLiteral("npx");
            return script({word}, via, record, context);
        }
        return Scripted{(QStringList{*launcher} + positional).join(QLatin1Char(' ')), std::nullopt};
    }

    // A process that renamed itself ("postgres: writer", "node [worker]").
    if (!shell && firstLower != lname && !runtimeLabels().contains(firstLower)
        && !firstLower.startsWith(QLatin1String("python"))) {
        // The bracket is cut before the colons, so "indexer:[2]" ends as "indexer". A bare number
        // or version left over is not used.
        QString retitled = first;
        if (const qsizetype bracket = retitled.indexOf(QLatin1Char('[')); bracket >= 0)
            retitled.truncate(bracket);
        while (retitled.endsWith(QLatin1Char(':')))
            retitled.chop(1);
        if (!retitled.isEmpty() && !isMeaningless(retitled))
            return Scripted{retitled, runtime};
    }

    if (auto result = script(rest, runtime, record, context))
        return result;
    if (label) {
        if (const auto project = projectLabel(record.cwd, context.home))
            return Scripted{*label, *project};
    }
    return std::nullopt;
}

std::optional<QString> folderName(const QString &path, const QString &excluding)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = pieces.size();
    const QString excluded = excluding.toLower();
    // Looks at up to five folders, nearest first, leaving out the file itself:
    // /opt/acme/bin/server passes over bin and gives "acme", while /usr/local/bin/server stops at
    // local with nothing.
    for (qsizetype i = n - 2; i >= qMax<qsizetype>(n - 6, 0); --i) {
        const QString &folder = pieces[i];
        const QString lowered = folder.toLower();
        if (sharedFolders().contains(lowered))
            return std::nullopt;
        if (layoutFolders().contains(lowered) || lowered == excluded)
            continue;
        if (isMeaningless(folder) || folder.startsWith(QLatin1Char('.')))
            continue;
        return folder;
    }
    return std::nullopt;
}

std::optional<QString> homebrewFormula(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i] != QLatin1String("Cellar") && pieces[i] != QLatin1String("Caskroom"))
            continue;
        if (i + 2 >= pieces.size())
            return std::nullopt;
        return pieces[i + 1].section(QLatin1Char('@'), 0, 0);
    }
    return std::nullopt;
}

QString undecorated(const QString &name)
{
    QString t = name;
    if (t.toLower().endsWith(QLatin1String(".exe")))
        t.chop(4);
    // At most one suffix comes off, so the order of the list decides when two would match.
    for (const QString &suffix : targetSuffixes()) {
        if (t.toLower().endsWith(suffix)) {
            t.chop(suffix.size());
            break;
        }
    }
    const qsizetype separator = qMax(t.lastIndexOf(QLatin1Char('-')), t.lastIndexOf(QLatin1Char('_')));
    if (separator >= 0) {
        const QString tail = t.mid(separator + 1);
        // A build hash has at least 12 hex digits, one of them 0 to 9, so parser-0123456789abcdef
        // becomes "parser". The digit rule spares long words spelled with a to f alone.
        const bool buildHash = characterCount(tail) > 11 && std::all_of(tail.begin(), tail.end(), isHexDigit)
            && std::any_of(tail.begin(), tail.end(), isAsciiDigit);
        if (buildHash || isVersion(tail))
            t.truncate(separator);
        else if (const auto start = versionSuffixStart(t))
            t.truncate(*start);
    }
    return t.isEmpty() ? name : t;
}

bool isMeaningless(const QString &text)
{
    if (text.isEmpty() || isVersion(text) || std::all_of(text.begin(), text.end(), isAsciiDigit))
        return true;
    if (!std::all_of(text.begin(), text.end(), isHexDigit))
        return false;
    const bool hasDigit = std::any_of(text.begin(), text.end(), isAsciiDigit);
    const bool hasLetter = !std::all_of(text.begin(), text.end(), isAsciiDigit);
    // A hex string counts as an identifier from 7 characters on and only with a digit, so
    // "a1b2c3d" is meaningless but "facade" and "deadbeef" are names.
    return text.size() > 6 && hasDigit && (text.size() > 11 || hasLetter);
}

bool related(const QString &a, const QString &b)
{
    const QString sa = squashed(a);
    const QString sb = squashed(b);
    if (sa.isEmpty() || sb.isEmpty())
        return false;
    if (sa.contains(sb) || sb.contains(sa))
        return true;
    const QStringList ws = words(b);
    const QString first = ws.isEmpty() ? QString() : squashed(ws[0]);
    // The order of the arguments matters here, as only b's first word is tried: "firefox-bin"
    // matches "Firefox Web Browser" through "firefox". The minimum of four characters keeps short
    // words from matching by chance.
    return characterCount(first) >= 4 && sa.contains(first);
}

bool moreSpecific(const QString &a, const QString &than)
{
    const QString sa = squashed(a);
    const QString sb = squashed(than);
    // "Firefox Nightly" is more specific than "Firefox"; equal names are not, and an empty one is
    // excluded since any string contains it.
    return sa != sb && !sb.isEmpty() && sa.contains(sb);
}

QString displayName(const ProcessRecord &record, const Context &context)
{
    const QString exe = executableName(record);
    if (const auto agent = agentMatch(record, context))
        return agent->label;

    const std::optional<AppRoot> bundle = outerBundle(record.path, context);
    if (bundle) {
        if (const auto agent = agentCLIs().find(exe); agent != agentCLIs().end()) {
            const QString where = bundle->name == exe ? QStringLiteral("desktop app") : bundle->name;
            return *agent + QLatin1String(" (") + where + QLatin1Char(')');
        }
    }
    const bool mainExecutable = bundle && bundle->mainExecutable;

    QString base;
    QStringList qualifiers;
    if (const auto s = scripted(record, exe, context)) {
        base = s->what;
        if (s->via)
            qualifiers << *s->via;
    } else if (const auto friendly = friendlyNames().find(exe); friendly != friendlyNames().end()) {
        base = *friendly;
    } else if (record.path.endsWith(QLatin1String("/Claude.app/Contents/Helpers/disclaimer"))) {
        base = QStringLiteral("MCP server launcher");
    } else if (mainExecutable) {
        const QString shown = appDisplayName(bundle->path, context);
        // The returns in this branch leave early, so no qualifiers are added to an app's main
        // executable.
        if (moreSpecific(exe, bundle->name))
            return exe;
        if (related(exe, bundle->name) || genericNames().contains(exe.toLower()) || isMeaningless(exe))
            return shown;
        return exe + QLatin1String(" (") + shown + QLatin1Char(')');
    } else if (isMeaningless(exe)) {
        // The command's first word is preferred to a folder, and the raw name remains when neither
        // helps.
        if (const auto launched = launchedAs(record))
            base = *launched;
        else if (const auto folder = folderName(record.path, exe))
            base = *folder;
        else
            base = exe;
    } else {
        base = undecorated(exe);
        // A cut suffix together with both folders marks a Cargo test build:
        // /target/debug/deps/parser-0123456789abcdef becomes "parser" with this qualifier.
        if (base != exe && record.path.contains(QLatin1String("/target/"))
            && record.path.contains(QLatin1String("/deps/")))
            qualifiers << QStringLiteral("Rust test");
        if (!bundle) {
            // A "server" in /opt/acme/bin gets "acme". The Homebrew formula is asked only when no
            // folder was found, and dropped if it repeats the name.
            const auto folder =
                genericNames().contains(base.toLower()) ? folderName(record.path, base) : std::nullopt;
            if (folder) {
                qualifiers << *folder;
            } else if (const auto formula = homebrewFormula(record.path); formula && !related(*formula, base)) {
                qualifiers << *formula;
            }
        }
    }

    // The owner or the app is added only when the base does not already suggest it.
    if (!bundle) {
        if (!record.owner.isEmpty() && !related(record.owner, base))
            qualifiers << record.owner;
    } else if (!related(bundle->name, base) && !qualifiers.contains(bundle->name)) {
        qualifiers << bundle->name;
    }
    if (const auto workspace = extensionHostWorkspace(record.signature))
        qualifiers << *workspace;

    if (qualifiers.isEmpty())
        return base;
    // A base with brackets of its own is joined with dots, which avoids a second pair.
    if (base.contains(QLatin1Char('(')))
        return (QStringList{base} + qualifiers).join(QStringLiteral(" \u00B7 "));
    return base + QLatin1String(" (") + qualifiers.join(QLatin1String(", ")) + QLatin1Char(')');
}

} // namespace ProcessNaming

std::optional<QString> projectLabel(const QString &folder)
{
    return projectLabel(folder, ProcessNaming::Context::system().home);
}

bool inSystemFolder(const QString &path)
{
    // The closing slash matters: without it /usr/library would match as well.
    for (const char *folder : {"/usr/lib/", "/usr/libexec/", "/usr/share/", "/etc/", "/var/lib/", "/var/cache/",
                               "/proc/", "/sys/", "/run/"}) {
        if (path.startsWith(QLatin1String(folder)))
            return true;
    }
    return false;
}

std::optional<QString> projectLabel(const QString &folder, const QString &home)
{
    // The home folder, the root and system folders name no project, whereas /home/me/shop gives
    // "shop".
    if (folder.isEmpty() || folder == QLatin1String("/") || folder == home || inSystemFolder(folder))
        return std::nullopt;
    const QString last = ProcessNaming::lastPathComponent(folder);
    if (last.isEmpty())
        return std::nullopt;
    return last;
}

} // namespace korvane
