#pragma once

#include <QProxyStyle>

class QPushButton;

namespace korvane {

// How much a button asks for attention.
enum class ButtonRole {
    primary,   // filled with the accent tint, light label: the main call to action
    secondary, // bordered, label in the primary text colour
    caution,   // bordered, label in the critical colour
    destructive, // filled with the critical colour: confirms what cannot be taken back
};

enum class ControlSize { small, regular, large };

// The look of the kit's text buttons: a rounded, bordered button whose
// colours are resolved from the palette at every paint, so a switch between
// light and dark recolours it without rebuilding. The role and the control
// size travel as properties of the button, so the same button can change
// prominence at run time while its label, size, shortcut and action stay.
class ActionButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 6;
    static constexpr int iconGap = 6;

    static ActionButtonStyle *shared();

    static void apply(QPushButton *button, ButtonRole role);
    static ButtonRole role(const QPushButton *button);
    static void setControlSize(QPushButton *button, ControlSize size);
    static ControlSize controlSize(const QPushButton *button);

    // Colours of a role in a state, against a palette.
    static QColor fill(ButtonRole role, bool enabled, bool pressed, const QPalette &palette);
    static QColor border(ButtonRole role, const QPalette &palette);
    static QColor foreground(ButtonRole role, bool enabled, const QPalette &palette);
    static QFont font(ControlSize size);
    // The side of a button's symbol, drawn before its label.
    static int iconSide(ControlSize size);
    // Inner padding around the label, horizontally and vertically.
    static QSize padding(ControlSize size);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;

private:
    ActionButtonStyle();
};

// The kit's button looks.
void primaryButton(QPushButton *button);
void secondaryButton(QPushButton *button);
void cautionButton(QPushButton *button);
void destructiveButton(QPushButton *button);
// A button whose prominence is decided at run time: the primary look when
// `primary`, else the secondary one. Nothing else about the button changes.
void actionButton(QPushButton *button, bool primary);

} // namespace korvane
