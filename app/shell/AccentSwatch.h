#pragma once

#include "kit/Appearance.h"

#include <QAbstractButton>

namespace korvane {

// One accent choice: a 20-point disc in the accent's colour, a check on the
// current one and a ring around it.
class AccentSwatch : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int disc = 20;
    static constexpr int padding = 2;
    static constexpr qreal ringWidth = 1.5;
    static constexpr int ringOutset = 1;

    AccentSwatch(Accent accent, bool current, QWidget *parent = nullptr);

    Accent accent() const { return m_accent; }
    bool current() const { return m_current; }
    void setCurrent(bool current);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Accent m_accent;
    bool m_current;
};

} // namespace korvane
