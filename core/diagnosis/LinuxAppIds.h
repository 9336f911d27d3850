#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace korvane {

// The detectors know applications by bundle identifier. On Linux a running
// application is known by its desktop entry instead, so the apps the
// detectors single out (browsers, editors, chat and media apps, Docker
// Desktop) are mapped here from their desktop ids to the identifiers the
// detectors compare against. Everything else keeps its desktop id.
namespace LinuxAppIds {

// Desktop id (the entry's file name without ".desktop") -> bundle identifier.
const QHash<QString, QString> &table();

// The bundle identifier for a desktop id; a trailing ".desktop" is ignored.
// Absent for an id the table does not know.
std::optional<QString> bundleID(const QString &desktopID);

} // namespace LinuxAppIds
} // namespace korvane
