#pragma once

#include <QString>

namespace korvane {

// The on-device language model behind the pages' "Explain on this computer".
// None is available to the program, so the buttons stay off and say why.
namespace OnDeviceModel {

inline constexpr bool available = false;
inline const QString unavailableReason =
    QStringLiteral("Explaining needs an on-device language model, and Linux has none built in.");

} // namespace OnDeviceModel
} // namespace korvane
