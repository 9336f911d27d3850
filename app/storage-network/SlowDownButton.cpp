/*
 * Turns one process between slowed and normal. A click goes to the shared SlowDownModel, and its
 * changed signal, like a new reading or a change of availability, ends in showState(), which works
 * out text, tooltip and enabled state afresh.
 */
#include "app/storage-network/SlowDownButton.h"

#include "kit/ActionButtonStyle.h"
#include "app/model/SlowDownModel.h"

namespace korvane {

SlowDownButton::SlowDownButton(const ProcessRecord &process, SlowDownModel &slow, QWidget *parent)
    : QPushButton(parent), m_process(process), m_slow(slow)
{
    secondaryButton(this);
    connect(this, &QPushButton::clicked, this, [this] {
        const QString id = m_process.id();
        if (m_slow.book().ids().contains(id))
            m_slow.restore(id);
        else
            m_slow.slow(m_process);
    });
    connect(&slow, &SlowDownModel::changed, this, &SlowDownButton::showState);
    showState();
}

void SlowDownButton::setProcess(const ProcessRecord &process)
{
    m_process = process;
    showState();
}

void SlowDownButton::setAvailable(bool available)
{
    m_available = available;
    showState();
}

void SlowDownButton::showState()
{
    const bool slowed = m_slow.book().ids().contains(m_process.id());
    setText(slowed ? QStringLiteral("Back to normal") : QStringLiteral("Slow this down"));
    setAccessibleName(text());
    setToolTip(slowed ? QString() : SlowDownModel::slowHelp());
    // A slowed process stays restorable even where eligible() would now refuse it; otherwise it
    // could be left slowed with no way back here.
    setEnabled(m_available && (slowed || SlowDownModel::eligible(m_process)));
}

} // namespace korvane
