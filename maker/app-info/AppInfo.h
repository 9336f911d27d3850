#pragma once

#include <QString>

namespace korvane {

// The running program's identity, read on each use from what the program
// declared at start (application name, display name, version and the
// "build" property of the application object). A program that declared
// nothing reads as its process name, "dev" and "0".
namespace AppInfo {

// The property of the application object that carries the build number.
inline constexpr const char *buildProperty = "korvaneBuild";
// The property that carries the reverse-domain identifier.
inline constexpr const char *identifierProperty = "korvaneIdentifier";

// Declares this program's identity: call once in main().
void declare(const QString &name, const QString &identifier);

QString name();
QString version();
QString build();
QString bundleIdentifier();
QString shortVersion();
QString versionLine();
// "1.2 (45)"; the version alone when the build is empty or the same.
QString shortVersion(const QString &version, const QString &build);

} // namespace AppInfo
} // namespace korvane
