/*
 * Builds the "Force Quit Shield" strip: an icon, status words, at most one action button, a
 * low-disk row when swap is limited, and the automatic rescue switch. The static functions are
 * rules that depend on nothing but the State passed in, and the constructor turns their answers
 * into widgets once, so a new State needs a new ShieldStatus. risk() feeds threatened(), which
 * decides symbol, wording, amount and button together, so these parts agree. User actions leave
 * through the callbacks in Actions; nothing here changes the State.
 */
#include "Tavrel/yourmac/ShieldStatus.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Switch.h"
#include "Tavrel/kit/SymbolImage.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "TavrelCore/diagnosis/Recovery.h"
#include "TavrelCore/sampling/Display.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

MemoryRisk ShieldStatus::risk(const State &state)
{
    // Without a forecast the risk counts as calm, so the rules built on this need no check of
    // their own.
    return state.forecast ? state.forecast->risk : MemoryRisk::calm;
}

bool ShieldStatus::threatened(const State &state)
{
    // True only when a forecast exists, because risk() answers calm without one. statusLine() and
    // the constructor read state.forecast on the strength of that, so a change here must keep it.
    const MemoryRisk r = risk(state);
    return r == MemoryRisk::warning || r == MemoryRisk::critical;
}

ThemeColor ShieldStatus::tint(const State &state)
{
    const MemoryRisk r = risk(state);
    if (r == MemoryRisk::critical)
        return Theme::critical();
    return r == MemoryRisk::warning ? Theme::warning() : Theme::healthy();
}

QString ShieldStatus::symbol(const State &state)
{
    return threatened(state) ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("checkmark.shield.fill");
}

bool ShieldStatus::warningsOn(const State &state)
{
    // Both flags are needed: with shieldWarnings on but warningsAllowed off, the status reads as
    // off and button() can offer to turn warnings on.
    return state.shieldWarnings && state.warningsAllowed;
}

QString ShieldStatus::statusLine(const State &state)
{
    if (threatened(state))
        return state.forecast->headline;
    return warningsOn(state) ? QStringLiteral("Warnings are on.") : QStringLiteral("Warnings are off.");
}

uint64_t ShieldStatus::recoverable(const State &state)
{
    return threatened(state) ? Recovery::recoverable(Recovery::rescuable(state.findings)) : 0;
}

ShieldStatus::Button ShieldStatus::button(const State &state)
{
    // Freeing memory goes before the warnings button. At critical risk with warnings off, 300 MB
    // to recover gives freeNow, while 0 bytes gives turnOnWarnings.
    if (threatened(state) && recoverable(state) > 0)
        return Button::freeNow;
    return warningsOn(state) ? Button::none : Button::turnOnWarnings;
}

std::optional<QString> ShieldStatus::lowDiskLine(const State &state)
{
    // This depends on the disk limit and not on the risk, so the line can also show while the
    // forecast is calm.
    if (!state.forecast || !state.forecast->diskLimitsSwap)
        return std::nullopt;
    return QStringLiteral("Only ") + Display::diskBytes(state.freeDisk)
           + QStringLiteral(" free on your disk, so Linux can't add more swap.");
}

ShieldStatus::ShieldStatus(const State &state, bool primaryFree, Actions actions, QWidget *parent) : QWidget(parent)
{
    using namespace ViewParts;
    auto *icon = new SymbolImage(symbol(state), 18, tint(state), QSize(iconWidth, 24));
    QList<QWidget *> lines{text(QStringLiteral("Force Quit Shield"), Typo::caption(), Theme::secondary())};
    if (threatened(state)) {
        lines.append(text(statusLine(state), Typo::section()));
        lines.append(text(state.forecast->detail, Typo::detail(), Theme::secondary()));
    } else {
        lines.append(text(statusLine(state), Typo::rowTitle()));
    }
    QList<QWidget *> main{icon, vstack(lines, 2), nullptr};
    switch (button(state)) {
    case Button::freeNow: {
        // The qualifier is needed: inside this class the plain name button finds the static rule
        // ShieldStatus::button, not the helper that makes a widget.
        auto *free = ViewParts::button(QStringLiteral("Free ") + Display::bytes(recoverable(state)) + QStringLiteral(" now"),
                                       actions.showRescue);
        actionButton(free, primaryFree);
        ActionButtonStyle::setControlSize(free, ControlSize::large);
        main.append(free);
        break;
    }
    case Button::turnOnWarnings: {
        auto *turnOn = ViewParts::button(QStringLiteral("Turn on warnings"), actions.enableWarnings);
        secondaryButton(turnOn);
        main.append(turnOn);
        break;
    }
    case Button::none:
        break;
    }
    QList<QWidget *> rows{hstackFlexible(main, 1, VerticalAlignment::center, 16)};

    if (const auto line = lowDiskLine(state)) {
        auto *disk = new SymbolImage(QStringLiteral("externaldrive.badge.exclamationmark"), 15, Theme::warning(),
                                     QSize(iconWidth, 20));
        QList<QWidget *> diskRow{disk, text(*line, Typo::detail(), Theme::secondary()), nullptr};
        if (actions.diskHandoff)
            if (QWidget *handoff = actions.diskHandoff())
                diskRow.append(handoff);
        rows.append(hstackFlexible(diskRow, 1, VerticalAlignment::center, 16));
    }

    // An empty widget as wide as the icons, so that the switch row's text starts where the text of
    // the rows above does.
    auto *gap = new QWidget;
    gap->setFixedSize(iconWidth, 1);
    auto *toggle = new Switch;
    // Set before the signal is connected; otherwise showing the stored value would call
    // setShieldRescue as if the user had flipped the switch.
    toggle->setChecked(state.shieldRescue);
    toggle->setAccessibleName(QStringLiteral("Rescue automatically when a freeze is imminent"));
    // The callback is copied into the lambda because the actions parameter is gone once the
    // constructor returns.
    connect(toggle, &Switch::toggled, this, [set = actions.setShieldRescue](bool on) {
        if (set)
            set(on);
    });
    rows.append(hstackFlexible({gap,
                                text(QStringLiteral("Rescue automatically when a freeze is imminent (uses your "
                                                    "approved Autopilot fixes)"),
                                     Typo::detail(), Theme::secondary()),
                                nullptr, toggle},
                               1, VerticalAlignment::center, 16));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *row : rows)
        layout->addWidget(row);
}

} // namespace korvane
