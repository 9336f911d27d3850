#pragma once

#include "core/sampling/Sample.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace korvane {

// The plain-text summary of one reading that the user can save: machine-wide
// figures and our own footprint only, never a process, project or file name.
namespace DiagnosticReport {

// What the save dialog shows.
inline const QString panelTitle = QStringLiteral("Export a diagnostic summary");
inline const QString panelMessage =
    QStringLiteral("A short text summary of this computer's readings. No process, project or file names.");

// The operating system line's value: the distribution's name and the kernel version.
QString systemVersion();

// The summary's lines joined by line feeds, no line feed after the last one.
// "Captured" is in the local time zone and the given locale.
QString text(const Sample &sample, const QString &systemVersion, const QLocale &locale);

} // namespace DiagnosticReport
} // namespace korvane
