#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

// A tinted, borderless area that sets a few lines apart: the content inset
// by 12 on a rounded fill, the tint at 10 % or the neutral fill.
class Well : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 12;
    static constexpr qreal cornerRadius = 8;
    static constexpr qreal tintOpacity = 0.1;

    explicit Well(QWidget *content, std::optional<ThemeColor> tint = std::nullopt, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    // A well that stays while its state changes takes the new tint in place.
    void setTint(const std::optional<ThemeColor> &tint);
    // The fill for a tint (or none) under a palette.
    static QColor background(const std::optional<ThemeColor> &tint, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
    std::optional<ThemeColor> m_tint;
};

} // namespace korvane
