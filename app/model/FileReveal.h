#pragma once

#include <QString>

#include <optional>

namespace korvane {

// Shows a file in the desktop's file manager, selected where the file manager
// can (org.freedesktop.FileManager1.ShowItems), else opens its folder.
namespace FileReveal {

// Why the file could not be shown, or nothing once it was handed on.
std::optional<QString> reveal(const QString &path);
// Opens a folder in the file manager; why not, or nothing.
std::optional<QString> openFolder(const QString &folder);

} // namespace FileReveal
} // namespace korvane
