#pragma once

#include "TavrelCore/editor/EditorWindowsDetector.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace korvane {

// The editors' open project windows with the memory each holds, and "Free"
// for the ones nobody is using: it restarts that window's extensions only.
class EditorWindowsCard {
public:
    static constexpr qsizetype windowsShown = 8;

    // Null without a window. `action` is the width of the trailing column.
    static QWidget *make(const QList<EditorWindow> &windows, bool fixing, int action,
                         std::function<void(const Finding &)> review, QWidget *parent = nullptr);

    static QString detail(const EditorWindow &window);
    static QString freeHelp(const EditorWindow &window);
};

} // namespace korvane
