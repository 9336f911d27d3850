#include "kit/TrayIcon.h"

#include "kit/Icons.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace korvane::TrayIcon {

namespace {

// The halo reaches this far (logical pixels) around the glyph, and the glyph
// shrinks by as much on each side so nothing is cut at the edge.
constexpr qreal haloWidth = 1.25;
constexpr int glyphInset = 2;

const QColor darkInk(0x1d, 0x1d, 0x1f);

// Relative luminance and contrast ratio, as accessibility guidelines define them.
double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}
const QColor lightInk(0xf5, 0xf5, 0xf7);

QPixmap draw(const Look &look, qreal ratio)
{
    const int pixels = int(std::lround(size * ratio));
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    // Painted in logical units on a picture of `ratio` pixels per unit, so
    // the glyph fills the picture at every size (not a 1x glyph in a corner).
    result.setDevicePixelRatio(ratio);
    const int glyph = size - 2 * glyphInset;
    const QPixmap halo = Icons::pixmap(look.symbol, glyph, haloColor(look), ratio);
    const QPixmap ink = Icons::pixmap(look.symbol, glyph, glyphColor(look), ratio);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPointF origin(glyphInset, glyphInset);
        // The halo: the glyph's shape in the halo colour, stamped around it.
        constexpr int steps = 16;
        for (int i = 0; i < steps; ++i) {
            const qreal angle = 2 * M_PI * i / steps;
            painter.drawPixmap(origin + QPointF(std::cos(angle) * haloWidth, std::sin(angle) * haloWidth), halo);
        }
        painter.drawPixmap(origin, ink);
    }
    return result;
}

} // namespace

QColor glyphColor(const Look &look)
{
    if (look.status)
        return Theme::statusColor(*look.status, look.desktop);
    return look.desktop == ColorScheme::dark ? lightInk : darkInk;
}

QColor haloColor(const Look &look)
{
    // The halo covers the panels the glyph itself stands out less on: a
    // light one around a glyph that reads better on light panels, a dark one
    // otherwise. Mid tones (the status colours) decide by which side is
    // weaker, so lightness alone would choose wrong. A little transparent, it
    // reads as an edge rather than a second shape.
    const double glyph = luminance(glyphColor(look));
    const bool weakerOnDark = contrast(glyph, luminance(darkInk)) < contrast(glyph, 1.0);
    QColor halo = weakerOnDark ? QColor(Qt::white) : darkInk;
    halo.setAlphaF(weakerOnDark ? 0.9f : 0.85f);
    return halo;
}

QIcon make(const Look &look)
{
    // Every size a tray may ask for, each drawn at its own pixels: a tray
    // on a 2x screen (or one that sends the picture to a panel over the bus)
    // takes the size it needs instead of blowing up or centring a small one.
    QIcon icon;
    for (const int pixels : pixelSizes) {
        QPixmap picture = draw(look, qreal(pixels) / size);
        picture.setDevicePixelRatio(1);
        icon.addPixmap(picture);
    }
    return icon;
}

bool Keeper::changed(const Look &look)
{
    if (m_last == look)
        return false;
    m_last = look;
    return true;
}

} // namespace korvane::TrayIcon
