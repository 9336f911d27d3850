/*
 * Checks editor settings files for the watcher exclusions and inserts them as a plain text edit,
 * without parsing and rewriting the JSON. An edit runs in a strict order: follow links, read, work
 * out the new text, save a backup, read again, then replace the file atomically. Any doubt on the
 * way, such as a link loop, undecodable bytes or an unexpected shape, ends it with the file left
 * alone. The findings are built separately from a table in the snapshot and touch no file.
 */
#include "core/editor/EditorSettings.h"

#include "platform/FileRead.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace korvane::EditorSettings {

namespace {

// Enough for any sane chain of links; a longer one is taken for a loop.
constexpr int maxLinkHops = 40;

const QByteArray utf8BOM = QByteArrayLiteral("\xEF\xBB\xBF");

// The path that is really read and written: symbolic links at the file and
// in its folders followed. Absent for a link loop.
std::optional<QString> resolvedPath(const QString &path)
{
    // Each pass follows one link at the file itself; links among the folders are settled at the
    // end by canonicalPath. A dangling link resolves to the place it points to, so a write creates
    // the target and keeps the link.
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        const QFileInfo info(current);
        if (!info.isSymLink()) {
            const QString folder = QDir(info.absolutePath()).canonicalPath();
            // canonicalPath is empty when the folder does not exist; the path is then returned as
            // far as it was followed.
            return folder.isEmpty() ? current : folder + QLatin1Char('/') + info.fileName();
        }
        current = info.symLinkTarget();
        if (current.isEmpty())
            return std::nullopt;
    }
    return std::nullopt;
}

// What one read found. For an absent or unreadable file, text and bytes stay empty, so callers
// must look at kind to tell these from an empty file. bytes holds the raw content with any
// byte-order mark, text the decoded content without it.
struct SettingsRead {
    enum class Kind { absent, text, unreadable };
    Kind kind = Kind::absent;
    QString text;
    QByteArray bytes;
    bool bom = false;
};

SettingsRead readSettings(const QString &path)
{
    SettingsRead result;
    // Never blocks: a FIFO or device put where the settings belong is unreadable.
    const AtomicFile::ReadResult file = AtomicFile::read(path, -1, AtomicFile::Links::follow);
    if (file.status == AtomicFile::ReadStatus::absent)
        return result;
    // Set before the checks, so every early return below reports unreadable; only a complete,
    // error-free decode turns it into text.
    result.kind = SettingsRead::Kind::unreadable;
    if (file.status != AtomicFile::ReadStatus::read)
        return result;
    const QByteArray &bytes = file.bytes;
    // A byte-order mark is not part of the text, but it is put back on write.
    const bool bom = bytes.startsWith(utf8BOM);
    // Stateless: a file that ends inside a character is an error here, not a
    // sequence kept pending for a next chunk that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    // The leading mark is cut off by hand and the decoder is told to keep any other, so a second
    // mark would show up as a character instead of vanishing unnoticed. Building the QString is
    // what runs the conversion, so hasError has to be asked afterwards.
    QString text = decoder(bom ? bytes.mid(utf8BOM.size()) : bytes);
    if (decoder.hasError())
        return result;
    result.kind = SettingsRead::Kind::text;
    result.text = std::move(text);
    result.bytes = bytes;
    result.bom = bom;
    return result;
}

// Empty on success, else the file system's reason.
QString writeAtomically(const QString &path, const QByteArray &bytes,
                        std::optional<QFileDevice::Permissions> permissions)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure at any
    // step leaves the previous content intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Done before the first byte is written, so the content is at no moment readable more widely
    // than asked.
    if (permissions && !file.setPermissions(*permissions)) {
        // Copied before cancelWriting, so that cancelling cannot replace the reason.
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

bool isSpace(QChar c)
{
    return c.isSpace();
}

QString trailingSpaceRemoved(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && isSpace(text.at(end - 1)))
        --end;
    text.truncate(end);
    return text;
}

// The file's own line ends for the block: CR LF when its first line ends so.
QLatin1StringView lineBreakOf(const QString &text)
{
    // Only the first line end is looked at, so a mixed file follows its first line, and a text
    // without any line feed gets LF.
    const qsizetype lf = text.indexOf(QLatin1Char('\n'));
    if (lf > 0 && text.at(lf - 1) == QLatin1Char('\r'))
        return QLatin1StringView("\r\n");
    return QLatin1StringView("\n");
}

} // namespace

const QList<Candidate> &candidates()
{
    static const QList<Candidate> table{
        {QStringLiteral("Cursor"), QStringLiteral(".config/Cursor/User/settings.json")},
        {QStringLiteral("VS Code"), QStringLiteral(".config/Code/User/settings.json")},
        {QStringLiteral("Windsurf"), QStringLiteral(".config/Windsurf/User/settings.json")},
        {QStringLiteral("VS Code Insiders"),
         QStringLiteral(".config/Code - Insiders/User/settings.json")},
    };
    return table;
}

const QList<std::pair<QString, bool>> &watcherExclude()
{
    static const QList<std::pair<QString, bool>> patterns{
        {QStringLiteral("**/.build/**"), true},   {QStringLiteral("**/.git/objects/**"), true},
        {QStringLiteral("**/.next/**"), true},    {QStringLiteral("**/.venv/**"), true},
        {QStringLiteral("**/build/**"), true},    {QStringLiteral("**/dist/**"), true},
        {QStringLiteral("**/node_modules/**"), true}, {QStringLiteral("**/target/**"), true},
    };
    return patterns;
}

bool needsExcludes(const QString &text)
{
    // A mention in a comment also prevents the edit, which costs the exclusions but can't produce
    // a second key.
    return !text.contains(QLatin1Char('"') + QString(settingsKey) + QLatin1Char('"'));
}

std::optional<RootShape> rootShape(const QString &text)
{
    const qsizetype n = text.size();
    bool inString = false;
    bool escapePending = false;
    bool rootStarted = false;
    bool rootClosed = false;
    int depth = 0;
    std::optional<qsizetype> lastSignificant;
    qsizetype close = -1;

    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (inString) {
            if (escapePending)
                escapePending = false;
            else if (c == QLatin1Char('\\'))
                escapePending = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            lastSignificant = i;
            continue;
        }
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            // Up to the line feed, which is read normally; a CR before it is
            // part of the same line end.
            const qsizetype lf = text.indexOf(QLatin1Char('\n'), i + 2);
            // A line comment that runs to the end of the text. The checks after the loop decide:
            // fine behind a closed root, absent otherwise.
            if (lf < 0)
                break;
            // The loop's increment then lands on the line feed itself.
            i = lf - 1;
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed block comment would swallow whatever is inserted after it, so the text
            // is refused.
            if (end < 0)
                return std::nullopt;
            // Index of the closing slash; the increment steps past it.
            i = end + 1;
            continue;
        }
        if (isSpace(c))
            continue;
        // White space and comments were skipped above, so this is real content after the root
        // object.
        if (rootClosed)
            return std::nullopt;
        if (!rootStarted) {
            if (c != QLatin1Char('{'))
                return std::nullopt;
            rootStarted = true;
            depth = 1;
            lastSignificant = i;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{') || c == QLatin1Char('[')) {
            ++depth;
        } else if (c == QLatin1Char('}') || c == QLatin1Char(']')) {
            --depth;
            if (depth < 0)
                return std::nullopt;
            // One counter serves braces and brackets. The closer that brings it to 0 must be a
            // brace and ends the root; continue keeps lastSignificant on the character before it,
            // so {} gives close 1 and lastSignificant 0.
            if (depth == 0) {
                if (c != QLatin1Char('}'))
                    return std::nullopt;
                close = i;
                rootClosed = true;
                continue;
            }
        }
        lastSignificant = i;
    }
    if (inString || !rootClosed || !lastSignificant)
        return std::nullopt;
    return RootShape{close, *lastSignificant};
}

// Starts and ends with a line break, so it fits between the last member and the root's closing
// brace. It brings no comma of its own; the caller supplies one where needed.
QString exclusionBlock(QLatin1StringView lineBreak)
{
    const QString nl(lineBreak);
    QStringList lines;
    for (const auto &[pattern, excluded] : watcherExclude())
        lines << QStringLiteral("    \"%1\": %2")
                     .arg(pattern, excluded ? QStringLiteral("true") : QStringLiteral("false"));
    return nl + QStringLiteral("  // Added by Korvane: stop watching dependency and build folders.")
        + nl + QStringLiteral("  \"") + QString(settingsKey) + QStringLiteral("\": {") + nl
        + lines.join(QLatin1Char(',') + nl) + nl + QStringLiteral("  }") + nl;
}

std::optional<QString> addingExcludes(const QString &text)
{
    if (!needsExcludes(text))
        return std::nullopt;
    const QString work = text.trimmed().isEmpty() ? QStringLiteral("{}") : text;
    const auto shape = rootShape(work);
    if (!shape)
        return std::nullopt;
    // An opening brace here means the root is empty, since a nested one would have its closer
    // after it. A comma is a trailing one already in the text. In both cases another comma would
    // break the object.
    const QChar last = work.at(shape->lastSignificant);
    const QString separator =
        (last == QLatin1Char('{') || last == QLatin1Char(',')) ? QString() : QStringLiteral(",");
    // Comments after the last member stay where they are, after the separator.
    const QString head = trailingSpaceRemoved(
        work.left(shape->lastSignificant + 1) + separator
        + work.mid(shape->lastSignificant + 1, shape->close - shape->lastSignificant - 1));
    // With {"a": 1 // x and the closing brace on the next line, head becomes {"a": 1, // x. The
    // comma has to go before the comment or it would be part of it, and the block's leading line
    // break ends the comment.
    return head + exclusionBlock(lineBreakOf(work)) + work.mid(shape->close);
}

ApplyResult apply(const QString &path)
{
    const ApplyResult unchanged{ApplyResult::Status::unchanged, {}};
    const auto resolved = resolvedPath(path);
    if (!resolved)
        return unchanged;

    // An absent file goes on with empty text, which addingExcludes turns into a new object.
    const SettingsRead first = readSettings(*resolved);
    if (first.kind == SettingsRead::Kind::unreadable)
        return unchanged;
    // Worked out before the backup, so a file that needs no edit or can't take one gets no backup
    // either.
    const auto edited = addingExcludes(first.text);
    if (!edited)
        return unchanged;

    // The backup may hold whatever the settings hold, so it is no more
    // readable than the settings file itself.
    const QString backupPath = path + QLatin1Char('.') + QString(backupExtension);
    const QFileInfo backupInfo(backupPath);
    // exists() follows links and is false for a dangling one, hence the second test: whatever
    // already sits at the backup path stays untouched.
    if (!backupInfo.exists() && !backupInfo.isSymLink()) {
        std::optional<QFileDevice::Permissions> permissions;
        if (first.kind == SettingsRead::Kind::text)
            permissions = QFileInfo(*resolved).permissions();
        // A failed backup stops here, before the settings file is written. The raw bytes are
        // saved, byte-order mark included.
        const QString error = writeAtomically(backupPath, first.bytes, permissions);
        if (!error.isEmpty())
            return {ApplyResult::Status::failed, error};
    }

    // An editor or the user may have saved in between: their text wins.
    const SettingsRead second = readSettings(*resolved);
    if (second.kind == SettingsRead::Kind::unreadable || second.text != first.text)
        return unchanged;

    // The edit was made from the first text, which the comparison above has just shown to be
    // current still.
    QByteArray bytes = edited->toUtf8();
    if (first.bom)
        bytes.prepend(utf8BOM);
    // No permissions are passed, because QSaveFile takes over those of the file it replaces.
    const QString error = writeAtomically(*resolved, bytes, std::nullopt);
    if (!error.isEmpty())
        return {ApplyResult::Status::failed, error};
    return {ApplyResult::Status::written, {}};
}

// Unlike apply, which creates an absent file, this gives no answer for one.
std::optional<bool> needsExcludesAt(const QString &path)
{
    const SettingsRead read = readSettings(path);
    if (read.kind != SettingsRead::Kind::text)
        return std::nullopt;
    return needsExcludes(read.text);
}

QList<Finding> settingsFindings(const Snapshot &snapshot, Pack pack)
{
    QList<std::pair<QString, QString>> entries;
    const auto &table = snapshot.sidecars.editorSettingsNeedingExcludes;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        entries.append({it.key(), it.value()});
    // Sorted by path so the findings come in the same order whatever order the table yields.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });

    QList<Finding> findings;
    for (const auto &[settingsPath, editor] : entries) {
        Finding finding;
        finding.id = QStringLiteral("editor.settings.") + editor;
        finding.detectorID = QStringLiteral("editor.settings");
        finding.pack = pack;
        finding.title = editor + QStringLiteral(" watches dependency folders");
        finding.explanation = editor
            + QStringLiteral(" is set to watch and index node_modules, Rust target, build and "
                             "cache folders. Excluding them reduces its background memory and CPU.");
        finding.appName = editor;
        // No amount of memory is promised, since the gain depends on the projects that are open.
        finding.estimate = Estimate{0, Confidence::possible};
        finding.fix = Fix{QStringLiteral("Exclude dependency folders"),
                          QStringLiteral("Adds watcher and search exclusions to your ") + editor
                              + QStringLiteral(" settings. A backup is saved next to the file."),
                          std::nullopt,
                          FixAction(FixAction::EditorSettings{settingsPath}),
                          MeasureScope(MeasureScope::Names{QStringList{editor}}),
                          false};
        finding.severity = Severity::info;
        finding.needsConfirmation = false;
        findings.append(std::move(finding));
    }
    return findings;
}

} // namespace korvane::EditorSettings
