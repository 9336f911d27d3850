#pragma once

#include <optional>

namespace korvane {

// Whether the desktop shows tray icons at the moment. Many don't (a bare
// window manager, a desktop without its tray extension, a Wayland bar
// without a tray), and one may come or go while the programs run, so texts
// that speak of the tray and the icons themselves ask again when they are
// shown or refreshed.
namespace TrayPresence {

bool available();

// Whether the compositor, not the program, places windows (Wayland): a
// popup without a parent window can't be put at the tray icon there.
bool placedByCompositor();

// Tests fix the answer; nothing asks the desktop again.
void setForTests(std::optional<bool> answer);

} // namespace TrayPresence
} // namespace korvane
