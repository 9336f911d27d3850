#pragma once

#include <QLatin1StringView>

namespace korvane {

// The detector of the "editor" pack. Its constants are shared with the busy
// tracker, which picks the stuck-window findings out by their detector id.
class EditorDetector {
public:
    // Detector id of every finding about one stuck editor window.
    static constexpr QLatin1StringView busyWindowID{"editor.busy-window"};
};

} // namespace korvane
