#pragma once

#include "kit/SymbolImage.h"

#include <optional>

namespace korvane {

// The small coloured symbol at the start of a row: 15-point symbol in a
// 24-by-24 box, the accent tint unless a colour is given.
class RowIcon : public SymbolImage {
    Q_OBJECT

public:
    static constexpr int box = 24;
    static constexpr qreal symbolSize = 15;

    explicit RowIcon(const QString &symbol, std::optional<ThemeColor> color = std::nullopt,
                     QWidget *parent = nullptr);
};

} // namespace korvane
