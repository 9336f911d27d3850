/*
 * Checks that symbol names lead to drawings that really render. Each name the pages use is taken
 * from the lookup through its SVG resource to a pixmap, whose painted pixels are counted to catch
 * a file that loads but draws nothing. The other tests cover tinting, scaling for the pixel ratio
 * and the fallback for unknown names. The list of page symbols and the set that Icons knows must
 * stay equal in size, so a symbol is added to or removed from both together.
 */
#include "kit/Icons.h"

#include <QFile>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The symbols the pages name, as they name them.
const QStringList pageSymbols{
    "airplane", "antenna.radiowaves.left.and.right", "app.badge", "app.dashed", "app.fill",
    "arrow.clockwise.circle", "arrow.down.circle.fill", "arrow.left.arrow.right", "arrow.up.right", "bell",
    "bell.badge", "bell.slash", "bell.slash.fill", "bolt.fill", "bolt.shield.fill", "chart.line.uptrend.xyaxis",
    "chart.xyaxis.line", "checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.seal",
    "checkmark.seal.fill", "checkmark.shield", "checkmark.shield.fill", "chevron.left.forwardslash.chevron.right",
    "chevron.right", "circle", "circle.dotted", "circle.fill", "clock", "clock.arrow.circlepath", "cpu",
    "ellipsis.circle", "exclamationmark.arrow.circlepath", "exclamationmark.circle", "exclamationmark.circle.fill",
    "exclamationmark.shield.fill", "exclamationmark.triangle", "exclamationmark.triangle.fill", "externaldrive",
    "externaldrive.badge.exclamationmark", "externaldrive.badge.questionmark", "eye.circle", "flame.fill",
    "folder", "folder.badge.questionmark", "folder.fill", "gauge.with.dots.needle.33percent", "globe",
    "gauge.with.dots.needle.67percent", "gearshape", "gearshape.2", "hammer", "hammer.fill", "hand.raised",
    "info.circle", "internaldrive", "laptopcomputer", "leaf", "lightbulb", "macbook", "macwindow", "macwindow.badge.plus",
    "magnifyingglass", "memorychip", "moon.zzz", "network", "paintbrush", "paintbrush.pointed", "pause", "pause.circle",
    "pause.circle.fill", "pause.fill", "play", "play.fill", "point.3.connected.trianglepath.dotted", "power",
    "puzzlepiece.extension", "server.rack", "shield.fill", "shield.lefthalf.filled", "slider.horizontal.3",
    "slider.horizontal.below.square.and.square.filled", "sparkle", "sparkles", "sparkles.rectangle.stack",
    "square.and.arrow.up", "square.grid.2x2", "stop.circle", "terminal", "terminal.fill", "thermometer.high",
    "timer", "tortoise", "trash", "waveform.path", "waveform.path.ecg", "xmark", "xmark.circle",
    "xmark.circle.fill"};

// Opaque pixels of a drawing.
int inked(const QPixmap &pixmap)
{
    // Counts in device pixels, and a pixel counts at any alpha above 0, so soft antialiased edges
    // are included. A null pixmap gives an empty image and a count of 0.
    const QImage image = pixmap.toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y).alpha() > 0;
    return count;
}

} // namespace

TEST(Icons, EveryPageSymbolHasItsOwnValidDrawing)
{
    for (const QString &symbol : pageSymbols) {
        // Adds the symbol's name to a failure in this round; the checks are EXPECTs, so the loop
        // goes on to the remaining symbols.
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(Icons::isKnown(symbol));
        const QString path = Icons::resourcePath(symbol);
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        // A file can exist and still not parse as SVG, so the renderer has to accept it as well.
        EXPECT_TRUE(QSvgRenderer(path).isValid());
        const QPixmap picture = Icons::pixmap(symbol, 24, Qt::black, 1.0);
        EXPECT_FALSE(picture.isNull());
        EXPECT_GT(inked(picture), 20); // something is drawn
        EXPECT_FALSE(Icons::icon(symbol, Qt::black).isNull());
    }
    // Every listed name is known, so with no duplicates on either side equal sizes mean that Icons
    // has no symbol the list lacks.
    EXPECT_EQ(Icons::symbols().size(), pageSymbols.size());
}

TEST(Icons, TintsAndScalesForThePixelRatio)
{
    const QPixmap picture = Icons::pixmap(QStringLiteral("circle.fill"), 16, QColor(10, 145, 148), 2.0);
    // 16 logical pixels at a ratio of 2.0 make 32 device pixels, so the centre read below is at
    // (16, 16).
    EXPECT_EQ(picture.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(picture.devicePixelRatio(), 2.0);
    const QColor centre = picture.toImage().pixelColor(16, 16);
    EXPECT_EQ(centre.rgb(), QColor(10, 145, 148).rgb());
}

TEST(Icons, UnknownNamesStillDraw)
{
    const QString unknown = QStringLiteral("no.such.symbol");
    EXPECT_FALSE(Icons::isKnown(unknown));
    // An unknown name still gets an existing resource and a visible drawing, so a mistyped name
    // shows a picture; isKnown() is what tells the two apart.
    EXPECT_TRUE(QFile::exists(Icons::resourcePath(unknown)));
    EXPECT_GT(inked(Icons::pixmap(unknown, 24, Qt::black, 1.0)), 20);
}
