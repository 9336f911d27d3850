/*
 * Makes a button only when there is an undo to offer; the private constructor leaves make as the
 * way to get one.
 */
#include "app/fixflow/UndoButton.h"

#include "kit/QuietButtonStyle.h"

namespace korvane {

UndoButton *UndoButton::make(const std::optional<Undo> &offer, std::function<void(const Undo &)> undo,
                             QWidget *parent)
{
    if (!offer)
        return nullptr;
    return new UndoButton(*offer, std::move(undo), parent);
}

UndoButton::UndoButton(const Undo &undo, std::function<void(const Undo &)> action, QWidget *parent)
    : QPushButton(undo.label(), parent)
{
    quietButton(this);
    setToolTip(help);
    setAccessibleName(undo.label());
    setAutoDefault(false);
    // The undo is copied into the handler, so a click acts on the offer the label was made from.
    connect(this, &QPushButton::clicked, this, [undo, action = std::move(action)] {
        if (action)
            action(undo);
    });
}

} // namespace korvane
