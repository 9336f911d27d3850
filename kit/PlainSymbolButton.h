#pragma once

#include "kit/ThemeColor.h"

#include <QAbstractButton>

namespace korvane {

// A plain button that draws only a symbol: no bezel, no background. The
// whole box takes clicks.
class PlainSymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    PlainSymbolButton(const QString &symbol, int pixelSize, ThemeColor color, QSize box,
                      const QString &accessibleName, QWidget *parent = nullptr);
    QSize sizeHint() const override { return m_box; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_pixelSize;
    ThemeColor m_color;
    QSize m_box;
};

} // namespace korvane
