#pragma once

#include "kit/TextBaseline.h"
#include "kit/ThemeColor.h"

#include <QLabel>

#include <optional>

namespace korvane {

// The kit's text: plain text (never interpreted as markup, since much of what
// the pages show comes from outside), in a kit font and a theme colour that
// follows the palette. It either wraps, growing in height at narrower widths,
// or keeps to one line and is cut at its end with an ellipsis. Its natural
// width is the width of its text on one line.
class KitLabel : public QLabel, public TextBaseline {
    Q_OBJECT

public:
    enum class Lines { wrap, one };

    KitLabel(const QString &text, const QFont &font, ThemeColor color, Lines lines = Lines::wrap,
             QWidget *parent = nullptr);

    void setColor(const ThemeColor &color);
    const ThemeColor &color() const { return m_color; }
    Lines lines() const { return m_lines; }

    // The text's width on one line (plus the label's margins).
    int naturalWidth() const;
    // The text as drawn at the current width: elided for one-line labels.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    int firstBaseline() const override;
    int lastBaselineFromBottom() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColor();
    int oneLineHeight() const;

    ThemeColor m_color;
    Lines m_lines;
    // Layouts ask for the natural width many times per pass; shaping the
    // text is the costly part, so its width is kept until text or font change.
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable int m_measuredWidth = -1;
    // The font's line height, ascent and descent, kept until the font changes.
    struct LineMetrics {
        int height = 0;
        int ascent = 0;
        int descent = 0;
    };
    const LineMetrics &lineMetrics() const;
    mutable std::optional<LineMetrics> m_lineMetrics;
};

} // namespace korvane
