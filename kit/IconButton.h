#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace korvane {

// A small symbol-only button for secondary actions (close, dismiss, more
// information): a 12-point symbol in the secondary colour in a 24-by-24 box,
// all of which takes clicks, with a soft highlight under the pointer.
class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int box = 24;
    static constexpr qreal symbolSize = 12;
    static constexpr qreal hoverOpacity = 0.08;

    IconButton(const QString &symbol, const QString &label, const std::optional<QString> &help = std::nullopt,
               std::function<void()> action = {}, QWidget *parent = nullptr);

    bool hovered() const { return m_hover; }
    const QString &symbol() const { return m_symbol; }

    static QString toolTipText(const QString &label, const std::optional<QString> &help);

    QSize sizeHint() const override { return {box, box}; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QString m_symbol;
    bool m_hover = false;
};

} // namespace korvane
