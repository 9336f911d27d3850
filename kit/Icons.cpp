/*
 * Turns a symbol name and a colour into a pixmap or a scalable icon. A request to pixmap() is
 * first looked up in Qt's global pixmap cache; on a miss the symbol is drawn at device pixels,
 * flattened to the wanted colour, stored and returned. Icons hold only the name and colour and
 * come back to pixmap() each time they are painted, so both routes share the same drawing and
 * cache. The name table decides between our own SVGs and the substitutes for other names.
 */
#include "kit/Icons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace korvane::Icons {

namespace {

const QString fallbackFile = QStringLiteral("fallback");

// Symbol name -> file under :/resources/icons (without ".svg"). Outline and
// filled variants that read the same at row sizes share a drawing.
const QHash<QString, QString> &files()
{
    // Built on the first call and shared from then on. isKnown(), resourcePath() and symbols() all
    // read this table, so adding a line here is enough to make a name known, provided its SVG is
    // in the resources.
    static const QHash<QString, QString> table{
        {"airplane", "airplane"},
        {"antenna.radiowaves.left.and.right", "antenna"},
        {"app.badge", "app-badge"},
        {"app.dashed", "app-dashed"},
        {"app.fill", "app-fill"},
        {"arrow.clockwise.circle", "arrow-clockwise-circle"},
        {"arrow.down.circle.fill", "arrow-down-circle-fill"},
        {"arrow.left.arrow.right", "arrow-left-arrow-right"},
        {"arrow.up.right", "arrow-up-right"},
        {"bell", "bell"},
        {"bell.badge", "bell-badge"},
        {"bell.slash", "bell-slash"},
        {"bell.slash.fill", "bell-slash-fill"},
        {"bolt.fill", "bolt-fill"},
        {"bolt.shield.fill", "bolt-shield-fill"},
        {"chart.line.uptrend.xyaxis", "chart-uptrend"},
        {"chart.xyaxis.line", "chart-xyaxis"},
        {"checkmark", "checkmark"},
        {"checkmark.circle", "checkmark-circle"},
        {"checkmark.circle.fill", "checkmark-circle-fill"},
        {"checkmark.seal", "checkmark-seal"},
        {"checkmark.seal.fill", "checkmark-seal-fill"},
        {"checkmark.shield", "checkmark-shield"},
        {"checkmark.shield.fill", "checkmark-shield-fill"},
        {"chevron.left.forwardslash.chevron.right", "code"},
        {"chevron.right", "chevron-right"},
        {"circle", "circle"},
        {"circle.dotted", "circle-dotted"},
        {"circle.fill", "circle-fill"},
        {"clock", "clock"},
        {"clock.arrow.circlepath", "clock-arrow-circlepath"},
        {"cpu", "cpu"},
        {"ellipsis.circle", "ellipsis-circle"},
        {"exclamationmark.arrow.circlepath", "exclamationmark-arrow-circlepath"},
        {"exclamationmark.circle", "exclamationmark-circle"},
        {"exclamationmark.circle.fill", "exclamationmark-circle-fill"},
        {"exclamationmark.shield.fill", "exclamationmark-shield-fill"},
        {"exclamationmark.triangle", "exclamationmark-triangle"},
        {"exclamationmark.triangle.fill", "exclamationmark-triangle-fill"},
        {"externaldrive", "externaldrive"},
        {"externaldrive.badge.exclamationmark", "externaldrive-badge-exclamationmark"},
        {"externaldrive.badge.questionmark", "externaldrive-badge-questionmark"},
        {"eye.circle", "eye-circle"},
        {"flame.fill", "flame-fill"},
        {"folder", "folder"},
        {"folder.badge.questionmark", "folder-badge-questionmark"},
        {"folder.fill", "folder-fill"},
        {"gauge.with.dots.needle.33percent", "gauge-33"},
        {"gauge.with.dots.needle.67percent", "gauge-67"},
        {"gearshape", "gearshape"},
        {"gearshape.2", "gearshape-2"},
        {"globe", "network"},
        {"hammer", "hammer"},
        {"hammer.fill", "hammer-fill"},
        {"hand.raised", "hand-raised"},
        {"info.circle", "info-circle"},
        {"internaldrive", "internaldrive"},
        {"laptopcomputer", "macbook"},
        {"leaf", "leaf"},
        {"lightbulb", "lightbulb"},
        {"macbook", "macbook"},
        {"macwindow", "macwindow"},
        {"macwindow.badge.plus", "macwindow-badge-plus"},
        {"magnifyingglass", "magnifyingglass"},
        {"memorychip", "memorychip"},
        {"moon.zzz", "moon-zzz"},
        {"network", "network"},
        {"paintbrush", "paintbrush"},
        {"paintbrush.pointed", "paintbrush"},
        {"pause", "pause"},
        {"pause.circle", "pause-circle"},
        {"pause.circle.fill", "pause-circle-fill"},
        {"pause.fill", "pause"},
        {"play", "play"},
        {"play.fill", "play-fill"},
        {"point.3.connected.trianglepath.dotted", "point-3-connected"},
        {"power", "power"},
        {"puzzlepiece.extension", "puzzlepiece"},
        {"server.rack", "server-rack"},
        {"shield.fill", "shield-fill"},
        {"shield.lefthalf.filled", "shield-lefthalf-filled"},
        {"slider.horizontal.3", "slider-horizontal-3"},
        {"slider.horizontal.below.square.and.square.filled", "slider-below-squares"},
        {"sparkle", "sparkle"},
        {"sparkles", "sparkles"},
        {"sparkles.rectangle.stack", "sparkles-rectangle-stack"},
        {"square.and.arrow.up", "square-and-arrow-up"},
        {"square.grid.2x2", "square-grid-2x2"},
        {"stop.circle", "stop-circle"},
        {"terminal", "terminal"},
        {"terminal.fill", "terminal-fill"},
        {"thermometer.high", "thermometer-high"},
        {"timer", "timer"},
        {"tortoise", "tortoise"},
        {"trash", "trash"},
        {"waveform.path", "waveform-path"},
        {"waveform.path.ecg", "waveform-path-ecg"},
        {"xmark", "xmark"},
        {"xmark.circle", "xmark-circle"},
        {"xmark.circle.fill", "xmark-circle-fill"},
    };
    return table;
}

QString pathOf(const QString &file)
{
    return QStringLiteral(":/resources/icons/%1.svg").arg(file);
}

QImage tinted(QImage image, const QColor &color)
{
    // SourceIn keeps the alpha already in the image and replaces its colour, so only the shape of
    // the drawing survives. The two alphas multiply: an edge pixel at 0.5 filled with a colour at
    // 0.5 ends at 0.25. The image is taken by value, so the caller's copy keeps its colours.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage render(const QString &symbol, int pixels)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised memory. Without this fill, pixels the drawing does
    // not touch would hold leftovers, and tinted() would colour them too.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Names in the table never consult the desktop theme, so a theme cannot replace one of our own
    // drawings.
    if (!isKnown(symbol)) {
        // The desktop's icon of that name, when it has one, in our colour.
        const QIcon themed = QIcon::fromTheme(symbol);
        // A theme icon may have several colours, but tinted() later reduces it to a silhouette.
        if (!themed.isNull()) {
            themed.paint(&painter, image.rect());
            return image;
        }
    }
    // An unknown name without a theme icon also gets here, and resourcePath() then yields the
    // placeholder's file.
    QSvgRenderer renderer(resourcePath(symbol));
    renderer.render(&painter, QRectF(image.rect()));
    return image;
}

// Draws the symbol afresh for whatever size and ratio the icon is asked for.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString symbol, QColor color) : m_symbol(std::move(symbol)), m_color(std::move(color)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The ratio comes from the device being painted on, so one icon stays sharp on screens
        // with different ratios. With no device it counts as 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The symbol is square, so the shorter side sets its size and the rest is split evenly. In
        // a rectangle 40 wide and 24 high the side is 24, moved 8 to the right and 0 down.
        const int side = std::min(rect.width(), rect.height());
        QColor color = m_color;
        // Disabled icons keep their colour at 0.4 of its alpha. The colour is part of the cache
        // key in pixmap(), so the dimmed picture gets its own entry.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        const QPixmap picture = Icons::pixmap(m_symbol, side, color, ratio);
        painter->drawPixmap(QRect(rect.x() + (rect.width() - side) / 2,
                                  rect.y() + (rect.height() - side) / 2, side, side),
                            picture);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // A fresh pixmap has a ratio of 1, so paint() takes the requested size as a count of real
        // pixels.
        QPixmap result(size);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return result;
    }

    // QIcon calls this when a shared icon has to detach; the caller owns the new engine.
    QIconEngine *clone() const override { return new SymbolEngine(m_symbol, m_color); }
    QString key() const override { return QStringLiteral("KorvaneSymbol"); }

private:
    QString m_symbol;
    QColor m_color;
};

} // namespace

QStringList symbols()
{
    // QHash returns its keys in no fixed order, so they are sorted to give the same list on each
    // run.
    QStringList names = files().keys();
    names.sort();
    return names;
}

bool isKnown(const QString &symbol)
{
    return files().contains(symbol);
}

QString resourcePath(const QString &symbol)
{
    return pathOf(files().value(symbol, fallbackFile));
}

QPixmap pixmap(const QString &symbol, int size, const QColor &color, qreal devicePixelRatio)
{
    // Rounds to the nearest whole pixel: size 13 at ratio 1.5 is 19.5 and becomes 20. The lower
    // limit of 1 avoids a null image, which could not be painted on, when the size is zero.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    // The colour goes in as eight hex digits with alpha first, so opaque red is ffff0000 and the
    // same red at another strength has a different key.
    const QString key = QStringLiteral("korvane-symbol:%1:%2:%3")
                            .arg(symbol)
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'));
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QPixmap result = QPixmap::fromImage(tinted(render(symbol, pixels), color));
    // The picture was drawn in device pixels; setting the ratio gives it back its logical size, so
    // 40 pixels at ratio 2 count as 20.
    result.setDevicePixelRatio(devicePixelRatio);
    // The cache may drop or refuse an entry at any time, so the result is returned directly and
    // not read back from it.
    QPixmapCache::insert(key, result);
    return result;
}

QIcon icon(const QString &symbol, const QColor &color)
{
    // QIcon takes ownership of the engine. Nothing is rendered until the icon is painted.
    return QIcon(new SymbolEngine(symbol, color));
}


} // namespace korvane::Icons
