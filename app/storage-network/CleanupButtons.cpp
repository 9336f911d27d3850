/*
 * Makes push buttons in three looks: each factory sends a new button through named() for its
 * accessible name and hand cursor, then styles it, and returns it without a parent for the caller
 * to place.
 */
#include "app/storage-network/CleanupButtons.h"

#include "kit/ActionButtonStyle.h"

#include <QPushButton>

namespace korvane::CleanupButtons {

namespace {

QPushButton *named(QPushButton *button)
{
    button->setAccessibleName(button->text());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

QPushButton *primary(const QString &text)
{
    auto *button = named(new QPushButton(text));
    primaryButton(button);
    return button;
}

QPushButton *secondary(const QString &text)
{
    auto *button = named(new QPushButton(text));
    secondaryButton(button);
    return button;
}

QPushButton *destructive(const QString &text)
{
    auto *button = named(new QPushButton(text));
    destructiveButton(button);
    return button;
}

} // namespace korvane::CleanupButtons
