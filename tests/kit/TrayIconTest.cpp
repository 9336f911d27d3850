// Tray icons read on a panel of any colour and are drawn only when what they
// show changes.
#include "kit/TrayIcon.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace korvane;

namespace {

double luminance(const QColor &c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of the icon, laid over the panel, has
// against the panel.
double bestContrast(const QIcon &icon, int pixels, const QColor &panel)
{
    const QImage image = icon.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32);
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            const double a = c.alphaF();
            const QColor over = QColor::fromRgbF(float(c.redF() * a + panel.redF() * (1 - a)),
                                                 float(c.greenF() * a + panel.greenF() * (1 - a)),
                                                 float(c.blueF() * a + panel.blueF() * (1 - a)));
            best = std::max(best, contrast(over, panel));
        }
    }
    return best;
}

} // namespace

// A panel's colour need not match the desktop's scheme (a dark top bar on a
// light desktop): every look stands out on dark, grey and light panels.
TEST(TrayIcon, EveryLookReadsOnDarkAndLightPanels)
{
    const QColor panels[] = {QColor(0x1d, 0x1d, 0x1f), QColor(0x30, 0x30, 0x34), QColor(0x80, 0x80, 0x80),
                             QColor(0xf0, 0xf0, 0xf0), QColor(Qt::white)};
    const std::optional<ThemeColor::Token> statuses[] = {std::nullopt, ThemeColor::Token::warning,
                                                         ThemeColor::Token::critical};
    for (const ColorScheme desktop : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto &status : statuses) {
            const TrayIcon::Look look{QStringLiteral("waveform.path.ecg"), status, desktop};
            const QIcon icon = TrayIcon::make(look);
            for (const QColor &panel : panels) {
                for (const int pixels : {TrayIcon::size, 2 * TrayIcon::size}) {
                    SCOPED_TRACE(QStringLiteral("%1 desktop, status %2, panel %3, %4 px")
                                     .arg(desktop == ColorScheme::dark ? "dark" : "light")
                                     .arg(status ? int(*status) : -1)
                                     .arg(panel.name())
                                     .arg(pixels)
                                     .toStdString());
                    EXPECT_GE(bestContrast(icon, pixels, panel), 3.0);
                }
            }
        }
    }
}

// A tray on a 2x screen asks for 44 pixels: it gets a picture drawn at 44,
// not the 22-pixel one scaled up or centred small.
TEST(TrayIcon, EverySizeIsDrawnAtItsOwnPixels)
{
    const QIcon icon = TrayIcon::make({QStringLiteral("waveform.path.ecg"), std::nullopt, ColorScheme::light});
    const QList<QSize> sizes = icon.availableSizes();
    for (const int pixels : TrayIcon::pixelSizes) {
        SCOPED_TRACE(pixels);
        EXPECT_TRUE(sizes.contains(QSize(pixels, pixels)));
        const QImage image = icon.pixmap(QSize(pixels, pixels), 1.0).toImage();
        EXPECT_EQ(image.size(), QSize(pixels, pixels));
        // The glyph fills the picture as at 1x: painted pixels reach past
        // the middle both ways.
        int left = pixels, right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_LT(left, pixels / 4);
        EXPECT_GT(right, pixels * 3 / 4);
    }
    // The 2x pictures on a dark and a light panel, to look at.
    if (const QString shots = qEnvironmentVariable("KORVANE_SHOTS"); !shots.isEmpty()) {
        QImage strip(4 * 2 * TrayIcon::size, 2 * TrayIcon::size, QImage::Format_ARGB32);
        QPainter painter(&strip);
        int x = 0;
        for (const QColor panel : {QColor(0x1d, 0x1d, 0x1f), QColor(0xf0, 0xf0, 0xf0)}) {
            for (const ColorScheme desktop : {ColorScheme::dark, ColorScheme::light}) {
                painter.fillRect(x, 0, 2 * TrayIcon::size, 2 * TrayIcon::size, panel);
                painter.drawPixmap(x, 0, TrayIcon::make({QStringLiteral("waveform.path.ecg"), std::nullopt, desktop})
                                             .pixmap(QSize(2 * TrayIcon::size, 2 * TrayIcon::size), 1.0));
                x += 2 * TrayIcon::size;
            }
        }
        painter.end();
        strip.save(shots + QStringLiteral("/tray-icons-2x.png"));
    }
}

TEST(TrayIcon, PlainGlyphFollowsTheDesktopScheme)
{
    const TrayIcon::Look light{QStringLiteral("waveform.path.ecg"), std::nullopt, ColorScheme::light};
    const TrayIcon::Look dark{QStringLiteral("waveform.path.ecg"), std::nullopt, ColorScheme::dark};
    EXPECT_LT(TrayIcon::glyphColor(light).lightnessF(), 0.3);
    EXPECT_GT(TrayIcon::glyphColor(dark).lightnessF(), 0.8);
    // The halo is the other shade.
    EXPECT_GT(TrayIcon::haloColor(light).lightnessF(), 0.8);
    EXPECT_LT(TrayIcon::haloColor(dark).lightnessF(), 0.3);
    const TrayIcon::Look warning{QStringLiteral("exclamationmark.shield.fill"), ThemeColor::Token::warning,
                                 ColorScheme::dark};
    EXPECT_EQ(TrayIcon::glyphColor(warning), Theme::statusColor(ThemeColor::Token::warning, ColorScheme::dark));
}

TEST(TrayIcon, KeeperTellsOnlyChanges)
{
    TrayIcon::Keeper keeper;
    const TrayIcon::Look calm{QStringLiteral("waveform.path.ecg"), std::nullopt, ColorScheme::light};
    TrayIcon::Look darkCalm = calm;
    darkCalm.desktop = ColorScheme::dark;
    const struct {
        TrayIcon::Look look;
        bool changed;
    } steps[] = {{calm, true}, {calm, false}, {darkCalm, true}, {darkCalm, false}, {calm, true}};
    for (const auto &step : steps)
        EXPECT_EQ(keeper.changed(step.look), step.changed);
    keeper.forget();
    EXPECT_TRUE(keeper.changed(calm));
}
