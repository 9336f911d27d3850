/*
 * Shows a chip symbol and a one-line processor summary, laid out once by the constructor and
 * rewritten by refresh() from the model's processor reading and graphics preference.
 */
#include "app/dashboard/ProcessorLine.h"

#include "kit/HStack.h"
#include "kit/KitLabel.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "core/sampling/ProcessorSummary.h"

namespace korvane {

ProcessorLine::ProcessorLine(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    auto *row = new HStack(VerticalAlignment::center, 6, this);
    const int side = Typo::symbolPixels(Typo::subheadlineSize);
    auto *symbol = new SymbolImage(QStringLiteral("cpu"), side, Theme::secondary(), QSize(side, side));
    symbol->setFont(Typo::caption());
    row->addFixed(symbol);
    m_label = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    row->addFlexible(m_label);
    // refresh() uses m_label unchecked and the header gives it no initial value, so the label is
    // made before anything can call refresh().
    follow(&model, &AppModel::changed);
    refreshNow();
}

void ProcessorLine::refresh()
{
    const QString text = ProcessorSummary::compact(m_model.processor(), m_model.preferences().gpuEnabled());
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    setAccessibleName(QStringLiteral("Processor: ") + text);
}

} // namespace korvane
