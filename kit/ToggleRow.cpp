/*
 * Builds a settings row from a horizontal stack, with flexible text and a fixed switch after it,
 * and passes the switch's toggled signal on as its own. The switch holds the only copy of the
 * state, so isOn and setOn go straight to it.
 */
#include "kit/ToggleRow.h"

#include "kit/HStack.h"
#include "kit/Switch.h"
#include "kit/TextColumn.h"
#include "kit/Typo.h"

#include <QSignalBlocker>

namespace korvane {

ToggleRow::ToggleRow(const QString &title, const QString &detail, bool isOn,
                     const std::optional<QString> &label, bool prominent, QWidget *parent)
    : QWidget(parent)
{
    auto *stack = new HStack(VerticalAlignment::center, 16, this);
    stack->setMinimumHeight(minimumHeight);
    m_text = new TextColumn(title, prominent ? Typo::section() : Typo::rowTitle(), detail, this);
    stack->addFlexible(m_text);
    stack->addSpacer(16);
    m_switch = new Switch(this);
    m_switch->setChecked(isOn);
    m_switch->setAccessibleName(switchName(title, label));
    stack->addFixed(m_switch);
    connect(m_switch, &Switch::toggled, this, &ToggleRow::toggled);
}

QString ToggleRow::switchName(const QString &title, const std::optional<QString> &label)
{
    // An empty label still counts as given; only an absent one falls back to the title.
    return label.value_or(title);
}

bool ToggleRow::isOn() const
{
    return m_switch->isChecked();
}

void ToggleRow::setOn(bool on)
{
    // The page's own value coming back: not a user flip.
    const QSignalBlocker blocker(m_switch);
    m_switch->setChecked(on);
    // The blocker silences the switch's signals for every listener, so the repaint is requested
    // directly.
    m_switch->update();
}

} // namespace korvane
