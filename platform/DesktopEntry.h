#pragma once

#include <QList>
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

// The keys of an entry's [Desktop Entry] group that say what it launches.
struct Fields {
    QString name;
    QString exec;
    QString type;
    bool noDisplay = false;
    bool hidden = false;
};

// The fields of an entry's text.
Fields parse(QStringView text);

// An entry file's fields; a file that can't be read, or is larger than any
// real entry (256 KiB), gives empty ones.
Fields read(const QString &path);

// One entry file and its desktop file id: its path below the folder it was
// found in, '/' read as '-', without ".desktop".
struct File {
    QString id;
    QString path;
};

// The entry files under `folders`, in search order and sorted within each
// folder; an entry earlier in the order hides a later one with the same id.
QList<File> files(const QStringList &folders);

} // namespace DesktopEntry
} // namespace korvane
