#pragma once

#include "kit/ThemeColor.h"

#include <QWidget>

#include <optional>

namespace korvane {

class KitLabel;
class SymbolImage;

// The frame of the application's modal sheets: icon and title, the body,
// then the row of buttons, inset by 24 in a sheet of fixed width. Buttons,
// shortcuts and dismissal belong to the page that presents it.
class SheetScaffold : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 24;

    SheetScaffold(const std::optional<QString> &icon, const std::optional<ThemeColor> &iconColor,
                  const QString &title, int width, QWidget *content, QWidget *footer,
                  QWidget *parent = nullptr);

    // Null without an icon.
    SymbolImage *iconImage() const { return m_icon; }
    KitLabel *titleLabel() const { return m_title; }

private:
    SymbolImage *m_icon = nullptr;
    KitLabel *m_title;
};

} // namespace korvane
