#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

// A horizontal bar showing a fraction: a capsule track on the neutral fill
// and a capsule fill from the leading edge. Any reading above zero shows at
// least a full round end. Hidden from assistive technologies.
class Meter : public QWidget {
    Q_OBJECT

public:
    Meter(double fraction, std::optional<ThemeColor> color, int height, QWidget *parent = nullptr);

    void setFraction(double fraction);
    void setColor(std::optional<ThemeColor> color);
    double fraction() const { return m_fraction; }

    // Width of the fill on a track `width` wide and `height` high.
    static qreal fillWidth(double fraction, qreal width, qreal height);

    QSize sizeHint() const override { return {100, m_height}; }
    QSize minimumSizeHint() const override { return {m_height, m_height}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fraction;
    std::optional<ThemeColor> m_color;
    int m_height;
};

} // namespace korvane
