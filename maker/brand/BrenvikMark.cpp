/*
 * Paints the brand mark and builds two small widgets around it. BrenvikGeometry::draw() works in
 * fixed units of a 64 by 64 square, and BrenvikMark::paintEvent() maps that square onto the
 * widget, so the artwork needs no knowledge of its size on screen. The badge and the signature
 * each embed a mark beside labels whose links come from the Brenvik functions.
 */
#include "maker/brand/BrenvikMark.h"

#include "maker/brand/Brenvik.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

// Expects the caller to have set the scale. The shapes are painted back to front, and save() and
// restore() leave the caller's pen, brush and render hints as they were.
void BrenvikGeometry::draw(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A rounded tile in the brand's deep teal, a lighter wave across it and a
    // sun-coloured dot above the wave.
    QLinearGradient tile(0, 0, 64, 64);
    tile.setColorAt(0, QColor(0x1d, 0x5f, 0x7a));
    tile.setColorAt(1, QColor(0x14, 0x8f, 0x86));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);

    QPainterPath wave;
    wave.moveTo(10, 42);
    wave.cubicTo(20, 30, 28, 50, 38, 38);
    wave.cubicTo(44, 31, 50, 34, 54, 38);
    // Without this the tile's gradient brush would also fill the area enclosed by the open curve.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0xe8, 0xf6, 0xf3), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(wave);

    // Drops the wave's 5 unit pen, which would otherwise draw an outline around the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xf4, 0xb9, 0x42));
    painter.drawEllipse(QPointF(40, 20), 7, 7);
    painter.restore();
}

BrenvikMark::BrenvikMark(double size, QWidget *parent)
    : QWidget(parent), m_size(size)
{
    // Rounds up so that a fractional size is not cut off: 20.5 gives a widget of 21 by 21.
    setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
    setAccessibleName(QStringLiteral("Brenvik"));
}

void BrenvikMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Fits the largest centred square. In an area 40 wide and 36 high the side is 36, the shift 2
    // to the right and the scale 36 / 64 = 0.5625. The shift comes before the scale because it is
    // counted in widget units; the other way round it would be scaled as well.
    const double side = std::min(width(), height());
    painter.translate((width() - side) / 2.0, (height() - side) / 2.0);
    painter.scale(side / 64.0, side / 64.0);
    BrenvikGeometry::draw(painter);
}

namespace {
// Both parts are escaped, so an app name containing "<" or "&" appears as written in the rich text
// labels.
QString link(const QUrl &url, const QString &text)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString().toHtmlEscaped(), text.toHtmlEscaped());
}
} // namespace

BrenvikBadge::BrenvikBadge(const QString &appName, const QString &slug, const QString &version, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new BrenvikMark(36, this), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *title = new QLabel(appName + QStringLiteral(" is a Brenvik app"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title);
    auto *about = new QLabel(QStringLiteral("Small, honest apps from Brenvik, made by ") + Brenvik::studio()
                                 + QLatin1Char('.'),
                             this);
    about->setTextFormat(Qt::PlainText);
    about->setWordWrap(true);
    about->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(about);
    // The four links share one label, so they flow and wrap together as a single text.
    auto *links = new QLabel(this);
    links->setTextFormat(Qt::RichText);
    links->setOpenExternalLinks(true);
    links->setWordWrap(true);
    links->setContentsMargins(0, 2, 0, 0);
    // Non-breaking spaces, because rich text collapses a run of ordinary ones into one.
    const QString gap = QStringLiteral("&nbsp;&nbsp;&nbsp;");
    links->setText(link(Brenvik::site(), Brenvik::siteLabel()) + gap
                   + link(Brenvik::appPage(slug), appName + QStringLiteral(" page")) + gap
                   + link(Brenvik::allApps(), QStringLiteral("All apps")) + gap
                   + link(Brenvik::supportMailURL(appName, version), Brenvik::supportEmail()));
    links->setToolTip(QStringLiteral("Email support"));
    column->addWidget(links);
    // The stretch of 1 gives the text column the width left over beside the mark.
    row->addLayout(column, 1);
}

BrenvikSignature::BrenvikSignature(double size, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new BrenvikMark(size, this));
    auto *text = new QLabel(link(Brenvik::site(), Brenvik::tagline()), this);
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(true);
    row->addWidget(text);
    // Set on the whole widget: the mark and the label have no tooltip of their own, so hovering
    // over either shows this one.
    setToolTip(QStringLiteral("Made by Brenvik \u00B7 ") + Brenvik::siteLabel());
}

} // namespace korvane
