/*
 * Builds a card with two toggle rows whose starting positions come from the settings store, and
 * writes each flip straight back to the store. The weekly row also runs a callback handed in by
 * the owner. The store is read once, in the constructor; after that, data flows from the rows to
 * the store.
 */
#include "app/shell/NoticeSettingsCard.h"

#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/SectionHeader.h"
#include "kit/ToggleRow.h"
#include "core/stability/Heat.h"
#include "platform/SettingsStore.h"

#include <QVBoxLayout>

namespace korvane {

NoticeSettingsCard::NoticeSettingsCard(SettingsStore &defaults, std::function<void(bool)> weeklyChanged,
                                       QWidget *parent)
    : QWidget(parent)
{
    auto *content = new QWidget;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(new SectionHeader(QStringLiteral("Notices")));
    m_heat = new ToggleRow(QStringLiteral("Heat warning"),
                           QStringLiteral("When your computer is hot and Linux is slowing it."),
                           HeatWarning::enabled(defaults));
    stack->addWidget(m_heat);
    stack->addWidget(new Divider);
    m_weekly = new ToggleRow(QStringLiteral("Weekly summary"),
                             QStringLiteral("On Mondays: what Korvane freed in the last seven days."),
                             defaults.boolValue(weeklySummaryKey).value_or(true));
    stack->addWidget(m_weekly);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(content));

    // Both handlers keep a reference to the store, so it has to outlive the card.
    connect(m_heat, &ToggleRow::toggled, this, [&defaults](bool on) { defaults.setBool(HeatWarning::key, on); });
    connect(m_weekly, &ToggleRow::toggled, this, [&defaults, weeklyChanged](bool on) {
        // Saved before the callback runs, so whatever it reads from the store is already the new
        // value. The callback may be empty.
        defaults.setBool(weeklySummaryKey, on);
        if (weeklyChanged)
            weeklyChanged(on);
    });
}

} // namespace korvane
