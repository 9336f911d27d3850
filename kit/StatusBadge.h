#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

namespace korvane {

// A state in a pill: a 6-across dot in the state's colour and a word or two,
// on one line (cut at its end when short of room), on the neutral fill.
class StatusBadge : public QWidget {
    Q_OBJECT

public:
    static constexpr int dot = 6;
    static constexpr int gap = 6;
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 3;

    StatusBadge(const QString &text, ThemeColor color, QWidget *parent = nullptr);

    void setText(const QString &text);
    void setColor(const ThemeColor &color);
    const QString &text() const { return m_text; }
    const ThemeColor &color() const { return m_color; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static const QFont &font();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    ThemeColor m_color;
};

} // namespace korvane
