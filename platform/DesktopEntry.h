#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace korvane {

// How values are written in desktop entries (application launchers and
// autostart files).
namespace DesktopEntry {

// A string value with its escapes ("\s", "\n", "\t", "\r", "\\") resolved; a
// backslash before any other character keeps that character, and a lone
// backslash at the end stays as it is.
QString unescapedValue(QStringView raw);

// The words of an Exec value: spaces and tabs separate, double quotes group,
// and inside quotes a backslash takes the next character literally.
QStringList execArguments(const QString &exec);

} // namespace DesktopEntry
} // namespace korvane
