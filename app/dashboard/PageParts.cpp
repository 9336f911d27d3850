/*
 * Makes small widgets that are returned without a parent, so the caller has to place them in a
 * layout or delete them.
 */
#include "app/dashboard/PageParts.h"

#include "kit/QuietButtonStyle.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::PageParts {

QWidget *column(int spacing, const QList<QWidget *> &children)
{
    auto *widget = new QWidget;
    auto *stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    // The layout makes each child a child of the new widget, which then deletes it along with
    // itself.
    for (QWidget *child : children)
        stack->addWidget(child);
    return widget;
}

QPushButton *quiet(const QString &text, const QString &name)
{
    auto *button = new QPushButton(text);
    quietButton(button);
    button->setObjectName(name);
    return button;
}

} // namespace korvane::PageParts
