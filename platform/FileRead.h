#pragma once

#include "platform/AtomicFile.h"

namespace korvane::AtomicFile {

// How a symbolic link at the path itself is taken. Our own state files refuse
// one (read() above); files that belong to the user or to other programs
// (editor settings, desktop and autostart entries, unit files), which dotfile
// managers and package tools often link, follow it. Either way what is
// finally opened must be a plain file, and nothing at the path can block.
enum class Links { refuse, follow };

// Any file the programs read, through the same guarded open as read(): a
// missing one (or a link to nothing, when links are followed) is absent; a
// folder, FIFO, socket or device is unreadable with its kind as the error,
// never waited on; a file over `maxBytes` (unless negative) is unreadable.
ReadResult read(const QString &path, qint64 maxBytes, Links links);

} // namespace korvane::AtomicFile
