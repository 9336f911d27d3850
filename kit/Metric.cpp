/*
 * Stacks a one-line caption over a wrapping figure and gives the pair a single accessible text,
 * which is rebuilt whenever the figure changes.
 */
#include "kit/Metric.h"

#include "kit/KitAccessibility.h"
#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QVBoxLayout>

namespace korvane {

Metric::Metric(const QString &label, const QString &value, std::optional<ThemeColor> color, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_label = new KitLabel(label, Typo::caption(), Theme::secondary(), KitLabel::Lines::one, this);
    m_value = new KitLabel(value, Typo::metric(), color.value_or(Theme::primary()), KitLabel::Lines::wrap, this);
    layout->addWidget(m_label);
    layout->addWidget(m_value);
    // Takes any extra width offered.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    KitAccessibility::combine(this, accessibleText(label, value));
}

QString Metric::accessibleText(const QString &label, const QString &value)
{
    return label + QStringLiteral(", ") + value;
}

// Leaving the colour out turns the figure back to primary; it doesn't keep the colour set before.
// The caption stays as built and is read back from its label for the accessible text.
void Metric::setValue(const QString &value, std::optional<ThemeColor> color)
{
    m_value->setText(value);
    m_value->setColor(color.value_or(Theme::primary()));
    KitAccessibility::combine(this, accessibleText(m_label->text(), value));
}

} // namespace korvane
