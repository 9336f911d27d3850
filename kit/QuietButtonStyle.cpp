/*
 * Gives push buttons a flat look: coloured text, with a rounded highlight on hover or press that
 * reaches past the label on both sides. apply() sets one of two shared styles on a button, and
 * polish() then installs the style as the button's event filter. The filter tracks the pointer and
 * records hover in a property on the button, which drawControl() reads when painting. Sizing,
 * drawing and clicks all rely on the same horizontal padding, so they must change together.
 */
#include "kit/QuietButtonStyle.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

namespace korvane {

namespace {
// Hover is kept on the button rather than in the style, because one style object serves many
// buttons.
const char *const hoverProperty = "korvaneQuietHover";

// The button's rect without the side padding, at full height. Hover and clicks are both tested
// against it.
QRect hitArea(const QWidget *widget)
{
    return widget->rect().adjusted(QuietButtonStyle::horizontalPadding, 0, -QuietButtonStyle::horizontalPadding, 0);
}
} // namespace

QuietButtonStyle::QuietButtonStyle(bool neutral) : QProxyStyle(), m_neutral(neutral) {}

QuietButtonStyle *QuietButtonStyle::shared(bool neutral)
{
    // Parented to the application so they go with it; the widgets using
    // them never own a style.
    static QuietButtonStyle *accentStyle = nullptr;
    static QuietButtonStyle *neutralStyle = nullptr;
    // A reference, so that the new style is stored in the static it was chosen from and found
    // there by the next call.
    QuietButtonStyle *&style = neutral ? neutralStyle : accentStyle;
    if (!style) {
        style = new QuietButtonStyle(neutral);
        style->setParent(qApp);
    }
    return style;
}

void QuietButtonStyle::apply(QPushButton *button, bool neutral)
{
    button->setStyle(shared(neutral));
    button->setFlat(true);
    button->setAttribute(Qt::WA_Hover, true);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The style measures the button differently, so layouts must ask for its size again.
    button->updateGeometry();
}

void quietButton(QPushButton *button)
{
    QuietButtonStyle::apply(button, false);
}

void dismissButton(QPushButton *button)
{
    QuietButtonStyle::apply(button, true);
}

// Built once, on first use. Measuring and drawing both take it from here; with different fonts,
// the reserved width would no longer fit the text.
const QFont &QuietButtonStyle::font()
{
    static const QFont font = [] {
        QFont f = Typo::detail();
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

QColor QuietButtonStyle::foreground(bool neutral, bool enabled, const QPalette &palette)
{
    if (!enabled)
        return Theme::tertiary().resolve(palette);
    return (neutral ? Theme::secondary() : Theme::accent()).resolve(palette);
}

// Disabled wins over pressed, and pressed over hover.
qreal QuietButtonStyle::highlightOpacity(bool pressed, bool hover, bool enabled)
{
    if (!enabled)
        return 0;
    if (pressed)
        return pressedOpacity;
    return hover ? hoverOpacity : 0;
}

bool QuietButtonStyle::hovered(const QPushButton *button)
{
    return button->property(hoverProperty).toBool();
}

void QuietButtonStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                   const QWidget *widget) const
{
    // The cast gives null for a missing option or one of another type; these, like other elements,
    // are left to the base style.
    const auto *buttonOption = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (element != CE_PushButton || !buttonOption) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const bool enabled = option->state & State_Enabled;
    // A checked button counts as pressed and keeps the stronger highlight.
    const bool pressed = option->state & (State_Sunken | State_On);
    // Read from the property rather than from the option's state, which would also count the
    // padding beside the label as hovered.
    const bool hover = widget && widget->property(hoverProperty).toBool();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal opacity = highlightOpacity(pressed, hover, enabled);
    if (opacity > 0) {
        QColor highlight = Theme::primary().resolve(option->palette);
        // Multiplies the two: a primary colour with alpha 0.8 at an opacity of 0.1 is drawn at
        // 0.08.
        highlight.setAlphaF(float(highlight.alphaF() * opacity));
        painter->setPen(Qt::NoPen);
        painter->setBrush(highlight);
        painter->drawRoundedRect(QRectF(option->rect), 6, 6);
    }
    if (option->state & State_HasFocus)
        drawFocusRing(painter, QRectF(option->rect), 6, option->palette);
    // The highlight and the focus ring fill the whole rect, while the text starts one padding in
    // from its edges.
    const QRect label = option->rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    painter->setFont(font());
    painter->setPen(foreground(m_neutral, enabled, option->palette));
    const QString text = QFontMetrics(font()).elidedText(buttonOption->text, Qt::ElideRight, label.width());
    // Shows an ampersand in the text as an underline below the next letter instead of drawing it.
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text);
    painter->restore();
}

// Works out the size from the text in this style's font. The contents size passed in is set aside,
// as it doesn't come from that font.
QSize QuietButtonStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                         const QWidget *widget) const
{
    const auto *buttonOption = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (type != CT_PushButton || !buttonOption)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetrics metrics(font());
    QString text = buttonOption->text;
    // The mnemonic mark takes no room when drawn, so "&Close" is measured as "Close".
    text.remove(QLatin1Char('&'));
    // The extra pixel leaves the text a little slack, so that rounding doesn't make drawControl()
    // elide it at its natural size.
    return {metrics.horizontalAdvance(text) + 1 + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

QRect QuietButtonStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    switch (element) {
    case SE_PushButtonBevel:
        // Inset like hitArea(), whereas contents and focus rect below take the full rect.
        return option->rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    case SE_PushButtonContents:
    case SE_PushButtonFocusRect:
        return option->rect;
    default:
        return QProxyStyle::subElementRect(element, option, widget);
    }
}

int QuietButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
    case PM_ButtonMargin:
    case PM_DefaultFrameWidth:
        // No shift keeps the label still while pressed; no margin or frame leaves the paddings as
        // the only space around it.
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void QuietButtonStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton *>(widget)) {
        widget->setAttribute(Qt::WA_Hover, true);
        // Installing the same filter again doesn't make it run twice, so a repeated polish is
        // harmless.
        widget->installEventFilter(this);
    }
}

void QuietButtonStyle::unpolish(QWidget *widget)
{
    if (qobject_cast<QPushButton *>(widget)) {
        widget->removeEventFilter(this);
        // An invalid value removes the property, so a button that gets this style again doesn't
        // start out highlighted.
        widget->setProperty(hoverProperty, QVariant());
    }
    QProxyStyle::unpolish(widget);
}

bool QuietButtonStyle::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    // Acts only on push buttons that currently use this very style object, since accent and
    // neutral buttons have different ones.
    if (!button || button->style() != this)
        return QProxyStyle::eventFilter(watched, event);
    auto setHover = [button](bool hover) {
        // Move events come with every step of the pointer; only a real change is stored and
        // repainted.
        if (button->property(hoverProperty).toBool() != hover) {
            button->setProperty(hoverProperty, hover);
            button->update();
        }
    };
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Tested on moves as well as on entering, because the pointer can cross between the
        // padding and the label without leaving the button.
        setHover(hitArea(button).contains(static_cast<QHoverEvent *>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        setHover(false);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Only the label's area takes clicks; the highlight's overhang doesn't.
        if (!hitArea(button).contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
            // Returning true keeps the press from the button, and ignoring the event lets it go on
            // to the parent widget.
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QProxyStyle::eventFilter(watched, event);
}

} // namespace korvane
