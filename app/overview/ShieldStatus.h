#pragma once

#include "kit/ThemeColor.h"
#include "core/alerts/MemoryForecast.h"
#include "core/diagnosis/FixModel.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QPushButton;

namespace korvane {

class KitLabel;
class SymbolImage;
class Switch;

// "Out-of-memory protection": whether freeze warnings are on, the forecast when a
// freeze threatens, one button to free memory or turn warnings on, the
// low-disk line, and the switch for rescuing automatically.
class ShieldStatus : public QWidget {
    Q_OBJECT

public:
    static constexpr int iconWidth = 36;

    struct State {
        std::optional<MemoryForecast> forecast;
        QList<Finding> findings;
        bool shieldWarnings = true;
        bool warningsAllowed = false;
        bool shieldRescue = true;
        std::optional<uint64_t> freeDisk;
    };
    struct Actions {
        // Opens the main window on Your Computer and shows the rescue sheet.
        std::function<void()> showRescue;
        std::function<void()> enableWarnings;
        std::function<void(bool)> setShieldRescue;
        // The hand-off to a disk cleaner for the low-disk line; null when
        // this build has none.
        std::function<QWidget *()> diskHandoff;
    };
    enum class Button { none, freeNow, turnOnWarnings };

    ShieldStatus(const State &state, bool primaryFree, Actions actions, QWidget *parent = nullptr);

    // A reading changes the texts, the button and the switch in place.
    void setState(const State &state, bool primaryFree);

    static MemoryRisk risk(const State &state);
    static bool threatened(const State &state);
    static ThemeColor tint(const State &state);
    static QString symbol(const State &state);
    static bool warningsOn(const State &state);
    static QString statusLine(const State &state);
    // Recoverable bytes; only counted while a freeze threatens.
    static uint64_t recoverable(const State &state);
    static Button button(const State &state);
    static std::optional<QString> lowDiskLine(const State &state);

private:
    Actions m_actions;
    SymbolImage *m_icon;
    KitLabel *m_status;
    KitLabel *m_detail;
    QPushButton *m_free;
    QPushButton *m_turnOn;
    QWidget *m_diskRow;
    KitLabel *m_diskLine;
    QWidget *m_diskHandoff = nullptr;
    QWidget *m_diskTrailing;
    Switch *m_switch;
};

} // namespace korvane
