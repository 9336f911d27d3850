#pragma once

#include "kit/ThemeColor.h"
#include "core/sampling/Sample.h"

#include <optional>

namespace korvane {

// The word and colour every dashboard view shows for the latest reading's
// memory pressure; no reading yet reads as unavailable.
namespace PressureStyle {

// "Normal", "Elevated", "Critical", else "Unavailable".
QString word(const std::optional<Sample> &sample);
// Healthy, warning, critical, else secondary.
ThemeColor color(const std::optional<Sample> &sample);
ThemeColor color(Pressure pressure);

} // namespace PressureStyle
} // namespace korvane
