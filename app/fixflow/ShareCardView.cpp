/*
 * Lays out a receipt as a fixed-size card and renders it to an image without showing it. The
 * static text functions supply the lines, the constructor places them, and paintEvent fills the
 * gradient behind them. picture runs the whole path: build the card, settle its layout, render it
 * at twice its size.
 */
#include "app/fixflow/ShareCardView.h"

#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/ViewParts.h"
#include "kit/SymbolImage.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

#include <QLinearGradient>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace korvane {

namespace {
const QString arrow = QStringLiteral(" \u2192 ");

// Sets pixels rather than points, so the text keeps its proportion to the fixed card whatever the
// screen's resolution. Fractions are cut off: 22.9 becomes 22.
QFont sized(qreal points, QFont::Weight weight)
{
    QFont font = Typo::body();
    font.setPixelSize(int(points));
    font.setWeight(weight);
    return font;
}

// Labels are held to one line; opacity goes into the colour's alpha, letting the gradient show
// through the less important ones.
KitLabel *white(const QString &text, const QFont &font, qreal opacity = 1)
{
    QColor color(Qt::white);
    color.setAlphaF(float(opacity));
    return ViewParts::text(text, font, color, KitLabel::Lines::one);
}
} // namespace

ShareCardView::ShareCardView(const Receipt &receipt, uint64_t physical, const QString &site, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(width, height);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);

    auto *mark = new SymbolImage(QStringLiteral("waveform.path.ecg"), 22, QColor(Qt::white), QSize(26, 26));
    column->addWidget(ViewParts::hstack({mark, white(QStringLiteral("Korvane"), sized(22, QFont::DemiBold)), nullptr,
                                         white(machine(physical), sized(16, QFont::Normal), 0.8)},
                                        VerticalAlignment::center, 8));
    column->addWidget(white(freed(receipt), sized(44, QFont::Bold)));
    if (const auto line = swap(receipt))
        column->addWidget(white(*line, sized(20, QFont::Medium)));
    column->addWidget(white(pressure(receipt), sized(16, QFont::Normal), 0.85));
    // Takes up the spare height, so the footer stays at the bottom whether or not there is a swap
    // line.
    column->addStretch(1);
    column->addWidget(ViewParts::hstack({white(QStringLiteral("Measured on this computer"), sized(12, QFont::Normal), 0.8),
                                         nullptr, white(address(site), sized(12, QFont::DemiBold))},
                                        VerticalAlignment::center, 8));
}

QString ShareCardView::machine(uint64_t physical)
{
    return Display::bytes(physical) + QStringLiteral(" computer");
}

QString ShareCardView::freed(const Receipt &receipt)
{
    return QStringLiteral("Freed ") + Display::bytes(receipt.freedBytes);
}

std::optional<QString> ShareCardView::swap(const Receipt &receipt)
{
    // Only when both readings exist and some swap was in use.
    if (!receipt.before.swap || !receipt.after.swap)
        return std::nullopt;
    // ReceiptCard::swap has the last word: it is also absent when no swap was in use before or
    // after, and then no bare prefix is shown.
    const std::optional<QString> moved = ReceiptCard::swap(receipt);
    return moved ? std::optional(QStringLiteral("Swap ") + *moved) : std::nullopt;
}

QString ShareCardView::pressure(const Receipt &receipt)
{
    return QStringLiteral("Memory pressure: ") + receipt.before.pressure.title() + arrow
           + receipt.after.pressure.title();
}

// Keeps host and path only; scheme, port, query and fragment are dropped. Text without a scheme
// parses as a path with an empty host.
QString ShareCardView::address(const QString &site)
{
    const QUrl url(site);
    return url.host() + url.path();
}

QImage ShareCardView::picture(const Receipt &receipt, uint64_t physical, const QString &site)
{
    ShareCardView card(receipt, physical, site);
    // The card is never shown, so styling and layout are run by hand to give the labels their
    // final places before rendering.
    card.ensurePolished();
    card.layout()->activate();
    QImage image(QSize(width, height) * scale, QImage::Format_ARGB32_Premultiplied);
    // An image whose memory cannot be allocated is null; callers get a null picture back.
    if (image.isNull())
        return {};
    // Must be set before rendering. It lets the 600 by 330 card fill all 1200 by 660 pixels; at a
    // ratio of 1 it would cover only the top left quarter.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    card.QWidget::render(&image);
    return image;
}

// Runs before the child labels paint, so they land on top of the diagonal gradient.
void ShareCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.03f, 0.42f, 0.45f));
    gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.16f, 0.26f));
    painter.fillRect(rect(), gradient);
}

} // namespace korvane
