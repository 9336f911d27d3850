#pragma once

#include <QAbstractButton>

namespace korvane {

// A switch-style toggle at the small control size, with no visible label of
// its own. Space toggles it from the keyboard.
class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace korvane
