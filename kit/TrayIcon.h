#pragma once

#include "kit/Theme.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <optional>

namespace korvane {

// The programs' icons in the desktop's tray. The panel's colour is not ours
// to know (a dark top bar on a light desktop is common), so a plain icon takes
// the desktop's text colour from its light or dark scheme, never the
// application's own appearance setting, and every icon carries a thin halo
// of the opposite shade that keeps it readable on a panel of either colour.
namespace TrayIcon {

// The logical size the trays ask for.
inline constexpr int size = 22;
// The pixel sizes an icon carries: 1x to 3x of the common tray sizes.
inline constexpr int pixelSizes[] = {16, 22, 24, 32, 44, 48, 64};

// What an icon shows; equal looks give equal pictures.
struct Look {
    QString symbol;
    // Absent: the plain glyph colour of the scheme.
    std::optional<ThemeColor::Token> status;
    ColorScheme desktop = ColorScheme::light;

    bool operator==(const Look &) const = default;
};

// The glyph colour of a look, and the halo around it.
QColor glyphColor(const Look &look);
QColor haloColor(const Look &look);

// The icon of a look, at every size of pixelSizes.
QIcon make(const Look &look);

// Sets a tray icon only when its look changed since the last call: trays
// redraw and some re-send the picture on every set.
class Keeper {
public:
    // True when `look` differs from the last one set, and remembers it.
    bool changed(const Look &look);
    void forget() { m_last.reset(); }

private:
    std::optional<Look> m_last;
};

} // namespace TrayIcon
} // namespace korvane
