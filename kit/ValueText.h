#pragma once

#include "kit/KitLabel.h"

#include <optional>

namespace korvane {

// A figure at the end of a row: one line, digits of equal width, the
// secondary colour unless given one. With a width it sits right-aligned in a
// column exactly that wide, so the figures of several rows line up.
class ValueText : public KitLabel {
    Q_OBJECT

public:
    explicit ValueText(const QString &text, std::optional<ThemeColor> color = std::nullopt,
                       std::optional<int> width = std::nullopt, QWidget *parent = nullptr);
};

} // namespace korvane
