#pragma once

#include <QString>

namespace korvane {

// Shows a file in the desktop's file manager, selected where the file manager
// can (org.freedesktop.FileManager1.ShowItems), else opens its folder.
namespace FileReveal {

void reveal(const QString &path);

} // namespace FileReveal
} // namespace korvane
