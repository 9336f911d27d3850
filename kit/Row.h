#pragma once

#include "kit/HStack.h"
#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

class RowIcon;
class TextColumn;

// The general row: optional icon, title over an optional explanation, and
// controls or a figure at the trailing end; at least 28 high.
class Row : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumHeight = 28;

    Row(const std::optional<QString> &icon, const std::optional<ThemeColor> &iconColor, const QString &title,
        const QString &detail = {}, VerticalAlignment alignment = VerticalAlignment::center,
        QWidget *trailing = nullptr, QWidget *parent = nullptr);

    // Null without an icon.
    RowIcon *rowIcon() const { return m_icon; }
    TextColumn *textColumn() const { return m_text; }
    QWidget *trailing() const { return m_trailing; }

private:
    RowIcon *m_icon = nullptr;
    TextColumn *m_text;
    QWidget *m_trailing;
};

} // namespace korvane
