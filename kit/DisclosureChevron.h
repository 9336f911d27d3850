#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace korvane {

// The chevron that expands and collapses a row's details: points right when
// collapsed, down when expanded. The page owns the flag: `setExpanded` shows
// it (without animation), a click flips it with a short spring-like turn and
// reports the new value.
class DisclosureChevron : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int boxWidth = 20;
    static constexpr int boxHeight = 24;
    static constexpr qreal symbolSize = 10;
    static constexpr int turnMs = 200;

    DisclosureChevron(bool expanded, const QString &label, QWidget *parent = nullptr);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The chevron's turn now, in degrees clockwise.
    qreal angle() const { return m_angle; }

    static qreal angleFor(bool expanded) { return expanded ? 90.0 : 0.0; }
    static QString accessibilityValue(bool expanded);

    QSize sizeHint() const override { return {boxWidth, boxHeight}; }

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void apply(bool expanded, bool animated);

    bool m_expanded;
    qreal m_angle;
    QVariantAnimation m_turn;
};

} // namespace korvane
