#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace korvane {

// Whether the display the widget toolkit is about to open can be reached.
// Opening an unreachable one ends in the toolkit's several lines of plugin
// advice and an abort; the programs check first and say why in one line.
namespace DisplayReach {

// The display systems the toolkit will try, in its order: those named in
// QT_QPA_PLATFORM, else Wayland first in a Wayland session, then X11.
QStringList platforms(const QProcessEnvironment &environment);

// Nothing when one of those can be reached (or the toolkit draws without a
// display, as "offscreen" does); else why not, as the end of a sentence:
// "the X display :5 cannot be reached".
std::optional<QString> problem(const QProcessEnvironment &environment);

} // namespace DisplayReach
} // namespace korvane
