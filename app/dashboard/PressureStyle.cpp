/*
 * Turns a pressure reading into its word and colour; a missing sample counts as unknown in both.
 */
#include "app/dashboard/PressureStyle.h"

#include "kit/Theme.h"

namespace korvane::PressureStyle {

QString word(const std::optional<Sample> &sample)
{
    return (sample ? sample->pressure : Pressure::unknown).title();
}

ThemeColor color(Pressure pressure)
{
    // There is no default label, so a compiler can warn about a case added later. Unknown leaves
    // the switch for the secondary colour below.
    switch (pressure.value()) {
    case Pressure::Case::normal: return Theme::healthy();
    case Pressure::Case::warning: return Theme::warning();
    case Pressure::Case::critical: return Theme::critical();
    case Pressure::Case::unknown: break;
    }
    return Theme::secondary();
}

ThemeColor color(const std::optional<Sample> &sample)
{
    return color(sample ? sample->pressure : Pressure::unknown);
}

} // namespace korvane::PressureStyle
