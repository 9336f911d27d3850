/*
 * Derives the application's fonts from the Qt application font: bodyPoints supplies the base size,
 * styled scales it by a style's ratio to bodySize, and tabularDigits changes the family when the
 * digits differ in width. The named styles are function-local statics, so each keeps the font
 * built on its first call, while pixels and styled read the application font anew every time.
 */
#include "kit/Typo.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <cmath>

namespace korvane::Typo {

namespace {

const QStringList tabularCandidates{QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Cantarell")};

// The desktop's body size in points; a font set in pixels is converted at
// the usual 96 dpi.
qreal bodyPoints()
{
    const QFont base = QGuiApplication::font();
    // Qt reports -1 as the point size of a font set in pixels, which leads to the conversion
    // below: 16 pixels become 16 * 72 / 96 = 12 points.
    if (base.pointSizeF() > 0)
        return base.pointSizeF();
    if (base.pixelSize() > 0)
        return base.pixelSize() * 72.0 / 96.0;
    return 10.0;
}

} // namespace

qreal pixels(qreal styleSize)
{
    // With a 10 point desktop font, bodySize gives 10 * 96 / 72 = 13.33 pixels and titleSize gives
    // 13.33 * 22 / 13, about 22.56.
    return bodyPoints() * 96.0 / 72.0 * styleSize / bodySize;
}

int symbolPixels(qreal styleSize)
{
    return int(std::lround(pixels(styleSize) * 1.15));
}

QFont styled(qreal styleSize, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(bodyPoints() * styleSize / bodySize);
    font.setWeight(weight);
    return font;
}

bool hasTabularDigits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    // One digit that differs from the zero is enough to fail; the comparison is fuzzy because the
    // advances are floating point.
    for (char digit = '1'; digit <= '9'; ++digit)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    return true;
}

QFont tabularDigits(const QFont &font, const QStringList &candidates)
{
    if (hasTabularDigits(font))
        return font;
    const QStringList families = QFontDatabase::families();
    for (const QString &family : candidates.isEmpty() ? tabularCandidates : candidates) {
        // Qt would quietly substitute another family for one that isn't installed, and the
        // measurement would then describe the wrong font.
        if (!families.contains(family))
            continue;
        QFont other = font;
        // Only the family changes on the copy, so the requested size and weight carry over.
        other.setFamilies({family});
        if (hasTabularDigits(other))
            return other;
    }
    // With no suitable candidate the caller gets its own font back, unequal digits included.
    return font;
}

const QFont &verdict()
{
    static const QFont font = styled(titleSize, QFont::DemiBold);
    return font;
}

const QFont &title()
{
    static const QFont font = styled(title2Size, QFont::DemiBold);
    return font;
}

const QFont &section()
{
    // The headline style is semibold by default.
    static const QFont font = styled(headlineSize, QFont::DemiBold);
    return font;
}

const QFont &rowTitle()
{
    static const QFont font = styled(bodySize, QFont::Medium);
    return font;
}

const QFont &body()
{
    static const QFont font = styled(bodySize, QFont::Normal);
    return font;
}

const QFont &detail()
{
    static const QFont font = styled(calloutSize, QFont::Normal);
    return font;
}

const QFont &caption()
{
    static const QFont font = styled(subheadlineSize, QFont::Normal);
    return font;
}

const QFont &value()
{
    static const QFont font = tabularDigits(styled(bodySize, QFont::Normal));
    return font;
}

const QFont &metric()
{
    static const QFont font = tabularDigits(styled(title3Size, QFont::DemiBold));
    return font;
}

const QFont &figure()
{
    static const QFont font = tabularDigits(styled(titleSize, QFont::DemiBold));
    return font;
}

} // namespace korvane::Typo
