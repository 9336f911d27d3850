#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace korvane {

// How the watcher hands a request to the main application: it never acts
// itself, it opens one of the application's links. The application is only
// ever started as the `Korvane` program beside the watcher, never a program
// found elsewhere, and the link reaches it on standard input, never on the
// command line, where every user could read it from /proc. A running
// application gets it the same way: the new process is its single-instance
// hand-off and forwards the link.
namespace MainAppHandOff {

inline const QString programName = QStringLiteral("Korvane");
// Tells the application to read its links from standard input, one a line.
inline const QString linksFromStdin = QStringLiteral("--links-from-stdin");

// The disk-cleaning application and its hand-off link.
inline const QString tidewellID = QStringLiteral("com.tidewell.app");
inline const QString tidewellLink = QStringLiteral("tidewell://scan?source=korvane&need=");
inline constexpr int64_t tidewellTarget = 50; // gigabytes free we aim for
inline constexpr int64_t tidewellMinimum = 10;

// "<folder>/Korvane", the folder being the watcher's own.
QString mainAppPath(const QString &folder);
QString mainAppPath();

// The application runs in this session (from whatever path).
bool running();

// Starts `program` with `arguments`, detached, with `input` as its standard
// input (an anonymous memory file, so it never touches the disk).
bool startWithInput(const QString &program, const QStringList &arguments, const QByteArray &input);

// Starts the application at `path` with the link on its standard input.
// False when there is no program there or it could not be started.
bool open(const QUrl &link, const QString &path);

// Lets the desktop open a link that carries nothing secret.
bool openPlainly(const QUrl &link);

// The gigabytes to ask the cleaner for, from the newest free-space reading.
int64_t tidewellNeed(std::optional<uint64_t> freeDisk);

// Opens `link` with the installed application whose desktop entry has the
// id `appID`: its Exec line with the link appended. False when it is not
// installed or could not be started.
bool openWith(const QString &appID, const QString &link);

} // namespace MainAppHandOff
} // namespace korvane
