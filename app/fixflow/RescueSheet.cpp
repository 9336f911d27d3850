/*
 * Builds the whole sheet once, in the constructor, from a State snapshot, so a change in findings
 * or forecast needs a new sheet. The static helpers decide what is shown: safeNow filters the
 * findings, and its result feeds both the title of the main button and the list that button sends
 * out. Nothing is freed here. Clicks only emit signals, closeRequested first and then the request
 * with the findings it concerns.
 */
#include "app/fixflow/RescueSheet.h"

#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/BusyRow.h"
#include "kit/QuietButtonStyle.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/Well.h"
#include "app/fixflow/EstimateText.h"
#include "core/diagnosis/Recovery.h"
#include "core/sampling/Display.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// Keeps the findings whose needsConfirmation is false, in their given order; an empty input gives
// an empty list.
QList<Finding> RescueSheet::safeNow(const QList<Finding> &rescuable)
{
    QList<Finding> result;
    for (const Finding &finding : rescuable)
        if (!finding.needsConfirmation)
            result.append(finding);
    return result;
}

std::optional<QString> RescueSheet::forecastLine(const std::optional<MemoryForecast> &forecast)
{
    // Risks other than warning and critical count as no forecast, so the sheet then has no
    // forecast line at all.
    if (!forecast || (forecast->risk != MemoryRisk::warning && forecast->risk != MemoryRisk::critical))
        return std::nullopt;
    return forecast->detail;
}

// Counts and sums only what safeNow keeps. Of three findings with one needing confirmation, two
// remain and the title names their amount; of two with one needing confirmation, one remains and
// there is no title, as its own row already offers it.
std::optional<QString> RescueSheet::freeAllTitle(const QList<Finding> &rescuable)
{
    const QList<Finding> safe = safeNow(rescuable);
    if (safe.size() < 2)
        return std::nullopt;
    // The filtered list passes through Recovery::rescuable before it is summed, so findings that
    // need the user's OK never add to the promised amount.
    return QStringLiteral("Free ") + Display::bytes(Recovery::recoverable(Recovery::rescuable(safe)))
           + QStringLiteral(" safely, one at a time");
}

QString RescueSheet::rowStatus(const Finding &finding)
{
    return finding.needsConfirmation ? QStringLiteral("Needs your OK") : QStringLiteral("Safe to do now");
}

RescueSheet::RescueSheet(const State &state, QWidget *parent) : QWidget(parent)
{
    using namespace ViewParts;
    setWindowTitle(QStringLiteral("Free memory now"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(16);

    // The symbol's square side comes from the title2 size, and its font is set to that of the
    // heading it shares a baseline-aligned row with.
    const int side = Typo::symbolPixels(Typo::title2Size);
    auto *shield = new SymbolImage(QStringLiteral("shield.lefthalf.filled"), side, Theme::accent(), QSize(side, side));
    shield->setFont(Typo::title());
    auto *close = button(QStringLiteral("Close"), [this] { Q_EMIT closeRequested(); });
    dismissButton(close);
    column->addWidget(hstack({shield, text(QStringLiteral("Free memory now"), Typo::title(), Theme::primary(),
                                           KitLabel::Lines::one),
                              nullptr, close},
                             VerticalAlignment::firstTextBaseline, 8));

    if (const auto line = forecastLine(state.forecast))
        column->addWidget(text(*line, Typo::body(), Theme::secondary()));
    if (state.rescuable.isEmpty()) {
        // An empty list counts as a verdict only from the second scan on. With scans at 0 or 1 the
        // busy row shows instead.
        if (state.scans > 1)
            column->addWidget(text(QStringLiteral("Nothing Korvane can safely free right now. Quitting apps you "
                                                  "aren't using helps most."),
                                   Typo::body(), Theme::secondary()));
        else
            column->addWidget(new BusyRow(QStringLiteral("Checking\u2026")));
    }
    // The title doubles as the condition: without one there is no main button and no caption under
    // it.
    if (const auto title = freeAllTitle(state.rescuable)) {
        const QList<Finding> safe = safeNow(state.rescuable);
        // The list is copied into the handler, so a click sends the findings picked when the sheet
        // was built.
        auto *freeAll = button(*title, [this, safe] {
            Q_EMIT closeRequested();
            Q_EMIT fixAllSafeRequested(safe);
        });
        primaryButton(freeAll);
        ActionButtonStyle::setControlSize(freeAll, ControlSize::large);
        freeAll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Read once at construction: a sheet built while a fix runs keeps this button disabled
        // until it is rebuilt.
        freeAll->setEnabled(!state.fixing);
        column->addWidget(vstack({freeAll, text(QStringLiteral("Only what's safe to close: nothing you're using. Each "
                                                               "one is checked again right before it's touched."),
                                                Typo::caption(), Theme::secondary())},
                                 8));
    }
    // The first function gives Rows the id of a finding, the second builds its row. Findings that
    // need confirmation are listed along with the others.
    if (!state.rescuable.isEmpty()) {
        auto *rows = new Rows(
            state.rescuable, [](const Finding &f) { return f.id; },
            [this](const Finding &f) -> QWidget * {
                auto *icon = new RowIcon(packSymbol(f.pack));
                auto *title = text(f.title, Typo::rowTitle());
                // Caps the title at two lines plus 2 pixels of slack: a line spacing of 18 gives a
                // height of at most 38.
                title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
                auto *texts = vstack({title, text(rowStatus(f), Typo::caption(), Theme::secondary())}, 2);
                auto *amount = text(estimateText(f.estimate), Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                                    KitLabel::Lines::one);
                // The finding is captured by value, as the handler outlives this call. The click
                // asks for a review of this one finding, even when it needs no confirmation. A
                // finding without a fix gets the generic label.
                auto *fix = button(f.fix ? f.fix->label : QStringLiteral("Fix"), [this, f] {
                    Q_EMIT closeRequested();
                    Q_EMIT reviewRequested(f);
                });
                secondaryButton(fix);
                ActionButtonStyle::setControlSize(fix, ControlSize::small);
                auto *row = new QWidget;
                auto *stack = new HStack(VerticalAlignment::center, 12, row);
                stack->addFixed(icon);
                // Only the texts are added as flexible, so they take up changes in width while
                // icon, amount and button are added as fixed.
                stack->addFlexible(texts);
                stack->addSpacer(12);
                stack->addFixed(amount);
                stack->addFixed(fix);
                return row;
            });
        column->addWidget(new Well(rows));
    }
}

} // namespace korvane
