/*
 * Shows a heat level as one word in a tinted figure, with a caption below it for levels that slow
 * the machine. The constructor builds both labels and ends with update, so the first reading takes
 * the same path as later ones.
 */
#include "app/dashboard/HeatIndicator.h"

#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ScrollAnchor.h"

#include <QVBoxLayout>

namespace korvane {

namespace {

// Missing heat gets the muted colour and the two levels tested below get an alert colour; any
// other level returns nullopt, which hands Metric no colour at all.
std::optional<ThemeColor> colorOf(std::optional<Heat> heat)
{
    if (!heat)
        return Theme::secondary();
    if (*heat == Heat::hot)
        return Theme::warning();
    if (*heat == Heat::veryHot)
        return Theme::critical();
    return std::nullopt;
}

} // namespace

HeatIndicator::HeatIndicator(std::optional<Heat> heat, QWidget *parent) : QWidget(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    m_metric = new Metric(QStringLiteral("Heat"), word(heat), colorOf(heat));
    stack->addWidget(m_metric);
    m_consequence = new KitLabel(QString(), Typo::caption(), Theme::secondary());
    stack->addWidget(m_consequence);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setToolTip(helpText());
    update(heat);
}

void HeatIndicator::update(std::optional<Heat> heat)
{
    m_metric->setValue(word(heat), colorOf(heat));
    std::optional<QString> consequence;
    if (heat && heat->slowing())
        consequence = heat->consequence();
    showKeepingPlace(m_consequence, consequence.has_value());
    // Unchanged text is not set again, and a caption that is being hidden keeps its last words.
    if (consequence && m_consequence->text() != *consequence)
        m_consequence->setText(*consequence);
    KitAccessibility::combine(this, accessibleText(heat));
}

QString HeatIndicator::word(std::optional<Heat> heat)
{
    return heat ? heat->word() : QStringLiteral("Unavailable");
}

QString HeatIndicator::accessibleText(std::optional<Heat> heat)
{
    // With no heat, word supplies the ending, giving "Heat: Unavailable".
    return QStringLiteral("Heat: ") + (heat ? heat->sentence() : word(heat));
}

QString HeatIndicator::helpText()
{
    return QStringLiteral("How hot Linux says your computer is running. Linux reports a level, not degrees.");
}

} // namespace korvane
