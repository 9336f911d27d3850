#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

namespace korvane {

// A symbol drawn in one theme colour, centred in a box. Decorative: hidden
// from assistive technologies. Its font is the font of the text it stands
// beside, so it lines up with that text's first line.
class SymbolImage : public QWidget {
    Q_OBJECT

public:
    SymbolImage(const QString &symbol, int pixelSize, ThemeColor color, QSize box,
                QWidget *parent = nullptr);

    const QString &symbol() const { return m_symbol; }
    const ThemeColor &color() const { return m_color; }
    int pixelSize() const { return m_pixelSize; }
    void setSymbol(const QString &symbol);
    void setColor(const ThemeColor &color);

    QSize sizeHint() const override { return m_box; }
    QSize minimumSizeHint() const override { return m_box; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_pixelSize;
    ThemeColor m_color;
    QSize m_box;
};

} // namespace korvane
