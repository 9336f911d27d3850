#pragma once

#include <QPalette>
#include <QProxyStyle>

class QPushButton;

namespace korvane {

// A look for text buttons that read as coloured text: the label in the
// detail font at medium weight, in the accent tint (or the secondary colour
// when neutral, tertiary when disabled), with a soft rounded highlight under
// the pointer and while pressed that reaches 8 beyond the label on either
// side. Only the label's area (plus 4 above and below) takes clicks and
// hover. The button's widget includes the highlight's overhang: Qt clips a
// widget to its own rectangle, so an overhang outside it would be cut off at
// the end of a header or row; pages that need the label flush with text
// above it place the button 8 further left (see `overhang`).
class QuietButtonStyle : public QProxyStyle {
    Q_OBJECT

public:
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 4;
    static constexpr qreal pressedOpacity = 0.12;
    static constexpr qreal hoverOpacity = 0.07;

    // The shared instances.
    static QuietButtonStyle *shared(bool neutral);
    static void apply(QPushButton *button, bool neutral);

    bool neutral() const { return m_neutral; }

    static QColor foreground(bool neutral, bool enabled, const QPalette &palette);
    // 0 when no highlight is drawn.
    static qreal highlightOpacity(bool pressed, bool hover, bool enabled);
    static const QFont &font();
    // Whether the button's pointer-hover flag is set (over its hit area).
    static bool hovered(const QPushButton *button);

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override;
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit QuietButtonStyle(bool neutral);
    bool m_neutral;
};

// The quiet look in the accent tint, for unobtrusive buttons and links.
void quietButton(QPushButton *button);
// The quiet look in the neutral colour, for a sheet's close button.
void dismissButton(QPushButton *button);

} // namespace korvane
