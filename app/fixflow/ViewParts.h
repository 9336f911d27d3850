#pragma once

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/ListItem.h"
#include "kit/ThemeColor.h"
#include "core/diagnosis/FixModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLayout;
class QPushButton;

// Small building blocks shared by the fix-flow and Your Computer views.
namespace korvane::ViewParts {

// The symbol that stands for a finding's group.
QString packSymbol(Pack pack);

// A plain widget stacking the given widgets top to bottom, leading-aligned,
// `spacing` apart; null entries are skipped (a view with nothing to show).
QWidget *vstack(const QList<QWidget *> &children, int spacing, QWidget *parent = nullptr);
// The children side by side; a null child stands for a flexible space with
// a minimum length of `spacerMinimum`.
QWidget *hstack(const QList<QWidget *> &children, VerticalAlignment alignment, int spacing,
                int spacerMinimum = 0, QWidget *parent = nullptr);
// The same, but the child at `flexible` takes the width left over and wraps.
QWidget *hstackFlexible(const QList<QWidget *> &children, int flexible, VerticalAlignment alignment,
                        int spacing, QWidget *parent = nullptr);
// Space above a widget.
QWidget *topPadded(QWidget *child, int top);

KitLabel *text(const QString &text, const QFont &font, ThemeColor color = ThemeColor::Token::primary,
               KitLabel::Lines lines = KitLabel::Lines::wrap);
// One line, shortened in the middle when short of room (long project names
// keep both ends).
KitLabel *middleText(const QString &text, const QFont &font, ThemeColor color = ThemeColor::Token::primary);

// A push button with an accessible name and an action.
QPushButton *button(const QString &title, std::function<void()> action, QWidget *parent = nullptr);
// A widget exactly `width` wide holding `child` at its trailing edge.
QWidget *trailingFrame(QWidget *child, int width);

// The texts of the labels shown in a widget tree (hidden ones left out), in
// creation order; what tests read.
QStringList texts(const QWidget *root);
// The titles of the push buttons shown in a widget tree.
QStringList buttonTitles(const QWidget *root);
// The push button shown with this title, or null.
QPushButton *findButton(const QWidget *root, const QString &title);

// One row of a divided list: the kit's list item.
using DividedRow = ListItem;

} // namespace korvane::ViewParts

namespace korvane::ViewParts {
// Puts `next` in place of `current` in a view's column: the old content
// leaves the tree at once and is deleted once the event that asked for the
// change is over (it may be the sender).
void replaceContent(QLayout *column, QWidget *&current, QWidget *next, const QWidget *owner);
// A plain-style button around other views: the whole of them takes the click.
QAbstractButton *plainButton(QWidget *content);
// A date as an abbreviated date with a shortened time, in local time
// ("Dec 16, 2026, 4:08 PM" in English).
QString abbreviatedDateTime(const QDateTime &date);
} // namespace korvane::ViewParts
