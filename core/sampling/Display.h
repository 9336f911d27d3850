#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// The one set of formatting rules for byte amounts, rates, percentages and
// durations, so a reading reads the same on every page and in every notice.
namespace Display {

// Shown wherever a value is absent (or not a number).
inline const QString absent = QStringLiteral("\u2014");

// Memory style, 1024-based as Linux writes it: "512 bytes", "1.5 MiB", "0 bytes".
QString bytes(std::optional<uint64_t> amount);
// Disk style, 1000-based as file managers write disk sizes: "999 kB", "1.25 GB".
QString diskBytes(std::optional<uint64_t> amount);
double diskGigabytes(uint64_t amount);
// Whole percent ("42%").
QString percent(std::optional<double> value);
// One decimal ("42.5%").
QString precisePercent(std::optional<double> value);
// Memory-style bytes of a per-second rate followed by "/s"; negative shows as
// zero, not-a-number as the absent marker.
QString rate(std::optional<double> bytesPerSecond);
// "1 minute", "5 minutes", "2 h", "2 h 5 min"; never less than 1 minute;
// the absent marker for a value that is not finite.
QString minutes(double seconds);
// A count with its noun in agreement: "1 folder", "2 folders", "0 folders".
QString count(qint64 n, const QString &one, const QString &many);

} // namespace Display
} // namespace korvane
