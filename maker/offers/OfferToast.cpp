/*
 * Builds the card for one offer, with title, close cross, body and two buttons, on a rounded
 * background that paintEvent draws. All three controls end in onClose, with true only for "Don't
 * show again". The card neither hides itself nor touches the offer history; that is left to the
 * callback.
 */
#include "maker/offers/OfferToast.h"

#include "maker/offers/OfferRules.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

namespace {
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // the feed's texts are shown as written
    label->setWordWrap(true);
    return label;
}
} // namespace

OfferToast::OfferToast(const Offer &offer, const QString &appSlug, std::function<void(bool)> onClose, Open open,
                       QWidget *parent)
    : QWidget(parent), m_offer(offer)
{
    // Keeps the corners outside the rounded shape see-through; paintEvent supplies the background.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(cardWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    auto *title = plainLabel(offer.title, this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    // The stretch gives the title the spare width, so a long one wraps beside the cross.
    top->addWidget(title, 1, Qt::AlignTop);
    top->addSpacing(8);
    auto *close = new QToolButton(this);
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("Not now"));
    close->setToolTip(QStringLiteral("Not now"));
    close->setForegroundRole(QPalette::PlaceholderText);
    top->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(top);

    auto *body = plainLabel(offer.body, this);
    body->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(body);

    auto *bottom = new QHBoxLayout;
    auto *cta = new QPushButton(offer.cta, this);
    cta->setDefault(true);
    bottom->addWidget(cta);
    bottom->addStretch(1);
    auto *never = new QPushButton(QStringLiteral("Don't show again"), this);
    never->setFlat(true);
    QFont caption = never->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    never->setFont(caption);
    never->setForegroundRole(QPalette::PlaceholderText);
    bottom->addWidget(never);
    column->addLayout(bottom);

    // onClose is called without a test, so a callable must be passed; `open` may be empty.
    connect(close, &QToolButton::clicked, this, [onClose] { onClose(false); });
    connect(never, &QPushButton::clicked, this, [onClose] { onClose(true); });
    // The link is built and opened first, so the handler uses nothing of the card after onClose.
    // The card is closed even when no link could be built.
    connect(cta, &QPushButton::clicked, this, [this, appSlug, onClose, open] {
        if (const std::optional<QUrl> url = OfferRules::link(m_offer, appSlug); url && open)
            open(*url);
        onClose(false);
    });

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    // 38 of 255 is about 15 percent black.
    shadow->setColor(QColor(0, 0, 0, 38));
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);
}

void OfferToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // A one-pixel line spreads half a pixel to each side of its path; the inset keeps the border
    // whole inside the widget and aligned to the pixels.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    // Colours are read from the palette at each paint, so a changed theme shows at the next
    // repaint.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96);
    painter.fillPath(card, fill);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.08);
    painter.setPen(QPen(border, 1));
    painter.drawPath(card);
}

} // namespace korvane
