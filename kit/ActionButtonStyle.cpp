/*
 * Draws and measures push buttons in the application's own look, with one style object shared by
 * the buttons it is applied to. A button's role and control size live in dynamic properties on the
 * button itself, which drawControl and sizeFromContents read back each time. The colour, font and
 * padding helpers depend only on their arguments and the theme. Measuring and drawing must use the
 * same font, padding and icon figures, or labels get cut. Other controls fall through to the base
 * style.
 */
#include "kit/ActionButtonStyle.h"

#include "kit/FocusRing.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

#include <algorithm>

namespace korvane {

namespace {

// The label as drawn: "&&" shows one "&", a lone "&" marks the shortcut letter.
QString shownLabel(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the marker and takes the character after it as it is: "&Save" gives "Save" and
        // "A&&B" gives "A&B". An "&" at the very end has nothing to mark and stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}
const char *const roleProperty = "korvaneButtonRole";
const char *const sizeProperty = "korvaneControlSize";

// Scales the colour's own alpha instead of replacing it: 0.5 with a factor of 0.14 gives 0.07.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

const QPushButton *asButton(const QWidget *widget)
{
    return qobject_cast<const QPushButton *>(widget);
}

} // namespace

ActionButtonStyle::ActionButtonStyle() : QProxyStyle() {}

ActionButtonStyle *ActionButtonStyle::shared()
{
    // Parented to the application; the buttons using it never own a style.
    static ActionButtonStyle *style = nullptr;
    // Made on first use, when the application object must already exist to become the parent.
    if (!style) {
        style = new ActionButtonStyle();
        style->setParent(qApp);
    }
    return style;
}

void ActionButtonStyle::apply(QPushButton *button, ButtonRole role)
{
    // Applied again as it is (a view showing its model at each reading):
    // nothing to lay out, repaint or send to the window system.
    if (const QVariant was = button->property(roleProperty);
        was.isValid() && was.toInt() == int(role) && button->style() == shared())
        return;
    // The shared style holds nothing about single buttons, so the role has to be stored on the
    // button for drawing to find it.
    button->setProperty(roleProperty, int(role));
    if (button->style() != shared())
        button->setStyle(shared());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->updateGeometry();
    button->update();
}

ButtonRole ActionButtonStyle::role(const QPushButton *button)
{
    const QVariant value = button->property(roleProperty);
    return value.isValid() ? ButtonRole(value.toInt()) : ButtonRole::secondary;
}

void ActionButtonStyle::setControlSize(QPushButton *button, ControlSize size)
{
    // Kept apart from the role, so it can be set before or after apply. The new size changes font,
    // padding and icon, hence the fresh layout as well as the repaint.
    button->setProperty(sizeProperty, int(size));
    button->updateGeometry();
    button->update();
}

ControlSize ActionButtonStyle::controlSize(const QPushButton *button)
{
    // A button that was never given a size counts as regular, as one without a role counts as
    // secondary.
    const QVariant value = button->property(sizeProperty);
    return value.isValid() ? ControlSize(value.toInt()) : ControlSize::regular;
}

namespace {
bool filled(ButtonRole role)
{
    return role == ButtonRole::primary || role == ButtonRole::destructive;
}

// The filled looks' own colour.
QColor tint(ButtonRole role, const QPalette &palette)
{
    return role == ButtonRole::destructive ? Theme::critical().resolve(palette) : Theme::accent().resolve(palette);
}
} // namespace

QColor ActionButtonStyle::fill(ButtonRole role, bool enabled, bool pressed, const QPalette &palette)
{
    if (filled(role)) {
        // Full strength while enabled. Disabled, it loses its tint for the
        // plain fill: a faded accent still reads as enabled on a dark card.
        if (!enabled)
            return Theme::fill().resolve(palette);
        // darker(115) divides the colour's brightness by 1.15, so a value of 230 drops to 200
        // while pressed.
        const QColor full = tint(role, palette);
        return pressed ? full.darker(115) : full;
    }
    const QColor base = Theme::fill().resolve(palette);
    // A disabled button keeps the plain fill even if its state says pressed.
    return pressed && enabled ? withAlpha(Theme::primary().resolve(palette), 0.14) : base;
}

QColor ActionButtonStyle::border(ButtonRole role, const QPalette &palette)
{
    if (filled(role))
        return Qt::transparent;
    return Theme::line().resolve(palette);
}

QColor ActionButtonStyle::foreground(ButtonRole role, bool enabled, const QPalette &palette)
{
    // Checked before the role, because a disabled primary or destructive button has lost its tint
    // and white text would no longer suit the plain fill.
    if (!enabled)
        return Theme::tertiary().resolve(palette);
    switch (role) {
    case ButtonRole::primary: return Qt::white;
    case ButtonRole::destructive:
        // The dark scheme's lighter red needs dark text to stay readable.
        return Theme::critical().resolve(palette).lightnessF() > 0.62 ? QColor(0x10, 0x14, 0x18) : QColor(Qt::white);
    case ButtonRole::secondary: return Theme::primary().resolve(palette);
    case ButtonRole::caution: return Theme::critical().resolve(palette);
    }
    return Theme::primary().resolve(palette);
}

QFont ActionButtonStyle::font(ControlSize size)
{
    switch (size) {
    case ControlSize::small: return Typo::detail();
    case ControlSize::regular: return Typo::body();
    case ControlSize::large: {
        QFont f = Typo::body();
        f.setWeight(QFont::Medium);
        return f;
    }
    }
    return Typo::body();
}

int ActionButtonStyle::iconSide(ControlSize size)
{
    return size == ControlSize::small ? 12 : 14;
}

QSize ActionButtonStyle::padding(ControlSize size)
{
    switch (size) {
    case ControlSize::small: return {8, 3};
    case ControlSize::regular: return {12, 5};
    case ControlSize::large: return {16, 8};
    }
    return {12, 5};
}

void ActionButtonStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    const auto *buttonOption = qstyleoption_cast<const QStyleOptionButton *>(option);
    const QPushButton *button = asButton(widget);
    // The button itself is needed as well as the option, since role and size are read from its
    // properties.
    if (element != CE_PushButton || !buttonOption || !button) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const ButtonRole kind = role(button);
    const ControlSize size = controlSize(button);
    const bool enabled = option->state & State_Enabled;
    // State_On makes a checked button look the same as one being held down.
    const bool pressed = option->state & (State_Sunken | State_On);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A one-pixel line is centred on its path. Moving the path in by half a pixel keeps the
    // outline on whole pixels inside the rectangle, so it is neither blurred nor clipped.
    const QRectF shape = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // An enabled filled button needs no outline. A disabled one has the plain fill, so it borrows
    // the secondary outline; its own role would give a transparent one.
    painter->setPen(filled(kind) && enabled ? QPen(Qt::NoPen) : QPen(border(filled(kind) ? ButtonRole::secondary : kind, option->palette), 1));
    painter->setBrush(fill(kind, enabled, pressed, option->palette));
    painter->drawRoundedRect(shape, cornerRadius, cornerRadius);
    if (option->state & State_HasFocus)
        drawFocusRing(painter, QRectF(option->rect), cornerRadius, option->palette);
    const QSize pad = padding(size);
    // Only the side padding comes off here. The text is centred over the full height, and the
    // vertical padding counts in sizeFromContents.
    QRect label = option->rect.adjusted(pad.width(), 0, -pad.width(), 0);
    const QFont f = font(size);
    const QFontMetrics metrics(f);
    const QColor ink = foreground(kind, enabled, option->palette);
    if (!buttonOption->icon.isNull()) {
        // The symbol before the label, both centred together, in the label's colour.
        const int side = iconSide(size);
        // The width of symbol, gap and text together, capped at the room there is. For a regular
        // button with text 40 wide that is 14 + iconGap + 42, which leaves 42 for the text after
        // the symbol is taken off.
        const int width = std::min(label.width(), side + iconGap + metrics.horizontalAdvance(shownLabel(buttonOption->text)) + 2);
        const QRect symbol(label.center().x() - width / 2, label.center().y() - side / 2, side, side);
        const QPixmap pixmap = buttonOption->icon.pixmap(QSize(side, side), painter->device()->devicePixelRatioF());
        QPainter tinted;
        // The copy has the icon's size in device pixels and takes over its ratio, so drawing at 0,
        // 0 covers it exactly on a high-density screen too.
        QPixmap inked(pixmap.size());
        inked.setDevicePixelRatio(pixmap.devicePixelRatio());
        inked.fill(Qt::transparent);
        tinted.begin(&inked);
        tinted.drawPixmap(0, 0, pixmap);
        // SourceIn lays down the ink only where the icon is already opaque, keeping its shape and
        // soft edges. This relies on the transparent fill above.
        tinted.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinted.fillRect(inked.rect(), ink);
        // Must end here: the pixmap is about to be drawn, and it is also destroyed before the
        // painter, which was declared first.
        tinted.end();
        painter->drawPixmap(symbol, inked);
        // QRect's right() is the last pixel inside, hence the + 1. setLeft keeps the right edge
        // and so changes the width, which is why setWidth comes second.
        label.setLeft(symbol.right() + 1 + iconGap);
        label.setWidth(width - side - iconGap);
    }
    painter->setFont(f);
    painter->setPen(ink);
    // Cut only what does not fit as shown ("&&" is one character on screen).
    const QString text = metrics.horizontalAdvance(shownLabel(buttonOption->text)) <= label.width()
        ? buttonOption->text
        : metrics.elidedText(buttonOption->text, Qt::ElideRight, label.width());
    painter->drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text);
    painter->restore();
}

QSize ActionButtonStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                          const QWidget *widget) const
{
    const auto *buttonOption = qstyleoption_cast<const QStyleOptionButton *>(option);
    const QPushButton *button = asButton(widget);
    if (type != CT_PushButton || !buttonOption || !button)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    const ControlSize controlSize = ActionButtonStyle::controlSize(button);
    const QFontMetrics metrics(font(controlSize));
    const QString text = shownLabel(buttonOption->text);
    const QSize pad = padding(controlSize);
    const int symbol = buttonOption->icon.isNull() ? 0 : iconSide(controlSize) + iconGap;
    // Mirrors the sums in drawControl, including the 2 spare pixels. A regular button with text 40
    // wide and no icon becomes 40 + 2 + 24 = 66 wide; drawing takes the 24 off again and the text
    // fits uncut.
    return {metrics.horizontalAdvance(text) + 2 + symbol + 2 * pad.width(), metrics.height() + 2 * pad.height()};
}

int ActionButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // Padding is worked out in this class and a press shows by colour alone, so the base style's
    // margins, frame and label shift are turned off.
    switch (metric) {
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
    case PM_ButtonMargin:
    case PM_DefaultFrameWidth:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

// Calling another of these functions on the same button later replaces its role; the control size
// stays as it was.
void primaryButton(QPushButton *button)
{
    ActionButtonStyle::apply(button, ButtonRole::primary);
}

void secondaryButton(QPushButton *button)
{
    ActionButtonStyle::apply(button, ButtonRole::secondary);
}

void cautionButton(QPushButton *button)
{
    ActionButtonStyle::apply(button, ButtonRole::caution);
}

void destructiveButton(QPushButton *button)
{
    ActionButtonStyle::apply(button, ButtonRole::destructive);
}

// Suits a button whose importance changes while it is shown: call it with each new state, and an
// unchanged one costs no repaint.
void actionButton(QPushButton *button, bool primary)
{
    ActionButtonStyle::apply(button, primary ? ButtonRole::primary : ButtonRole::secondary);
}

} // namespace korvane
