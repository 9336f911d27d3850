#pragma once

#include <QAbstractButton>

namespace korvane {

// A list line that is one plain button: no bezel, the whole rectangle takes
// clicks, a soft fill under the pointer and the kit's ring while focused. Its
// content is an ordinary layout of labels, which let clicks through. The
// highlight is the pointer's place, so it is the line a click would press.
class WorkloadRowButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr qreal hoverOpacity = 0.05;

    explicit WorkloadRowButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // The pointer rests on the line as it is drawn now, whatever enter and
    // leave events it had.
    bool pointedAt() const;
};

} // namespace korvane
