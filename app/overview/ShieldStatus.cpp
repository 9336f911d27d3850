/*
 * Turns one State into the out-of-memory row: an icon with a status line and at most one button, a
 * low-disk line, and the automatic rescue switch. The static functions work out what to show from
 * the State alone, and most of them build on the risk of its forecast. The constructor builds the
 * widgets once, mostly with empty texts, and ends in setState, which fills them and is the way in
 * for later readings. Clicks and flips leave through the callbacks in m_actions; the display
 * changes only when a new State comes in.
 */
#include "app/overview/ShieldStatus.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Switch.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace korvane {

// A State without a forecast counts as calm, so callers need no check of their own.
MemoryRisk ShieldStatus::risk(const State &state)
{
    return state.forecast ? state.forecast->risk : MemoryRisk::calm;
}

// True only when a forecast is present, because risk() gives calm without one. statusLine and
// setState read the forecast without a check on the strength of this.
bool ShieldStatus::threatened(const State &state)
{
    const MemoryRisk r = risk(state);
    return r == MemoryRisk::warning || r == MemoryRisk::critical;
}

ThemeColor ShieldStatus::tint(const State &state)
{
    const MemoryRisk r = risk(state);
    // Risks other than critical and warning take the healthy colour, in step with the checkmark
    // that symbol() gives them.
    if (r == MemoryRisk::critical)
        return Theme::critical();
    return r == MemoryRisk::warning ? Theme::warning() : Theme::healthy();
}

QString ShieldStatus::symbol(const State &state)
{
    return threatened(state) ? QStringLiteral("exclamationmark.shield.fill") : QStringLiteral("checkmark.shield.fill");
}

// Both flags must be true. A default State counts as off, since its warningsAllowed starts false.
bool ShieldStatus::warningsOn(const State &state)
{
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
    // Without a threat the findings are not looked at and the answer is 0, whatever they hold.
    return threatened(state) ? Recovery::recoverable(Recovery::rescuable(state.findings)) : 0;
}

ShieldStatus::Button ShieldStatus::button(const State &state)
{
    // A threat with nothing to free falls through to the warnings choice: critical risk, 0
    // recoverable bytes and warnings off give turnOnWarnings, and with warnings on there is no
    // button.
    if (threatened(state) && recoverable(state) > 0)
        return Button::freeNow;
    return warningsOn(state) ? Button::none : Button::turnOnWarnings;
}

std::optional<QString> ShieldStatus::lowDiskLine(const State &state)
{
    // This follows the forecast's disk flag, not its risk, so the line can show while the status
    // is calm.
    if (!state.forecast || !state.forecast->diskLimitsSwap)
        return std::nullopt;
    return QStringLiteral("Only ") + Display::diskBytes(state.freeDisk)
           + QStringLiteral(" free on your disk, so Linux can't add more swap.");
}

ShieldStatus::ShieldStatus(const State &state, bool primaryFree, Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    using namespace ViewParts;
    m_icon = new SymbolImage(symbol(state), 18, tint(state), QSize(iconWidth, 24));
    m_status = text(QString(), Typo::rowTitle());
    m_detail = text(QString(), Typo::detail(), Theme::secondary());
    QWidget *lines = vstack({text(QStringLiteral("Out-of-memory protection"), Typo::caption(), Theme::secondary()), m_status,
                             m_detail},
                            2);
    // The ViewParts qualifier is needed: inside this class a plain button would find the static
    // member button(State) first. The handler reads m_actions, not the actions parameter, which
    // has already been moved from.
    m_free = ViewParts::button(QString(), [this] {
        // Calling an empty std::function throws, so a callback left unset makes the click do
        // nothing.
        if (m_actions.showRescue)
            m_actions.showRescue();
    });
    ActionButtonStyle::setControlSize(m_free, ControlSize::large);
    m_turnOn = ViewParts::button(QStringLiteral("Turn on warnings"), [this] {
        if (m_actions.enableWarnings)
            m_actions.enableWarnings();
    });
    secondaryButton(m_turnOn);
    QWidget *main = hstackFlexible({m_icon, lines, nullptr, m_free, m_turnOn}, 1, VerticalAlignment::center, 16);

    auto *disk = new SymbolImage(QStringLiteral("externaldrive.badge.exclamationmark"), 15, Theme::warning(),
                                 QSize(iconWidth, 20));
    m_diskLine = text(QString(), Typo::detail(), Theme::secondary());
    // The hand-off button is made when the line first shows.
    m_diskTrailing = new QWidget;
    auto *trailing = new QVBoxLayout(m_diskTrailing);
    trailing->setContentsMargins(0, 0, 0, 0);
    m_diskRow = hstackFlexible({disk, m_diskLine, nullptr, m_diskTrailing}, 1, VerticalAlignment::center, 16);

    // An empty box as wide as the icons above, so the rescue text starts at the same place as the
    // texts of the other two rows.
    auto *gap = new QWidget;
    gap->setFixedSize(iconWidth, 1);
    m_switch = new Switch;
    m_switch->setAccessibleName(QStringLiteral("Rescue automatically when a freeze is imminent"));
    connect(m_switch, &Switch::toggled, this, [this](bool on) {
        if (m_actions.setShieldRescue)
            m_actions.setShieldRescue(on);
    });
    QWidget *rescue = hstackFlexible({gap,
                                      text(QStringLiteral("Rescue automatically when a freeze is imminent (uses your "
                                                          "approved Autopilot fixes)"),
                                           Typo::detail(), Theme::secondary()),
                                      nullptr, m_switch},
                                     1, VerticalAlignment::center, 16);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *row : {main, m_diskRow, rescue})
        layout->addWidget(row);
    // Must come last, as it touches the widgets made above.
    setState(state, primaryFree);
}

void ShieldStatus::setState(const State &state, bool primaryFree)
{
    m_icon->setSymbol(symbol(state));
    m_icon->setColor(tint(state));
    const bool alarm = threatened(state);
    m_status->setFont(alarm ? Typo::section() : Typo::rowTitle());
    m_status->setText(statusLine(state));
    m_detail->setVisible(alarm);
    m_detail->setText(alarm ? state.forecast->detail : QString());

    // One Button value decides both visibilities, so the two buttons are not shown together.
    const Button shown = button(state);
    m_free->setVisible(shown == Button::freeNow);
    if (shown == Button::freeNow) {
        // The amount is above 0 here, since button() picks freeNow only then.
        const QString title = QStringLiteral("Free ") + Display::bytes(recoverable(state)) + QStringLiteral(" now");
        m_free->setText(title);
        m_free->setAccessibleName(title);
        actionButton(m_free, primaryFree);
    }
    m_turnOn->setVisible(shown == Button::turnOnWarnings);

    const std::optional<QString> line = lowDiskLine(state);
    m_diskRow->setVisible(line.has_value());
    if (line) {
        m_diskLine->setText(*line);
        // The callback is asked until it returns a widget, which is then kept for later low-disk
        // lines. A null result leaves m_diskHandoff null, so the next low-disk reading asks again.
        if (!m_diskHandoff && m_actions.diskHandoff)
            if ((m_diskHandoff = m_actions.diskHandoff()))
                m_diskTrailing->layout()->addWidget(m_diskHandoff);
    }
    m_diskTrailing->setVisible(m_diskHandoff != nullptr);

    // The model's value coming back is not the user's flip.
    const QSignalBlocker blocker(m_switch);
    // The blocker lasts to the end of the function. Without it a changed value would emit toggled
    // and call setShieldRescue with what the model just reported.
    m_switch->setChecked(state.shieldRescue);
}

} // namespace korvane
