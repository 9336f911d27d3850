#pragma once

#include <QWidget>

namespace korvane {

// The bordered container that holds one topic of a page: the content inset
// by `padding`, on a rounded card with a 1-point border drawn inside its
// edge. As wide as the space offered; the content keeps to the leading edge.
class Card : public QWidget {
    Q_OBJECT

public:
    static constexpr int ordinaryPadding = 16;
    static constexpr qreal cornerRadius = 12;

    explicit Card(QWidget *content, int padding = ordinaryPadding, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    int padding() const { return m_padding; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
    int m_padding;
};

} // namespace korvane
