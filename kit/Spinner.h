#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace korvane {

// An indeterminate progress spinner at the small control size. It turns only
// while shown.
class Spinner : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 16;

    explicit Spinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    bool spinning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_step = 0;
};

} // namespace korvane
