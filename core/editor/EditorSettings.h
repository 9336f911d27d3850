#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace korvane {

// The editors' user settings files: which ones we look at, whether they lack
// the watcher exclusions, and the one edit we make to them (a block of
// exclusions added to the root object, with a one-time backup beside the
// file). The text is edited in place so the user's comments and layout stay.
namespace EditorSettings {

struct Candidate {
    QString editor; // the editor's short name
    QString path;   // relative to the user's home folder

    friend bool operator==(const Candidate &, const Candidate &) = default;
};

// The settings file of each supported editor, in the editors' order.
const QList<Candidate> &candidates();

// Glob pattern -> excluded, in ascending pattern order (the order written).
const QList<std::pair<QString, bool>> &watcherExclude();

inline constexpr QLatin1StringView settingsKey{"files.watcherExclude"};
inline constexpr QLatin1StringView backupExtension{"korvane-backup"};

// True when the text nowhere holds the key in double quotes (a mention in a
// comment or a string counts as having it).
bool needsExcludes(const QString &text);

// Whether the settings file at `path` (a symbolic link followed) is UTF-8
// text lacking the key; absent when there is none or it can't be read (a
// folder, FIFO, socket or device there is never waited on).
std::optional<bool> needsExcludesAt(const QString &path);

// Positions (UTF-16 indices) in a settings text: the root object's closing
// brace, and the last character before it that is neither white space nor
// inside a comment (possibly the root's opening brace).
struct RootShape {
    qsizetype close = 0;
    qsizetype lastSignificant = 0;

    friend bool operator==(const RootShape &, const RootShape &) = default;
};

// Absent unless the text is one object, with only white space and comments
// around it. A line comment ends at LF, so also at CR LF.
std::optional<RootShape> rootShape(const QString &text);

// The text with the exclusion block added at the end of the root object;
// absent when it already has the key or is not one object. A text of only
// white space becomes a new object.
std::optional<QString> addingExcludes(const QString &text);

// The exclusion block exactly as inserted, with the given line break.
QString exclusionBlock(QLatin1StringView lineBreak = QLatin1StringView("\n"));

struct ApplyResult {
    enum class Status {
        written,   // the settings file now holds the block
        unchanged, // nothing written to it: has the key, not an object, not
                   // UTF-8, changed meanwhile, or not readable
        failed,    // the backup or the settings file could not be written
    };
    Status status = Status::unchanged;
    QString error; // when failed: the file system's reason

    explicit operator bool() const { return status == Status::written; }
};

// Adds the block to the settings file at `path`. A symbolic link there is
// followed and its target rewritten, so the link stays a link. Before the
// first edit the text is copied to "<path>.korvane-backup" beside `path`,
// never overwriting an existing backup; the file is re-read just before the
// atomic write and left alone when an editor saved it meanwhile.
ApplyResult apply(const QString &path);

// One finding per settings file lacking the exclusions
// (`sidecars.editorSettingsNeedingExcludes`: path -> editor short name), in
// ascending path order, in the given pack.
QList<Finding> settingsFindings(const Snapshot &snapshot, Pack pack);

} // namespace EditorSettings
} // namespace korvane
