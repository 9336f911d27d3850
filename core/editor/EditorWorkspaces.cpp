/*
 * Dates the last use of each editor project from the editors' workspace storage, and turns an idle
 * duration into a time of last input. lastUsed walks the folders of each editor in storage() and
 * gets a token per folder from tokenOfWorkspaceJSON, which reduces the recorded URL to its last
 * path component, decodes it and hands it to token. The tokens map carries those results from one
 * call to the next, so a listed folder's JSON is read once while the database dates are looked up
 * anew. Failures come out as absent values or skipped folders.
 */
#include "core/editor/EditorWorkspaces.h"

#include "platform/FileRead.h"
#include "platform/IdleTime.h"
#include "platform/PathText.h"
#include "platform/TextCut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

constexpr qsizetype maxTokenCharacters = 64;
// An editor's workspace.json names one folder; anything larger is not one.
constexpr qint64 maxWorkspaceFileBytes = 1 << 20;

// Bytes of a multi-byte UTF-8 character match none of these ranges, whether char is signed or not,
// so token replaces each of them.
bool isTokenByte(char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
        || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The still percent-encoded path of a URL text, or absent when the text is not
// a URL (empty, a character no URL holds, a broken percent escape). Parsed by
// hand: remote workspaces have percent-encoded authorities ("ssh-remote%2Bhost")
// that a host-name check would refuse, and only the path matters here.
std::optional<QString> encodedURLPath(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    static const QString forbidden = QStringLiteral("\"<>\\^`{|}");
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || forbidden.contains(c))
            return std::nullopt;
        // An escape needs two characters after the "%", so text ending in "%2" is refused before
        // text.at could read past the end.
        if (c == QLatin1Char('%')
            && (i + 2 >= text.size() || !isHexDigit(text.at(i + 1)) || !isHexDigit(text.at(i + 2))))
            return std::nullopt;
    }
    QString rest = text;
    // Cutting at both marks leaves the text before whichever comes first. An encoded "%23" or
    // "%3F" survives, because decoding happens only after the path is isolated.
    for (const QChar end : {QLatin1Char('#'), QLatin1Char('?')}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0)
            rest.truncate(at);
    }
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // The colon ends a scheme only when it stands before the first slash; in "a/b:c" it belongs to
    // the path and stays.
    if (colon > 0 && (slash < 0 || colon < slash) && rest.at(0).isLetter()) {
        const bool scheme = std::all_of(rest.begin(), rest.begin() + colon, [](QChar c) {
            return c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-')
                || c == QLatin1Char('.');
        });
        if (scheme)
            rest = rest.mid(colon + 1);
    }
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype pathStart = rest.indexOf(QLatin1Char('/'), 2);
        rest = pathStart < 0 ? QString() : rest.mid(pathStart);
    }
    return rest;
}

// Absent when the decoded bytes are not valid UTF-8. ConvertInitialBom keeps a leading byte order
// mark as a character instead of dropping it.
std::optional<QString> percentDecoded(const QString &component)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(component.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // The decoder does its work when its result is converted to QString, so hasError means
    // something only after this line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QDateTime> modified(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    const QDateTime date = info.lastModified();
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace

const QList<EditorWorkspaces::Storage> &EditorWorkspaces::storage()
{
    static const QList<Storage> table{
        {QStringLiteral("Cursor"), QStringLiteral("Cursor")},
        {QStringLiteral("VS Code"), QStringLiteral("Code")},
        {QStringLiteral("Windsurf"), QStringLiteral("Windsurf")},
        {QStringLiteral("VS Code Insiders"), QStringLiteral("Code - Insiders")},
    };
    return table;
}

// Replacement works per byte, not per character: "my app" gives "my_app", while "é", two bytes in
// UTF-8, gives "__". A token can therefore be longer than 64 characters, and different names can
// share one.
std::optional<QString> EditorWorkspaces::token(const QString &text)
{
    const QByteArray bytes = TextCut::leadingCharacters(text, maxTokenCharacters).toUtf8();
    QString result;
    result.reserve(bytes.size());
    for (const char byte : bytes)
        result.append(isTokenByte(byte) ? QLatin1Char(byte) : QLatin1Char('_'));
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QString> EditorWorkspaces::tokenOfWorkspaceJSON(const QString &path)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path, maxWorkspaceFileBytes, AtomicFile::Links::follow);
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // "folder" wins whenever the key is present, even if its value is not a string; "workspace" is
    // consulted only when "folder" is missing.
    const QJsonValue location =
        object.contains(QLatin1String("folder")) ? object.value(QLatin1String("folder"))
                                                 : object.value(QLatin1String("workspace"));
    if (!location.isString())
        return std::nullopt;
    const auto urlPath = encodedURLPath(location.toString());
    if (!urlPath)
        return std::nullopt;

    // Split before decoding, so an encoded slash stays inside the name: "a%2Fb" is one component
    // and ends as "a_b". If decoding fails, the still encoded text is used, so a name is not lost
    // over its encoding.
    const QString component = PathText::lastPathComponent(*urlPath);
    QString name = percentDecoded(component).value_or(component);
    if (name.endsWith(QLatin1String(".code-workspace")))
        name.chop(qsizetype(sizeof(".code-workspace") - 1));
    return token(name);
}

QHash<QString, QDateTime> EditorWorkspaces::lastUsed(const QString &home)
{
    QHash<QString, QDateTime> result;
    QSet<QString> seen;
    for (const Storage &editor : storage()) {
        const QString root =
            home + QStringLiteral("/.config/") + editor.folder + QStringLiteral("/User/workspaceStorage");
        const QStringList entries = QDir(root).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QString &entry : entries) {
            const QString folder = root + QLatin1Char('/') + entry;
            seen.insert(folder);
            // An empty string is stored for a folder without a token, so that failure is
            // remembered too and the file is not tried again while the folder stays listed.
            auto cached = tokens.constFind(folder);
            if (cached == tokens.constEnd())
                cached = tokens.insert(
                    folder, tokenOfWorkspaceJSON(folder + QStringLiteral("/workspace.json"))
                                .value_or(QString()));
            const QString workspaceToken = cached.value();
            if (workspaceToken.isEmpty())
                continue;

            // Takes the newer of the database and its write-ahead log, since SQLite can put recent
            // writes in the "-wal" file while the main file keeps an older date. A missing file is
            // ignored; with neither, the folder adds no entry.
            std::optional<QDateTime> newest;
            for (const auto *file : {"/state.vscdb", "/state.vscdb-wal"}) {
                const auto date = modified(folder + QLatin1String(file));
                if (date && (!newest || *date > *newest))
                    newest = date;
            }
            if (!newest)
                continue;
            // Several storage folders of one editor can share a token.
            QDateTime &used = result[editor.editor + QLatin1Char(':') + workspaceToken];
            // operator[] has just created an invalid date for a new key, so the first folder
            // always sets it and later ones only move it forward.
            if (!used.isValid() || *newest > used)
                used = *newest;
        }
    }
    // Runs after all editors have been walked, because seen must hold the folders of every one of
    // them. An editor whose root lists nothing loses its cached tokens, which are read again if
    // the folders return.
    tokens.removeIf([&seen](const auto &entry) { return !seen.contains(entry.key()); });
    return result;
}

std::optional<QDateTime> EditorWorkspaces::lastInput(const QDateTime &now)
{
    return lastInput(now, IdleTime::milliseconds());
}

std::optional<QDateTime> EditorWorkspaces::lastInput(const QDateTime &now,
                                                     std::optional<uint64_t> idleMilliseconds)
{
    if (!idleMilliseconds)
        return std::nullopt;
    // Clamped before the cast, since a larger unsigned value would turn negative and move the
    // result into the future. An idle time of 90000 gives now minus 90 seconds.
    constexpr uint64_t largest = uint64_t(std::numeric_limits<qint64>::max());
    return now.addMSecs(-qint64(std::min(*idleMilliseconds, largest)));
}

} // namespace korvane
