#pragma once

#include <QWidget>

namespace korvane {

// A thin horizontal separator line, as wide as it is given, in the theme's
// line colour.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace korvane
