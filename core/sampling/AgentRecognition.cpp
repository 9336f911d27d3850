/*
 * Decides from a process's name, path and launch words whether it is a known coding agent, and
 * sorts processes into the categories shown to the user. A raw name is first repaired if it was
 * cut, then lowered and stripped of platform suffixes to give a key. That key, the install path
 * and, for script runtimes, the launch words are tried in turn against the tables here, and the
 * match records which of them decided. The broader tests for agents, developer tools and
 * categories build on that match, as does the check for a telling install folder.
 */
#include "core/sampling/AgentRecognition.h"

#include "core/sampling/ProcessTree.h"
#include "platform/AppRoots.h"
#include "platform/TextCut.h"

#include <QDir>

#include <algorithm>
#include <array>

namespace korvane {

namespace ProcessNaming {

namespace {

// A context without roots of its own falls back to the system's.
const AppRoots &rootsOf(const Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

QString labelFor(const QString &key)
{
    return agentCLIs().value(key, key);
}

// The kernel keeps 15 bytes of a process name; a longer file name arrives cut,
// possibly inside a multi-byte character (which then decodes as U+FFFD).
constexpr qsizetype kKernelNameBytes = 15;
// A UTF-8 character takes at most four bytes, so a cut through one leaves at most three of them
// behind.
constexpr qsizetype kLongestBrokenTail = 3;
// The other form of a cut name: more than this many characters.
constexpr qsizetype kCutNameCharacters = 30;

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() < 0x80; });
}

// Whether the name is the kernel's cut of the file name at the end of `path`.
bool cutByKernel(const QString &name, const QString &path)
{
    // The replacement characters at the end stand for the broken character and cannot be compared
    // with the real file name, so they are dropped first.
    QString kept = name;
    while (kept.endsWith(QChar(0xFFFD)))
        kept.chop(1);
    const bool broken = kept.size() != name.size();
    // Plain ASCII is one byte a character: most names are told apart here
    // without encoding anything.
    const qsizetype headBytes = isAscii(kept) ? kept.size() : kept.toUtf8().size();
    // An unbroken cut fills all 15 bytes, as "gnome-terminal-" does for "gnome-terminal-server". A
    // broken one must have 12 to 14 bytes left, because one to three went to the partial
    // character.
    if (broken ? (headBytes >= kKernelNameBytes || headBytes < kKernelNameBytes - kLongestBrokenTail)
               : headBytes != kKernelNameBytes)
        return false;
    const QByteArray head = kept.toUtf8();
    const QByteArray full = lastPathComponent(path).toUtf8();
    // A file name of exactly 15 bytes fits whole, so it does not count as cut. Bytes are compared
    // because the cut was made in bytes.
    return full.size() > kKernelNameBytes && full.startsWith(head);
}

// Case is not folded here: the caller passes a lowered name, and the words must be lower case too.
bool nameContainsAny(const QString &lowered, std::initializer_list<const char *> list)
{
    for (const char *word : list) {
        if (lowered.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

const Context &Context::system()
{
    // Built on first use, so the home path is read once and stays the same for the rest of the
    // run.
    static const Context context{QDir::homePath(), &AppRoots::system()};
    return context;
}

// Keys are lower case, because they are looked up with lowered names. A new agent goes in here
// first: the label and the executable and launch word matches all depend on this table.
const QHash<QString, QString> &agentCLIs()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("claude"), QStringLiteral("Claude Code")},
        {QStringLiteral("codex"), QStringLiteral("Codex CLI")},
        {QStringLiteral("gemini"), QStringLiteral("Gemini CLI")},
        {QStringLiteral("aider"), QStringLiteral("Aider")},
        {QStringLiteral("opencode"), QStringLiteral("opencode")},
        {QStringLiteral("cursor-agent"), QStringLiteral("Cursor Agent")},
        {QStringLiteral("amp"), QStringLiteral("Amp")},
        {QStringLiteral("goose"), QStringLiteral("Goose")},
        {QStringLiteral("crush"), QStringLiteral("Crush")},
        {QStringLiteral("qwen"), QStringLiteral("Qwen Code")},
    };
    return table;
}

// Pieces of a lowered folder path that back up a match by name. The entries for "amp" mostly carry
// slashes or other marks, since the bare letters also turn up in words such as "example".
const QHash<QString, QStringList> &agentInstallHints()
{
    static const QHash<QString, QStringList> table{
        {QStringLiteral("claude"), {QStringLiteral("claude"), QStringLiteral("anthropic")}},
        {QStringLiteral("codex"), {QStringLiteral("codex"), QStringLiteral("openai")}},
        {QStringLiteral("gemini"), {QStringLiteral("gemini")}},
        {QStringLiteral("aider"), {QStringLiteral("aider")}},
        {QStringLiteral("opencode"), {QStringLiteral("opencode")}},
        {QStringLiteral("cursor-agent"), {QStringLiteral("cursor")}},
        {QStringLiteral("amp"),
         {QStringLiteral("sourcegraph"), QStringLiteral("/amp/"), QStringLiteral("/.amp/"),
          QStringLiteral("/amp-"), QStringLiteral("/@amp")}},
        {QStringLiteral("goose"), {QStringLiteral("goose")}},
        {QStringLiteral("crush"), {QStringLiteral("crush"), QStringLiteral("charm")}},
        {QStringLiteral("qwen"), {QStringLiteral("qwen")}},
    };
    return table;
}

// Maps a script's package to a key of the agent table. The whole package name has to match, in
// lower case.
const QHash<QString, QString> &agentPackages()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("@anthropic-ai/claude-code"), QStringLiteral("claude")},
        {QStringLiteral("@openai/codex"), QStringLiteral("codex")},
        {QStringLiteral("@google/gemini-cli"), QStringLiteral("gemini")},
        {QStringLiteral("opencode-ai"), QStringLiteral("opencode")},
        {QStringLiteral("@sourcegraph/amp"), QStringLiteral("amp")},
        {QStringLiteral("@qwen-code/qwen-code"), QStringLiteral("qwen")},
        {QStringLiteral("@charmland/crush"), QStringLiteral("crush")},
    };
    return table;
}

// No entry is the ending of another, so their order does not change which one is removed.
const QStringList &targetSuffixes()
{
    static const QStringList suffixes{
        QStringLiteral("-aarch64-apple-darwin"),       QStringLiteral("-x86_64-apple-darwin"),
        QStringLiteral("-arm64-apple-darwin"),         QStringLiteral("-darwin-arm64"),
        QStringLiteral("-darwin-x64"),                 QStringLiteral("-x86_64-unknown-linux-gnu"),
        QStringLiteral("-aarch64-unknown-linux-gnu"),  QStringLiteral("-x86_64-unknown-linux-musl"),
        QStringLiteral("-aarch64-unknown-linux-musl"), QStringLiteral("-linux-x64"),
        QStringLiteral("-linux-arm64"),
    };
    return suffixes;
}

QStringList words(const QString &signature)
{
    return signature.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Below U+0300 there are neither combining marks nor surrogates, so the number of code units
// serves as the count. Other text goes through the slower character counter.
qsizetype characterCount(const QString &text)
{
    bool simple = true;
    for (const QChar ch : text) {
        if (ch.unicode() >= 0x300) {
            simple = false;
            break;
        }
    }
    if (simple)
        return text.size();
    return TextCut::characterCount(text);
}

// Searches ASCII text in place, without making a lowered copy. The needle must already be lower
// case, since only the text is folded. An empty needle is found in any text, and one longer than
// the text is not found.
bool lowerContains(QStringView text, QLatin1String needle)
{
    if (!isAscii(text))
        return text.toString().toLower().contains(needle);
    const qsizetype n = needle.size();
    for (qsizetype at = 0; at + n <= text.size(); ++at) {
        qsizetype i = 0;
        while (i < n) {
            char16_t u = text[at + i].unicode();
            if (u >= 'A' && u <= 'Z')
                u += 'a' - 'A';
            if (u != needle.at(i).unicode())
                break;
            ++i;
        }
        if (i == n)
            return true;
    }
    return false;
}

bool isVersion(const QString &text)
{
    return isVersion(QStringView(text));
}

// Takes an optional v, at least two numbers joined by dots, and an optional tail. In
// "v1.0.93-beta.2" the numbers are "1.0.93" and the tail is "-beta.2". A lone "7" is refused for
// having one number.
bool isVersion(QStringView text)
{
    QStringView s(text);
    if (s.startsWith(QLatin1Char('v')) || s.startsWith(QLatin1Char('V')))
        s = s.mid(1);
    qsizetype end = 0;
    while (end < s.size()
           && ((s[end].unicode() >= '0' && s[end].unicode() <= '9') || s[end] == QLatin1Char('.')))
        ++end;
    const QList<QStringView> pieces = s.left(end).split(QLatin1Char('.'));
    if (pieces.size() < 2)
        return false;
    // An empty piece means a leading, trailing or doubled dot, as in "1." or "1..2".
    for (const QStringView piece : pieces) {
        if (piece.isEmpty())
            return false;
    }
    const QStringView rest = s.mid(end);
    if (rest.isEmpty())
        return true;
    // The tail needs a separator, so "1.0rc1" is not a version.
    if (rest[0] != QLatin1Char('-') && rest[0] != QLatin1Char('+') && rest[0] != QLatin1Char('_'))
        return false;
    for (const QChar ch : rest) {
        const char16_t u = ch.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '-' || u == '+' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

QString executableName(const ProcessRecord &record)
{
    // The file's own name is looked at only when the name may have been cut.
    if (record.name.isEmpty())
        return lastPathComponent(record.path);
    const qsizetype nameLength = characterCount(record.name);
    // A name is replaced only if the file name is longer and begins with it. A process that gave
    // itself an unrelated long name keeps that name.
    if (nameLength > kCutNameCharacters) {
        const QString last = lastPathComponent(record.path);
        if (characterCount(last) > nameLength && last.startsWith(record.name))
            return last;
    }
    if (cutByKernel(record.name, record.path))
        return lastPathComponent(record.path);
    return record.name;
}

QString agentExecutableName(const ProcessRecord &record)
{
    QString name = executableName(record).toLower();
    // The extension has to go before the suffixes are tried: "codex-linux-x64.exe" becomes
    // "codex-linux-x64" and then "codex". With the extension still on, no suffix would match.
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    for (const QString &suffix : targetSuffixes()) {
        if (name.endsWith(suffix)) {
            name.chop(suffix.size());
            break;
        }
    }
    return name;
}

std::optional<QString> agentInstallLayout(const QString &path)
{
    // Only the last four components matter: read them off the end rather
    // than splitting the whole path. p[n - k] is the k-th from the end.
    std::array<QStringView, 5> last{};
    // Components are stored from slot 1, last one first: "/opt/claude/versions/1.0.93" fills the
    // slots with "1.0.93", "versions", "claude" and "opt". Empty pieces from doubled or trailing
    // slashes are skipped. Without a slash the search gives -1, the whole text becomes one piece
    // and the loop ends.
    qsizetype n = 0;
    for (qsizetype end = path.size(); end > 0 && n < 4;) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
        const QStringView piece = QStringView(path).sliced(slash + 1, end - slash - 1);
        if (!piece.isEmpty())
            last[size_t(++n)] = piece;
        end = slash;
    }
    // Turns an index from the front into a slot from the back, so p[n - 1] reads slot 1. Since n
    // stops at 4, it is not the real depth of a longer path, and only indexes written relative to
    // n make sense.
    struct Tail {
        const std::array<QStringView, 5> &last;
        qsizetype n;
        // Indexed like the whole path's components would be.
        QStringView operator[](qsizetype i) const { return last[size_t(n - i)]; }
    } p{last, n};
    // The shortest layout reads three components, and the later ones read four, so the count is
    // checked before each group.
    if (n < 3)
        return std::nullopt;
    const QString claude = QStringLiteral("claude");
    const QString versions = QStringLiteral("versions");
    // .../claude/versions/1.0.93: the release binary is named by its version.
    if (p[n - 2] == versions && p[n - 3] == claude && isVersion(p[n - 1]))
        return claude;
    if (n < 4)
        return std::nullopt;
    // .../claude/versions/1.0.93/claude: the same layout with a folder per release.
    if (p[n - 3] == versions && p[n - 4] == claude && isVersion(p[n - 2]) && p[n - 1] == claude)
        return claude;
    // Unlike above, the folder between "versions" and the program is not tested for being a
    // version.
    if (p[n - 3] == versions && p[n - 4] == QLatin1String("cursor-agent")) {
        if (p[n - 1] == QLatin1String("cursor-agent") || p[n - 1] == QLatin1String("node"))
            return QStringLiteral("cursor-agent");
    }
    return std::nullopt;
}

std::optional<AgentMatch> agentMatch(const ProcessRecord &record, const Context &context)
{
    // An application's own copy of an agent belongs to the application.
    if (rootsOf(context).contains(record.path))
        return std::nullopt;
    return agentMatchOutsideApps(record);
}

// Leaves out the application check, so a caller has to have ruled out application folders itself.
// The evidence is tried in a fixed order, and the first hit decides both the key and the kind of
// evidence reported.
std::optional<AgentMatch> agentMatchOutsideApps(const ProcessRecord &record)
{
    const QString key = agentExecutableName(record);
    if (agentCLIs().contains(key))
        return AgentMatch{key, AgentMatch::Evidence::executableName, labelFor(key)};
    if (const auto layout = agentInstallLayout(record.path))
        return AgentMatch{*layout, AgentMatch::Evidence::installLayout, labelFor(*layout)};

    // The prefix test for Python also admits names with a version, such as "python3.12". For a
    // process that is not a script runtime the launch words are ignored, so an agent's name among
    // its arguments proves nothing.
    const bool runtime = key == QLatin1String("node") || key == QLatin1String("bun") || key == QLatin1String("deno")
        || key.startsWith(QLatin1String("python"));
    if (!runtime)
        return std::nullopt;
    const QStringList ws = words(record.signature);
    // Only the first three words are looked at, which covers the runtime, one option and the
    // script. In "node /usr/local/bin/gemini" the second word gives "gemini"; the same name
    // further along would be an ordinary argument.
    for (qsizetype i = 0; i < qMin<qsizetype>(3, ws.size()); ++i) {
        const QString word = lastPathComponent(ws[i]).toLower();
        if (agentCLIs().contains(word))
            return AgentMatch{word, AgentMatch::Evidence::launchWords, labelFor(word)};
    }
    const auto package = agentPackages().find(record.scriptOrigin.toLower());
    if (package != agentPackages().end())
        return AgentMatch{*package, AgentMatch::Evidence::launchWords, labelFor(*package)};
    return std::nullopt;
}

bool isDeveloperName(const QString &processName)
{
    // The listed words may stand anywhere in the name, so "nodemon" matches through "node". The
    // editor names below are compared whole, because "code" is part of many unrelated names.
    const QString name = processName.toLower();
    if (nameContainsAny(name, {"node",   "python", "bun",   "deno",   "java",        "ruby",    "claude",  "codex",
                               "ollama", "docker", "cargo", "rustc",  "swift",       "clang",   "cursor",
                               "npm", "esbuild", "tsserver", "jest", "vite", "uv"}))
        return true;
    // The code editor's own processes are all named after its program.
    return name == QLatin1String("code") || name == QLatin1String("code-insiders") || name == QLatin1String("codium");
}

bool isDeveloper(const ProcessRecord &record, const Context &context)
{
    // A development server is a developer's process whatever it is called
    // ("flask", "gunicorn", "next-server (v16.5.2)").
    return isDeveloperName(record.name) || agentMatch(record, context).has_value() || isDevServer(record);
}

// Wider than the agent match: for two of the agents, their desktop applications count as well,
// though the match itself turns down anything inside an application folder.
bool isAgent(const ProcessRecord &record, const Context &context)
{
    const QString name = record.name.toLower();
    const QString path = record.path.toLower();
    // The outer optional tells whether the lookup was made and the inner one whether it found a
    // root. A lookup that found nothing is therefore not repeated for the second word.
    std::optional<std::optional<AppRoot>> root; // looked up once, only when needed
    for (const char *word : {"claude", "codex"}) {
        const QLatin1String w(word);
        if (name.contains(w) || path.contains(QLatin1Char('/') + w + QLatin1String(".app/")))
            return true;
        // The desktop app installed as its own application folder (/opt/Claude/...).
        if (!root)
            root = rootsOf(context).outer(record.path);
        if (*root && (*root)->name.toLower() == w)
            return true;
    }
    return agentMatch(record, context).has_value();
}

QString category(const ProcessRecord &record, const Context &context)
{
    // The first test that holds names the category, so agents come before the runtimes they run
    // on.
    if (isAgent(record, context))
        return QStringLiteral("Coding agent");
    // What a server does says more than the runtime it runs on. A language
    // server may look like either ("--stdio", "langserver").
    if ((isMCPServer(record) || isDevServer(record)) && !isLanguageServer(record))
        return isMCPServer(record) ? QStringLiteral("MCP server") : QStringLiteral("Development server");
    // From here the name decides, and the order matters. The compilers have to come before the
    // general developer test, which matches the same words and would call them development tools.
    const QString name = record.name.toLower();
    if (name.contains(QLatin1String("ollama")))
        return QStringLiteral("Local inference");
    if (name.contains(QLatin1String("docker")))
        return QStringLiteral("Container runtime");
    if (nameContainsAny(name, {"node", "bun", "deno"}))
        return QStringLiteral("JavaScript runtime");
    if (name.contains(QLatin1String("python")))
        return QStringLiteral("Python runtime");
    if (nameContainsAny(name, {"swift", "clang", "rustc"}))
        return QStringLiteral("Compiler");
    // Catches what the narrower tests left over, such as "java", "ruby" or "cargo".
    if (isDeveloper(record, context))
        return QStringLiteral("Development tool");
    return QStringLiteral("Process");
}

} // namespace ProcessNaming

std::optional<QString> agentCLIName(const ProcessRecord &record, const ProcessNaming::Context &context)
{
    if (const auto match = ProcessNaming::agentMatch(record, context))
        return match->label;
    return std::nullopt;
}

// Tells whether more than a bare name points to the agent. A match by install layout already rests
// on the path. One by launch words does not, since there the executable is the runtime and its
// folder says nothing of the agent.
bool agentHasOriginHint(const ProcessRecord &record, const ProcessNaming::Context &context)
{
    const auto match = ProcessNaming::agentMatch(record, context);
    if (!match)
        return false;
    switch (match->evidence) {
    case ProcessNaming::AgentMatch::Evidence::installLayout:
        return true;
    case ProcessNaming::AgentMatch::Evidence::launchWords:
        return false;
    case ProcessNaming::AgentMatch::Evidence::executableName:
        break;
    }
    // The file name is cut off so that it cannot vouch for itself: "/usr/bin/goose" leaves
    // "/usr/bin/", which holds no hint. The slash put back at the end lets a hint such as "/amp/"
    // match the last folder.
    const QString folder = (ProcessNaming::deletingLastPathComponent(record.path) + QLatin1Char('/')).toLower();
    // A key without hints gives an empty list, and the answer is then false.
    for (const QString &hint : ProcessNaming::agentInstallHints().value(match->key)) {
        if (folder.contains(hint))
            return true;
    }
    return false;
}

} // namespace korvane
