/*
 * Paints the small pieces a panel is put together from: labels, a ring, stat tiles, charts, chips,
 * banners and buttons. The widgets take their data and colours at construction; rows are composed
 * from the shared label and symbol helpers, while the others draw themselves in paintEvent. The
 * trend chart turns its series into a value range, the range into axis ticks and both into
 * positions, and shares its curve routine with the sparkline. Hover is kept as a flag that
 * triggers a repaint, and a button that wraps a chip passes its own hover on to it.
 */
#include "KorvaneWatch/PanelComponents.h"

#include "KorvaneWatch/PanelStyle.h"
#include "kit/Icons.h"
#include "kit/Theme.h"
#include "core/sampling/Display.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace korvane::panel {

namespace {

// A cubic path through the points that never overshoots between them
// (monotone interpolation), so a chart shows no bumps the data lacks.
QPainterPath monotonePath(const QList<QPointF> &points)
{
    QPainterPath path;
    const qsizetype n = points.size();
    if (n == 0)
        return path;
    path.moveTo(points[0]);
    if (n == 1)
        return path;
    // From here on there are at least two points, so slopes[0] and slopes[n - 2] exist. Each gap
    // gets its straight-line slope and each point a tangent; the tangents are then limited gap by
    // gap, and each gap becomes one cubic segment.
    QList<double> slopes(n - 1), tangents(n);
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const double dx = points[i + 1].x() - points[i].x();
        // Two points at the same x count as flat, which avoids a division by zero.
        slopes[i] = dx == 0 ? 0 : (points[i + 1].y() - points[i].y()) / dx;
    }
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    // Where the slope changes sign or is zero, the point is a peak, a valley or the edge of a flat
    // stretch, and a level tangent keeps the curve from running past it. Slopes of 2 and 4 give 3;
    // slopes of 2 and -4 give 0.
    for (qsizetype i = 1; i + 1 < n; ++i)
        tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (slopes[i] == 0) {
            // A flat gap has to stay flat, so both its ends become level, even if an earlier gap
            // had set the first one. Leaving here also keeps the slope out of the divisions below.
            tangents[i] = tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double s = a * a + b * b;
        // Tangents measured against the gap's slope must stay within a circle of radius 3, or the
        // cubic could leave the range between its two end values. With ratios of 4 and 3, s is 25
        // and t is 0.6, so they shrink to 2.4 and 1.8.
        if (s > 9) {
            const double t = 3 / std::sqrt(s);
            tangents[i] = t * a * slopes[i];
            tangents[i + 1] = t * b * slopes[i];
        }
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        // A Bézier curve leaves its end point with three times the offset to the control point, so
        // control points a third of the gap away give exactly the tangents worked out above.
        const double dx = (points[i + 1].x() - points[i].x()) / 3;
        path.cubicTo(QPointF(points[i].x() + dx, points[i].y() + tangents[i] * dx),
                     QPointF(points[i + 1].x() - dx, points[i + 1].y() - tangents[i + 1] * dx), points[i + 1]);
    }
    return path;
}

// The box gives the centre alone: the symbol is drawn `size` points wide and high whatever the box
// measures. The picture is requested for the device's pixel ratio and drawn from its full pixel
// area, which keeps it sharp on a scaled screen.
void drawSymbol(QPainter &painter, const QString &symbol, const QRectF &box, int size, const QColor &color)
{
    const QPixmap picture = Icons::pixmap(symbol, size, color, painter.device()->devicePixelRatioF());
    const QPointF corner(box.center().x() - size / 2.0, box.center().y() - size / 2.0);
    painter.drawPixmap(QRectF(corner, QSizeF(size, size)), picture, QRectF(picture.rect()));
}

QLabel *symbolLabel(const QString &symbol, int size, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(symbol, size, color, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(symbol);
    return label;
}

// A filled circle of `side` points.
QLabel *dotLabel(int side, const QColor &color, QWidget *parent)
{
    auto *dot = new QLabel(parent);
    // The picture is allocated in device pixels but drawn on in points: a side of 7 at a ratio of
    // 2 makes 14 pixels, and the ellipse below still spans 0 to 7. The ratio must therefore be set
    // before the painter starts.
    QPixmap picture(QSize(side, side) * parent->devicePixelRatioF());
    picture.setDevicePixelRatio(parent->devicePixelRatioF());
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the picture is handed to the label.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(0, 0, side, side));
    }
    dot->setPixmap(picture);
    dot->setFixedSize(side, side);
    return dot;
}

} // namespace

ElidedLabel::ElidedLabel(QString text, const QFont &font, const QColor &color, Qt::TextElideMode mode,
                         QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_color(color), m_mode(mode)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The accessible name holds the whole text, so it stays complete when the drawn one is cut.
    setAccessibleName(m_text);
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The small minimum lets a layout squeeze the label below its text width, which is when the
    // text gets elided; sizeHint still asks for room for all of it.
    return {24, fontMetrics().height()};
}

QString ElidedLabel::shown() const
{
    // Worked out from the current width on each call, so a resize needs no handling of its own.
    return fontMetrics().elidedText(m_text, m_mode, width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(m_color);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    // QLabel would otherwise guess the format and could render markup found in the text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *amountLabel(const QString &text, const QColor &color, QWidget *parent)
{
    QLabel *label = textLabel(text, PanelType::value(), color, parent);
    const QFontMetricsF metrics(label->font(), label);
    // Room for a typical wide amount is reserved, so labels with shorter texts share one width and
    // line up in a column; a longer text widens its own label. A widest text of 61.3 gives 62 + 2
    // = 64, and one of 40 falls back to the floor of 56.
    const qreal widest = std::max(metrics.horizontalAdvance(QStringLiteral("888.8 MiB")), metrics.horizontalAdvance(text));
    label->setFixedWidth(std::max(56, int(std::ceil(widest)) + 2));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// SectionTitle

SectionTitle::SectionTitle(const QString &text, const QColor &secondary, QWidget *parent) : QLabel(text, parent)
{
    setFont(PanelType::section());
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, secondary);
    setPalette(p);
}

// Ring

Ring::Ring(double fraction, const QColor &color, const QColor &track, const QColor &text, QWidget *parent)
    : QWidget(parent), m_fraction(fraction), m_color(color), m_track(track), m_text(text)
{
    setFixedSize(52, 52);
}

// The arc is held between 2 % and a full circle, so a tiny value still shows. The label is not
// limited in the same way: a fraction of 0.004 draws a 2 % arc and reads 0%, and 1.2 draws a full
// circle and reads 120%.
double Ring::arcShare(double fraction)
{
    return std::clamp(fraction, 0.02, 1.0);
}

QString Ring::label(double fraction)
{
    return QString::number(std::llround(fraction * 100)) + QLatin1Char('%');
}

void Ring::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = 6;
    // A pen paints half its width on either side of the outline. Moving the circle in by that half
    // keeps the stroke inside the widget: 52 points leave a diameter of 46.
    const QRectF circle = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    QPen track(m_track, line, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.drawEllipse(circle);
    // Qt counts arc angles in sixteenths of a degree, so a fraction of 0.25 spans 1440 units. The
    // arc goes over the full track, with rounded ends.
    QPen arc(m_color, line, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // From the top, clockwise.
    painter.drawArc(circle, 90 * 16, -int(std::lround(arcShare(m_fraction) * 360 * 16)));
    painter.setPen(m_text);
    painter.setFont(PanelType::font(12, QFont::DemiBold, true));
    painter.drawText(rect(), Qt::AlignCenter, label(m_fraction));
}

// Stat

Stat::Stat(const QString &symbol, const QString &value, const QString &label, const QColor &tint,
           const QColor &fill, const QColor &primary, const QColor &secondary, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_value(value), m_caption(label + QStringLiteral(" this week")),
      m_tint(tint), m_fill(fill), m_primary(primary), m_secondary(secondary)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The caption may need a second line in a narrow tile. Without this flag a layout would not
    // ask heightForWidth and would give the tile the height for one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(m_value + QLatin1Char(' ') + m_caption);
}

QSize Stat::sizeHint() const
{
    const QFontMetrics value(PanelType::font(15, QFont::DemiBold, true));
    const QFontMetrics caption(PanelType::caption());
    // The numbers mirror paintEvent: 10 points of margin left and right, 8 above and below, 15 for
    // the symbol and its gap, and 2 between value and caption. A change there has to be made here
    // and in heightForWidth too.
    return {std::max(caption.horizontalAdvance(m_caption), value.horizontalAdvance(m_value) + 15) + 20,
            value.height() + 2 + caption.height() + 16};
}

int Stat::heightForWidth(int width) const
{
    const QFontMetrics value(PanelType::font(15, QFont::DemiBold, true));
    return value.height() + 2 + captionHeight(width - 20) + 16;
}

QFont Stat::captionFont(double width) const
{
    // The desktop's fonts run wider than the ones this tile was drawn for.
    QFont font = PanelType::caption();
    const int natural = font.pixelSize();
    // The first size that fits wins: a natural size of 12 is tried at 12, 11 and 10. If none fits,
    // the natural size comes back, and the caption is wrapped instead of shrunk.
    for (int pixels = natural; pixels >= 10; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(m_caption) <= width)
            return font;
    }
    font.setPixelSize(natural);
    return font;
}

int Stat::captionHeight(double width) const
{
    const QFontMetrics metrics(captionFont(width));
    if (metrics.horizontalAdvance(m_caption) <= width)
        return metrics.height();
    // The wrapped height is measured in a rectangle that is simply tall enough. The width is
    // raised to at least 1 because heightForWidth subtracts the margins and can pass zero or less
    // for a very narrow tile.
    return metrics.boundingRect(QRect(0, 0, std::max(1, int(width)), 1000), Qt::TextWordWrap, m_caption).height();
}

QSize Stat::minimumSizeHint() const
{
    return {60, sizeHint().height()};
}

void Stat::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);

    const QRectF inner = QRectF(rect()).adjusted(10, 8, -10, -8);
    QFont valueFont = PanelType::font(15, QFont::DemiBold, true);
    const double room = inner.width() - 15;
    // Shrinks to 70 % of its size before it is cut.
    for (int pixels = 15; pixels >= int(15 * 0.7); --pixels) {
        // The last size tried is 10, since 15 * 0.7 = 10.5 is cut to a whole number. A value that
        // is still too wide then keeps that size and is elided when drawn.
        valueFont.setPixelSize(pixels);
        if (QFontMetrics(valueFont).horizontalAdvance(m_value) <= room)
            break;
    }
    const QFontMetrics valueMetrics(valueFont);
    // Taken from the full-size font, not the shrunk one, so the symbol and caption keep their
    // places and the total agrees with heightForWidth.
    const double lineHeight = QFontMetrics(PanelType::font(15, QFont::DemiBold, true)).height();
    drawSymbol(painter, m_symbol, QRectF(inner.left(), inner.top(), 11, lineHeight), 11, m_tint);
    painter.setFont(valueFont);
    painter.setPen(m_primary);
    painter.drawText(QRectF(inner.left() + 15, inner.top(), room, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(m_value, Qt::ElideRight, int(room)));
    // The caption never cut: a little smaller, or on a second line.
    const QFont caption = captionFont(inner.width());
    painter.setFont(caption);
    painter.setPen(m_secondary);
    // The same test captionHeight uses, so the rectangle is as tall as the chosen way of drawing
    // needs.
    const bool oneLine = QFontMetrics(caption).horizontalAdvance(m_caption) <= inner.width();
    painter.drawText(QRectF(inner.left(), inner.top() + lineHeight + 2, inner.width(), captionHeight(inner.width())),
                     Qt::AlignLeft | Qt::AlignTop | (oneLine ? Qt::TextSingleLine : Qt::TextWordWrap), m_caption);
}

// TrendChart

TrendChart::TrendChart(PanelSeries series, double ceiling, QString unit, const QColor &color,
                       std::optional<double> fixedTop, const QPalette &palette, QWidget *parent)
    : QWidget(parent), m_series(std::move(series)), m_ceiling(ceiling), m_unit(std::move(unit)), m_color(color),
      m_fill(Tint::fill(palette)), m_primary(Tint::primary(palette)), m_tertiary(Tint::tertiary(palette)),
      m_secondary(Tint::secondary(palette)), m_fixedTop(fixedTop)
{
    setFixedHeight(70);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TrendChart::Range TrendChart::range(const PanelSeries &series, double ceiling, std::optional<double> fixedTop)
{
    Range range;
    // Without points there is no minimum or maximum to start from, so the range stays at its
    // defaults.
    if (series.isEmpty())
        return range;
    double max = series.first().second, min = series.first().second;
    for (const auto &point : series) {
        max = std::max(max, point.second);
        min = std::min(min, point.second);
    }
    // The ceiling gets a line if it is below 1.6 times the highest value; a more distant one would
    // press the curve flat against the bottom. With a ceiling of 100, a maximum of 70 shows it
    // (112) and one of 60 does not (96).
    const bool rule = ceiling > 0 && ceiling < 1.6 * max;
    if (rule)
        range.rule = ceiling;
    if (fixedTop) {
        range.bottom = 0;
        range.top = *fixedTop;
    } else {
        // Values from 40 to 80 with a ceiling of 100 give a top of 105.01 and a bottom of 36. The
        // added 0.01 keeps the span above zero when all values are 0.
        range.top = std::max(max, rule ? ceiling : 0.0) * 1.05 + 0.01;
        range.bottom = 0.9 * (rule ? std::min(min, ceiling) : min);
    }
    return range;
}

QString TrendChart::axisLabel(double value, const QString &unit)
{
    // The fraction is cut off, not rounded: 99.7 reads 99%. Units other than the percent sign
    // follow after a space.
    const QString whole = QString::number(static_cast<long long>(std::trunc(value)));
    return unit == QStringLiteral("%") ? whole + QLatin1Char('%') : whole + QLatin1Char(' ') + unit;
}

QList<double> TrendChart::axisValues(const Range &range)
{
    const double span = range.top - range.bottom;
    // Written as a negation so that a span that is not a number also ends here, before the
    // logarithm.
    if (!(span > 0))
        return {};
    // A round step that fits about two values in the span.
    const double rough = span / 3;
    // The power of ten at or below the rough step is the base for the factors. A range of 36 to
    // 105.01 has a rough step of about 23, so the magnitude is 10, the factor 2.5 is the first to
    // reach it, and the step of 25 puts labels at 50, 75 and 100.
    const double magnitude = std::pow(10, std::floor(std::log10(rough)));
    double step = magnitude;
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (magnitude * factor >= rough) {
            step = magnitude * factor;
            break;
        }
    }
    // Labels show whole numbers: a finer step would repeat them.
    step = std::max(step, 1.0);
    QList<double> values;
    // Starts at the first multiple of the step inside the range. The small allowance keeps a label
    // that sits exactly on the top when repeated adding has drifted slightly above it.
    for (double v = std::ceil(range.bottom / step) * step; v <= range.top + 1e-9; v += step)
        values.append(v);
    // A range inside one whole unit still gets its top labelled.
    if (values.isEmpty())
        values.append(range.top);
    return values;
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    // The chart further down reads the first and last point, so an empty series has to be dealt
    // with in this branch.
    if (placeholder(m_series)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        const QFont font = PanelType::font(10, QFont::Normal);
        const QString text = QStringLiteral("Collecting…");
        const QFontMetrics metrics(font);
        // Symbol, gap and text are centred as one group; in a widget too narrow for them the group
        // starts at the left edge.
        const double width = 12 + 4 + metrics.horizontalAdvance(text);
        const double left = (width < this->width()) ? (this->width() - width) / 2 : 0;
        drawSymbol(painter, QStringLiteral("chart.xyaxis.line"), QRectF(left, 0, 12, height()), 12, m_tertiary);
        painter.setFont(font);
        painter.setPen(m_tertiary);
        painter.drawText(QRectF(left + 16, 0, metrics.horizontalAdvance(text) + 2, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }

    const Range r = range(m_series, m_ceiling, m_fixedTop);
    const QList<double> ticks = axisValues(r);
    const QFont axisFont = PanelType::font(9, QFont::Normal);
    const QFontMetrics axisMetrics(axisFont);
    // The labels are measured before the plot is laid out, since the widest one decides how much
    // width is left for the curve.
    int axisWidth = 0;
    for (double v : ticks)
        axisWidth = std::max(axisWidth, axisMetrics.horizontalAdvance(axisLabel(v, m_unit)));
    const QRectF plot(0, 4, width() - axisWidth - 6, height() - 8);

    const qint64 first = m_series.first().first.toMSecsSinceEpoch();
    const qint64 last = m_series.last().first.toMSecsSinceEpoch();
    // With a single point, or when all share one time, the span falls back to 1: nothing is
    // divided by zero and the points land on the left edge.
    const double spanX = last > first ? double(last - first) : 1.0;
    const double spanY = r.top > r.bottom ? r.top - r.bottom : 1.0;
    // Screen y grows downwards, so values are subtracted from the bottom. The chart is 70 high and
    // its plot runs from 4 to 66, which puts a value halfway up the range at 35.
    auto toPoint = [&](const QPair<QDateTime, double> &p) {
        const double x = plot.left() + plot.width() * double(p.first.toMSecsSinceEpoch() - first) / spanX;
        const double y = plot.bottom() - plot.height() * (p.second - r.bottom) / spanY;
        return QPointF(x, y);
    };
    QList<QPointF> points;
    for (const auto &p : m_series)
        points.append(toPoint(p));

    const QPainterPath line = monotonePath(points);
    // The fill works on a copy that is led down to the baseline and closed, while the original
    // stays open so that its stroke gets no sides or bottom. The fill is painted first and the
    // line on top of it.
    QPainterPath area = line;
    area.lineTo(points.last().x(), plot.bottom());
    area.lineTo(points.first().x(), plot.bottom());
    area.closeSubpath();
    QLinearGradient gradient(0, plot.top(), 0, plot.bottom());
    gradient.setColorAt(0, Tint::faded(m_color, 0.45));
    gradient.setColorAt(1, Tint::faded(m_color, 0.03));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(area);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(line);

    if (r.rule) {
        const double y = plot.bottom() - plot.height() * (*r.rule - r.bottom) / spanY;
        QPen dashed(Tint::faded(m_primary, 0.35), 1, Qt::CustomDashLine, Qt::FlatCap);
        // Dash lengths count in pen widths, here 1, so dashes and gaps are 3 points each. The line
        // runs on past the plot to the widget's right edge.
        dashed.setDashPattern({3, 3});
        painter.setPen(dashed);
        painter.drawLine(QPointF(plot.left(), y), QPointF(width(), y));
    }

    painter.setFont(axisFont);
    painter.setPen(m_secondary);
    for (double v : ticks) {
        const double y = plot.bottom() - plot.height() * (v - r.bottom) / spanY;
        QRectF box(width() - axisWidth, y - axisMetrics.height() / 2.0, axisWidth, axisMetrics.height());
        // A label centred on a tick near the top or bottom would stick out of the widget, so it is
        // moved back inside and may sit slightly off its tick.
        box.moveTop(std::clamp(box.top(), 0.0, double(height()) - box.height()));
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, axisLabel(v, m_unit));
    }
}

// Sparkline

Sparkline::Sparkline(QList<double> values, const QColor &color, QWidget *parent)
    : QWidget(parent), m_values(std::move(values)), m_color(color)
{
}

void Sparkline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One value makes no line, and spacing the points divides by the count less one. A faint bar
    // at half height stands in.
    if (m_values.size() < 2) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Tint::faded(m_color, 0.25));
        painter.drawRoundedRect(QRectF(0, height() / 2.0 - 1, width(), 2), 1, 1);
        return;
    }
    const auto [low, high] = std::minmax_element(m_values.cbegin(), m_values.cend());
    const double span = *high > *low ? *high - *low : 1.0;
    // The inset leaves room for the pen's width at the highest and lowest points.
    const QRectF plot = QRectF(rect()).adjusted(1, 2, -1, -2);
    QList<QPointF> points;
    for (qsizetype i = 0; i < m_values.size(); ++i) {
        const double x = plot.left() + plot.width() * double(i) / double(m_values.size() - 1);
        // Equal values have no range to scale by and are drawn as a level line through the middle.
        const double y = *high > *low ? plot.bottom() - plot.height() * (m_values[i] - *low) / span : plot.center().y();
        points.append({x, y});
    }
    painter.setPen(QPen(m_color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(monotonePath(points));
}

// Legend

Legend::Legend(const QColor &color, const QString &text, const QColor &secondary, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(dotLabel(7, color, this), 0, Qt::AlignVCenter);
    row->addWidget(textLabel(text, PanelType::caption(), secondary, this), 0, Qt::AlignVCenter);
}

// RoundButton

HoverButton::HoverButton(const QString &symbol, const QString &help, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::PointingHandCursor);
    // Reachable by keyboard as well as by mouse. The subclasses treat focus like hover when they
    // choose their background, so the focused button can be seen.
    setFocusPolicy(Qt::StrongFocus);
}

void HoverButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void HoverButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

RoundButton::RoundButton(const QString &symbol, const QString &help, const QColor &primary, QWidget *parent)
    : HoverButton(symbol, help, parent), m_primary(primary)
{
    setFixedSize(24, 22);
}

void RoundButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Tint::faded(m_primary, m_hover || hasFocus() ? 0.14 : 0.07));
    // The shorter side sets the diameter, so the background stays a circle in a button that is not
    // square: 24 by 22 gives a circle of 22, one point in from the left.
    const double side = std::min(width(), height());
    painter.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    drawSymbol(painter, m_symbol, QRectF(rect()), 9, m_primary);
}

// AgentRow

AgentRow::AgentRow(const QString &symbol, const QString &name, uint64_t bytes, const QString &status,
                   const QColor &statusTint, const QString &button, const QString &buttonHelp,
                   std::function<void()> action, const QPalette &palette, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel *glyph = symbolLabel(symbol, 12, Tint::secondary(palette), this);
    // A fixed column for the symbol makes the names of stacked rows start at the same place.
    glyph->setFixedWidth(18);
    row->addWidget(glyph);
    // The name alone has a stretch, so it takes the spare width and is the part that gives way in
    // a narrow row. Cutting it in the middle keeps its beginning and end readable.
    row->addWidget(new ElidedLabel(name, PanelType::row(), Tint::primary(palette), Qt::ElideMiddle, this), 1);

    QLabel *dot = dotLabel(6, statusTint, this);
    // The dot shows the status by colour alone, so the words go into its tooltip and accessible
    // name.
    dot->setToolTip(status);
    dot->setAccessibleName(status);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    row->addSpacing(4);

    row->addWidget(amountLabel(Display::bytes(bytes), Tint::primary(palette), this));

    m_button = new RoundButton(button, buttonHelp, Tint::primary(palette), this);
    // Calling an empty std::function throws, so a row without an action must check first. With the
    // row as context, the connection ends when the row is destroyed.
    connect(m_button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    row->addWidget(m_button);
}

// Banner

Banner::Banner(const QString &symbol, const QString &text, const QColor &tint, const QPalette &palette,
               QWidget *parent)
    : QWidget(parent), m_tint(tint)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(symbolLabel(symbol, 13, tint, this));
    row->addWidget(new ElidedLabel(text, PanelType::font(12, QFont::Normal), Tint::primary(palette), Qt::ElideRight,
                                   this),
                   1);
    row->addWidget(symbolLabel(QStringLiteral("chevron.right"), 10, Tint::tertiary(palette), this));
    // The text label inside may be cut, so the banner carries the whole text as its own accessible
    // name.
    setAccessibleName(text);
}

void Banner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Tint::faded(m_tint, 0.12));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// AppGlyph

AppGlyph::AppGlyph(const QIcon &icon, const QString &symbol, const QColor &tint, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_symbol(symbol), m_tint(tint)
{
}

void AppGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // A real icon takes precedence and fills the largest centred square; the symbol is the
    // fallback and keeps its fixed size of 11.
    if (!m_icon.isNull()) {
        const int side = std::min(width(), height());
        m_icon.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side));
        return;
    }
    drawSymbol(painter, m_symbol, QRectF(rect()), 11, m_tint);
}

// ChipLabel

QColor ChipLabel::glyphColor(const QColor &tint, const QPalette &palette)
{
    // A chip whose text has the ordinary primary colour gets a quieter glyph; with another tint,
    // glyph and text share the colour.
    return tint == Tint::primary(palette) ? Tint::secondary(palette) : tint;
}

ChipLabel::ChipLabel(const QIcon &icon, const QString &symbol, const QString &text, const QColor &tint,
                     const QPalette &palette, QWidget *parent)
    : QWidget(parent), m_text(text), m_primary(Tint::primary(palette))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(7, 4, 7, 4);
    row->setSpacing(5);
    auto *glyph = new AppGlyph(icon, symbol, glyphColor(tint, palette), this);
    glyph->setFixedSize(13, 13);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
    QLabel *label = textLabel(text, PanelType::font(11, QFont::Medium), tint, this);
    // Neither the text nor the chip may be squeezed or stretched by a layout, because the label
    // has no way to elide its text.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(label, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

// Reached from the chip's own enter and leave events, and from PlainButton when the chip is its
// content: there the chip is transparent to the mouse and gets no such events itself.
void ChipLabel::setHover(bool hover)
{
    m_hover = hover;
    update();
}

void ChipLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Tint::faded(m_primary, m_hover ? 0.12 : 0.06));
    // Half the height as corner radius turns the ends into half circles at whatever height the
    // chip has.
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}

void ChipLabel::enterEvent(QEnterEvent *)
{
    setHover(true);
}

void ChipLabel::leaveEvent(QEvent *)
{
    setHover(false);
}

// IconButton

IconButton::IconButton(const QString &symbol, const QString &help, std::function<void()> action,
                       const QPalette &palette, QWidget *parent)
    : HoverButton(symbol, help, parent), m_primary(Tint::primary(palette)), m_secondary(Tint::secondary(palette))
{
    setFixedSize(28, 26);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The background shows up on hover or focus alone; at rest just the symbol can be seen.
    painter.setBrush(m_hover || hasFocus() ? Tint::faded(m_primary, 0.09) : QColor(Qt::transparent));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    drawSymbol(painter, m_symbol, QRectF(rect()), 13, m_secondary);
}

// PlainButton

PlainButton::PlainButton(QWidget *content, const QString &help, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_content(content)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Lets the mouse through to the button, so that a press on the content counts as a press on
    // the button.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(help);
    // The content's own name describes it better than the help text, which is used when the
    // content has none.
    setAccessibleName(content->accessibleName().isEmpty() ? help : content->accessibleName());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // With the content's size policy here and its size hints below, a layout treats the button as
    // it would the bare content.
    setSizePolicy(content->sizePolicy());
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QSize PlainButton::sizeHint() const
{
    return m_content->sizeHint();
}

QSize PlainButton::minimumSizeHint() const
{
    return m_content->minimumSizeHint();
}

void PlainButton::paintEvent(QPaintEvent *)
{
    // The content is a child widget and paints itself, so the button adds nothing but a focus
    // frame. The frame is moved in by 1 to keep its 1.5 wide stroke inside the widget.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

void PlainButton::enterEvent(QEnterEvent *)
{
    // The cast gives null for content that is not a chip, and such content shows no hover.
    if (auto *chip = qobject_cast<ChipLabel *>(m_content))
        chip->setHover(true);
}

void PlainButton::leaveEvent(QEvent *)
{
    if (auto *chip = qobject_cast<ChipLabel *>(m_content))
        chip->setHover(false);
}

} // namespace korvane::panel
