#pragma once

#include <QString>

namespace korvane {

// Path-text rules on plain strings (no file-system access): the last
// component, the path without its extension, the parent folder. Trailing
// slashes are ignored and "/" stays "/".
namespace PathText {

QString lastPathComponent(const QString &path);
// A leading dot names a hidden file; it does not start an extension.
QString deletingPathExtension(const QString &path);
// "" for a bare name, "/" for a file at the root.
QString deletingLastPathComponent(const QString &path);

} // namespace PathText
} // namespace korvane
