#pragma once

#include "core/fixes/Undo.h"

#include <QPushButton>

#include <functional>
#include <optional>

namespace korvane {

// Reopens an app a fix closed, while that is still on offer. Without an
// offer there is no button at all, so it takes no space.
class UndoButton : public QPushButton {
    Q_OBJECT

public:
    static inline const QString help = QStringLiteral("Opens it again. It was closed by this fix.");

    // Null when nothing can be undone.
    static UndoButton *make(const std::optional<Undo> &offer, std::function<void(const Undo &)> undo,
                            QWidget *parent = nullptr);

private:
    UndoButton(const Undo &undo, std::function<void(const Undo &)> action, QWidget *parent);
};

} // namespace korvane
