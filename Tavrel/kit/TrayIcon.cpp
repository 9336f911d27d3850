#include "Tavrel/kit/TrayIcon.h"

#include "Tavrel/kit/Icons.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace korvane::TrayIcon {

namespace {

// The halo reaches this far (logical pixels) around the glyph, and the glyph
// shrinks by as much on each side so nothing is cut at the edge.
constexpr qreal haloWidth = 1.25;
constexpr int glyphInset = 2;

const QColor darkInk(0x1d, 0x1d, 0x1f);
const QColor lightInk(0xf5, 0xf5, 0xf7);

QPixmap draw(const Look &look, qreal ratio)
{
    const int pixels = int(std::lround(size * ratio));
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    const int glyph = size - 2 * glyphInset;
    const QPixmap halo = Icons::pixmap(look.symbol, glyph, haloColor(look), ratio);
    const QPixmap ink = Icons::pixmap(look.symbol, glyph, glyphColor(look), ratio);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const qreal origin = glyphInset * ratio;
        // The halo: the glyph's shape in the halo colour, stamped around it.
        constexpr int steps = 16;
        for (int i = 0; i < steps; ++i) {
            const qreal angle = 2 * M_PI * i / steps;
            const QPointF offset(std::cos(angle) * haloWidth * ratio, std::sin(angle) * haloWidth * ratio);
            painter.drawPixmap(QPointF(origin, origin) + offset, halo, halo.rect());
        }
        painter.drawPixmap(QPointF(origin, origin), ink, ink.rect());
    }
    result.setDevicePixelRatio(ratio);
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
    // Opposite to the glyph's lightness, a little transparent so it reads as
    // an edge rather than a second shape.
    const bool lightGlyph = glyphColor(look).lightnessF() > 0.5;
    QColor halo = lightGlyph ? darkInk : QColor(Qt::white);
    halo.setAlphaF(lightGlyph ? 0.85f : 0.9f);
    return halo;
}

QIcon make(const Look &look)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0})
        icon.addPixmap(draw(look, ratio));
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
