/*
 * Shows the model's current toast as a rounded card near the bottom of its parent, and hides when
 * there is none. The constructor connects to no model signal, so refresh() has to be called when
 * the toast changes and place() when the parent's size does.
 */
#include "app/shell/MessageBanner.h"

#include "kit/IconButton.h"
#include "kit/KitLabel.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace korvane {

MessageBanner::MessageBanner(AppModel &model, QWidget *parent)
    : QWidget(parent),
      m_model(model)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    layout->addWidget(new SymbolImage(QStringLiteral("info.circle"), Typo::symbolPixels(Typo::calloutSize),
                                      Theme::accent(), QSize(18, 18)),
                      0, Qt::AlignTop);
    m_text = new KitLabel(QString(), Typo::detail(), Theme::primary());
    layout->addWidget(m_text, 1);
    // Only clears the toast in the model; the banner itself hides at the next refresh().
    auto *dismiss = new IconButton(QStringLiteral("xmark"), QStringLiteral("Dismiss message"), std::nullopt,
                                   [this] { m_model.toasts().dismissToast(); });
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    // Lets whatever lies behind show through at the corners outside the rounded card.
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

QString MessageBanner::text() const
{
    // The label keeps its last text after hiding, so visibility decides whether there is a
    // message.
    return isVisible() ? m_text->text() : QString();
}

void MessageBanner::refresh()
{
    const std::optional<QString> &toast = m_model.toasts().toast();
    if (!toast) {
        hide();
        return;
    }
    m_text->setText(*toast);
    // Comes after the new text, because the height depends on it. Raising then puts the banner
    // above its siblings.
    place();
    show();
    raise();
}

void MessageBanner::place()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // In a host 1000 wide, with a maximum of 600 and a margin of 20, the width is min(600, 960) =
    // 600 and the left edge is at (1000 - 600) / 2 = 200. The height is worked out from this
    // width, since wrapping depends on it.
    const int width = std::min(maximumWidth, host->width() - 2 * margin);
    const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - margin - height, width, height);
}

QColor MessageBanner::fill(const QPalette &palette)
{
    const QColor card = Theme::resolve(ThemeColor::Token::card, palette);
    const QColor canvas = Theme::resolve(ThemeColor::Token::canvas, palette);
    const qreal a = card.alphaF();
    // Blends the card over the canvas by the card's alpha: a channel of 1.0 at alpha 0.8 over 0.5
    // gives 0.8 + 0.1 = 0.9. The result gets the banner's own opacity, whatever alpha the card
    // had.
    QColor result = QColor::fromRgbF(float(card.redF() * a + canvas.redF() * (1 - a)),
                                     float(card.greenF() * a + canvas.greenF() * (1 - a)),
                                     float(card.blueF() * a + canvas.blueF() * (1 - a)));
    result.setAlphaF(float(opacity));
    return result;
}

void MessageBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The 1 wide pen is centred on the path, so the inset of half a pixel keeps the line sharp and
    // inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(shape, fill(palette()));
    painter.setPen(QPen(Theme::resolve(ThemeColor::Token::line, palette()), 1));
    painter.drawPath(shape);
}

} // namespace korvane
