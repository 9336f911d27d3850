/*
 * Builds the "Stability" card: one row for each issue, then a button that opens and closes the
 * list of unexpected restarts. make() puts the whole card together from its two lists and the
 * small text and symbol helpers, and keeps no state of its own. Whether the history is open comes
 * in as showHistory and goes back out through historyChanged, so the caller can pass it in again
 * when it makes the next card.
 */
#include "Tavrel/yourmac/StabilityCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/DisclosureChevron.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QAbstractButton>

namespace korvane {

QString StabilityCard::symbol(StabilityKind kind)
{
    switch (kind) {
    case StabilityKind::heat: return QStringLiteral("thermometer.high");
    case StabilityKind::cpuSaturated: return QStringLiteral("cpu");
    case StabilityKind::lowDisk: return QStringLiteral("externaldrive.badge.exclamationmark");
    case StabilityKind::repeatedRestarts: return QStringLiteral("arrow.clockwise.circle");
    case StabilityKind::lidClosedWork: return QStringLiteral("laptopcomputer");
    case StabilityKind::growth: return QStringLiteral("chart.line.uptrend.xyaxis");
    case StabilityKind::budget: return QStringLiteral("gauge.with.dots.needle.67percent");
    case StabilityKind::stuckWindow: return QStringLiteral("exclamationmark.arrow.circlepath");
    }
    // Reached only by a value outside the kinds listed above, since each of those returns from the
    // switch.
    return QStringLiteral("exclamationmark.triangle");
}

QString StabilityCard::historyLabel(qsizetype count)
{
    // A count of 1 gives "1 unexpected restart in the last 7 days", and 3 gives "3 unexpected
    // restarts". The span is fixed text: the caller must already have limited the list to that
    // period.
    return QString::number(count) + QStringLiteral(" unexpected restart") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" in the last 7 days");
}

QString StabilityCard::restartLine(const UnexpectedRestart &restart)
{
    return ViewParts::abbreviatedDateTime(restart.boot) + QStringLiteral(": ") + phrase(restart.cause);
}

QWidget *StabilityCard::make(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts,
                             bool showHistory, Actions actions, QWidget *parent)
{
    if (issues.isEmpty() && restarts.isEmpty())
        return nullptr;
    using namespace ViewParts;
    QList<QWidget *> parts{new SectionHeader(QStringLiteral("Stability"))};
    parts.append(new Rows(
        issues, [](const StabilityIssue &issue) { return issue.id(); },
        [&actions](const StabilityIssue &issue) -> QWidget * {
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::top, 12, row);
            stack->addFixed(new RowIcon(symbol(issue.kind), issue.severe ? Theme::critical() : Theme::warning()));
            stack->addFlexible(vstack({text(issue.headline, Typo::rowTitle()),
                                       text(issue.detail, Typo::detail(), Theme::secondary()),
                                       topPadded(text(issue.advice, Typo::detail()), 2)},
                                      2));
            stack->addSpacer(12);
            // Only a low-disk issue gets the hand-off button. The callback may be empty or may
            // return null, and either way the row simply goes without it. It runs for each such
            // row, so it must give a new widget every time.
            if (issue.kind == StabilityKind::lowDisk && actions.diskHandoff)
                if (QWidget *handoff = actions.diskHandoff())
                    stack->addFixed(handoff);
            return row;
        }));
    if (!restarts.isEmpty()) {
        // The divider separates issues from history, so it is left out when there are no issues
        // above it.
        if (!issues.isEmpty())
            parts.append(new Divider);
        auto *chevron = new DisclosureChevron(showHistory, historyLabel(restarts.size()));
        // Clicks on the chevron fall through to the header button around it, and it takes no
        // focus, so the whole line acts as one control with one stop for the Tab key.
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        chevron->setFocusPolicy(Qt::NoFocus);
        auto *header = plainButton(hstack({chevron, text(historyLabel(restarts.size()), Typo::body(), Theme::primary(),
                                                         KitLabel::Lines::one),
                                           nullptr},
                                          VerticalAlignment::center, 4));
        header->setAccessibleName(historyLabel(restarts.size()));
        QList<QWidget *> entries;
        for (const UnexpectedRestart &restart : restarts) {
            const QString evidence = restart.evidence();
            // A restart without evidence passes null in place of the second line, so no empty
            // label is made.
            entries.append(vstack({text(restartLine(restart), Typo::rowTitle()),
                                   evidence.isEmpty() ? nullptr : text(evidence, Typo::detail(), Theme::secondary())},
                                  2));
        }
        QWidget *history = topPadded(vstack(entries, 8), 8);
        history->setVisible(showHistory);
        // The header is also the context object, so the connection ends with it. The callback is
        // copied because actions does not outlive make().
        QObject::connect(header, &QAbstractButton::clicked, header,
                         [chevron, history, changed = actions.historyChanged] {
                             // isVisibleTo() on the parent asks whether the list itself is shown,
                             // even if the page around it is hidden at the moment; isVisible()
                             // would say no in that case and the toggle would go wrong. A list
                             // made with showHistory true therefore closes on the first click.
                             const bool open = !history->isVisibleTo(history->parentWidget());
                             history->setVisible(open);
                             chevron->setExpanded(open);
                             if (changed)
                                 changed(open);
                         });
        parts.append(header);
        parts.append(history);
    }
    return new Card(vstack(parts, 8), Card::ordinaryPadding, parent);
}

} // namespace korvane
