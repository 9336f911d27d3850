#pragma once

#include <QString>

#include <optional>

namespace korvane {

// Recycling into the user's freedesktop Trash. An item is only ever renamed
// into the Trash, never copied and deleted: an item on another disk than the
// Trash is refused, and a move that did not land in the Trash is reported,
// not passed off as done.
namespace Trash {

struct Result {
    // The item's new path inside the Trash's "files" folder.
    std::optional<QString> location;
    // What went wrong; empty when the move was neither refused nor confirmed.
    QString error;
};

// "$XDG_DATA_HOME/Trash", else "~/.local/share/Trash"; absent when
// XDG_DATA_HOME is set to a relative path, which names no usable folder.
std::optional<QString> homeTrash();

// Moves the file or folder at `path` into the home Trash, with its
// ".trashinfo" record.
Result moveToTrash(const QString &path);

} // namespace Trash
} // namespace korvane
