/*
 * Puts together the main page: a verdict card on top, then the cards for stuck windows, restarts,
 * holds, stability, findings, setup and the rest. The static rules decide from a State what is
 * urgent, what is listed and how it is worded. rebuild() takes one State from the source, passes
 * it to each card maker and swaps the finished column in. What the user opened or closed lives in
 * m_memory, which the new cards read, so it survives a rebuild. Buttons work through the callbacks
 * in m_source.actions.
 */
#include "Tavrel/yourmac/YourMacView.h"

#include "Tavrel/fixflow/EditorWindowsCard.h"
#include "Tavrel/fixflow/LedgerCard.h"
#include "Tavrel/fixflow/SystemWorkCard.h"
#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/ActionButtonStyle.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/SymbolImage.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/yourmac/FindingRow.h"
#include "Tavrel/yourmac/StabilityCard.h"
#include "Tavrel/yourmac/StuckWindowCard.h"
#include "TavrelCore/diagnosis/FixRanking.h"
#include "TavrelCore/diagnosis/Recovery.h"
#include "TavrelCore/editor/EditorDetector.h"
#include "TavrelCore/sampling/Display.h"

#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

namespace {
// The verdict card: a card whose outline turns into a coloured ring while
// memory is at risk.
class VerdictCard : public Card {
public:
    VerdictCard(QWidget *content, ThemeColor ring, qreal ringWidth)
        : Card(content, 24), m_ring(ring), m_width(ringWidth)
    {
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The card is painted first, so that the ring lies on top of its background and outline.
        Card::paintEvent(event);
        // A QPen of width 0 still draws a line one pixel wide, so a card without a ring has to
        // stop here.
        if (m_width <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An inner stroke: half the width inside the edge.
        const qreal inset = m_width / 2;
        // The colour is resolved at each paint against the current palette, so the ring follows a
        // palette change without a new card.
        painter.setPen(QPen(m_ring.resolve(palette()), m_width));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path. At width 1.5 the path moves in by 0.75, which puts the
        // outer edge of the ring right on the widget's edge, where it is not cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
    }

private:
    ThemeColor m_ring;
    qreal m_width;
};
} // namespace

// --- Rules ---

bool YourMacView::urgent(const State &state)
{
    // The same test as ShieldStatus::threatened(), but on the page's own forecast. state.shield
    // carries a forecast of its own, so both must come from the same reading for page and shield
    // to agree.
    return state.forecast
           && (state.forecast->risk == MemoryRisk::warning || state.forecast->risk == MemoryRisk::critical);
}

uint64_t YourMacView::rescueAmount(const State &state)
{
    // Unlike ShieldStatus::recoverable(), this ignores the risk, so it also gives an amount while
    // memory is calm.
    return Recovery::recoverable(Recovery::rescuable(state.findings));
}

bool YourMacView::urgentRescue(const State &state)
{
    return urgent(state) && rescueAmount(state) > 0;
}

bool YourMacView::bigRescueOffered(const State &state)
{
    // While urgentRescue() holds, the shield has the "Free" button, and this keeps a second one
    // off the card. With 300 MiB to free, the offer is here when calm and in the shield at warning
    // risk; with 100 MiB and calm, neither shows it. Exactly 256 MiB is enough.
    return rescueAmount(state) >= bigRescue && !urgentRescue(state);
}

QString YourMacView::stateSymbol(const std::optional<MachineDiagnosis> &diagnosis)
{
    // Before the first diagnosis the page looks the same as in the unknown state. stateColor()
    // maps the same cases, so a new case needs an entry in both.
    if (!diagnosis)
        return QStringLiteral("circle.dotted");
    switch (diagnosis->state.value()) {
    case MachineState::Case::comfortable: return QStringLiteral("checkmark.circle.fill");
    case MachineState::Case::strained: return QStringLiteral("exclamationmark.circle.fill");
    case MachineState::Case::struggling: return QStringLiteral("flame.fill");
    case MachineState::Case::unknown: return QStringLiteral("circle.dotted");
    }
    return QStringLiteral("circle.dotted");
}

ThemeColor YourMacView::stateColor(const std::optional<MachineDiagnosis> &diagnosis)
{
    if (!diagnosis)
        return Theme::secondary();
    switch (diagnosis->state.value()) {
    case MachineState::Case::comfortable: return Theme::healthy();
    case MachineState::Case::strained: return Theme::warning();
    case MachineState::Case::struggling: return Theme::critical();
    case MachineState::Case::unknown: return Theme::secondary();
    }
    return Theme::secondary();
}

QString YourMacView::headline(const State &state)
{
    return state.diagnosis ? state.diagnosis->headline : QStringLiteral("Reading your computer\u2026");
}

QString YourMacView::detail(const State &state)
{
    return state.diagnosis ? state.diagnosis->detail : QStringLiteral("This takes a few seconds.");
}

QString YourMacView::rescueNote(const State &state)
{
    if (state.fixing)
        return QStringLiteral("Finishing the fix in progress first\u2026");
    // A single finding that needs confirmation is enough to change the promise. An empty list
    // needs none and gets the second text.
    const bool asks = std::any_of(state.rescuable.begin(), state.rescuable.end(),
                                  [](const Finding &f) { return f.needsConfirmation; });
    return asks ? QStringLiteral("You approve each one first.") : QStringLiteral("Nothing you're using is closed.");
}

QString YourMacView::pressure(const std::optional<Sample> &sample)
{
    return sample ? sample->pressure.title() : QStringLiteral("Unavailable");
}

QString YourMacView::swapIn(const State &state)
{
    // A diagnosis can exist without a swap-in rate, so both are checked before the rate is
    // formatted.
    if (!state.diagnosis || !state.diagnosis->swapInRate)
        return Display::absent;
    return Display::rate(state.diagnosis->swapInRate);
}

std::optional<QString> YourMacView::ledgerLine(const RecoveryLedger &ledger)
{
    // With nothing freed so far there is no line at all, rather than one that boasts of zero
    // bytes.
    if (ledger.lifetimeFreed == 0)
        return std::nullopt;
    return Display::bytes(ledger.lifetimeFreed) + QStringLiteral(" freed in ") + QString::number(ledger.fixes)
           + QStringLiteral(" fix") + (ledger.fixes == 1 ? QString() : QStringLiteral("es"));
}

qreal YourMacView::outlineWidth(const State &state)
{
    // The width 0 is what tells VerdictCard to draw no ring.
    return urgent(state) ? 1.5 : 0;
}

QList<Finding> YourMacView::actionable(const QList<Finding> &findings)
{
    QList<Finding> result;
    // Busy-window findings have their own cards from StuckWindowCard and would otherwise appear on
    // the page twice.
    for (const Finding &f : findings)
        if (f.fix && f.detectorID != EditorDetector::busyWindowID)
            result.append(f);
    return result;
}

QList<Finding> YourMacView::byHand(const QList<Finding> &findings)
{
    QList<Finding> result;
    // Requiring that there is no fix keeps this list apart from actionable(), so a finding is
    // never in both. It also needs steps to show and an estimate of at least 512 MiB.
    for (const Finding &f : findings)
        if (!f.fix && !f.steps.isEmpty() && f.estimate.bytes >= byHandMinimum)
            result.append(f);
    return result;
}

QString YourMacView::findingsTitle(const QList<Finding> &ranked)
{
    return ranked.isEmpty() ? QStringLiteral("Nothing to fix") : QStringLiteral("What's using your memory");
}

bool YourMacView::offersFixEverything(const QList<Finding> &ranked)
{
    // Counts the findings that need no confirmation and free something. Of three findings, if one
    // needs confirmation and one is estimated at 0 bytes, only one counts and the button is not
    // offered.
    return std::count_if(ranked.begin(), ranked.end(), [](const Finding &f) {
               return !f.needsConfirmation && f.estimate.bytes > 0;
           }) >= 2;
}

std::optional<QString> YourMacView::firstID(const QList<Finding> &ranked)
{
    // With a single finding there is no order to point out, so no row is marked as first.
    if (ranked.size() < 2)
        return std::nullopt;
    const auto first = FixRanking::first(ranked);
    return first ? std::optional<QString>(first->id) : std::nullopt;
}

// --- The page ---

YourMacView::YourMacView(Source source, QWidget *parent) : QWidget(parent), m_source(std::move(source))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    // The first build comes last because it places its content in m_column.
    rebuild();
}

void YourMacView::scheduleRebuild()
{
    m_rebuild.schedule();
}

void YourMacView::rebuild()
{
    if (!m_source.state)
        return;
    // One snapshot serves the whole rebuild, so the cards cannot show different readings side by
    // side.
    const State state = m_source.state();
    const Actions &actions = m_source.actions;
    using namespace ViewParts;

    // The order of this list is the order on the page. Some makers, such as restartCard() and
    // StabilityCard::make(), return null when they have nothing to show, and the null goes into
    // the list as it is.
    QList<QWidget *> cards{verdictCard(state)};
    cards.append(KeptCopyCard::make(state.keptCopies, actions.keptCopies));
    for (QWidget *card : StuckWindowCard::make(state.findings, state.fixing, actions.review))
        cards.append(card);
    cards.append(restartCard(state));
    cards.append(HoldCard::make(state.held, state.holdCandidates, state.forecast, actions.now, actions.holds));
    // The callback records whether the history is open, and the next rebuild passes that back in.
    // Without it, an open history would close with every rebuild.
    cards.append(StabilityCard::make(state.stabilityIssues, state.recentRestarts, m_memory.showHistory,
                                     {actions.stabilityDiskHandoff, [this](bool open) { m_memory.showHistory = open; }}));
    if (actions.diskHandoffCard)
        cards.append(actions.diskHandoffCard());
    if (actions.processorCard)
        cards.append(actions.processorCard());
    cards.append(findingsSection(state));
    cards.append(EditorWindowsCard::make(state.editorWindows, state.fixing, editorActionWidth, actions.review));
    // A copy, because the callback is wrapped below. Wrapping it inside m_source would add another
    // layer with each rebuild.
    SetupChecklist::Actions checklist = actions.checklist;
    if (checklist.openAtLogin) {
        // The row ticks at once when the registration took.
        checklist.openAtLogin = [this, register_ = checklist.openAtLogin] {
            const bool on = register_();
            // The rebuild waits for the next turn of the event loop, because it replaces the very
            // card whose button is still handling the click. With this page as context, the
            // timer's call is dropped if the page is destroyed first.
            QTimer::singleShot(0, this, [this] { rebuild(); });
            return on;
        };
    }
    cards.append(SetupChecklist::make(state.checklist, checklist));
    cards.append(SystemWorkCard::make(state.systemActivities, actions.openURL));
    if (actions.systemServicesCard)
        cards.append(actions.systemServicesCard());
    if (actions.weekCard)
        cards.append(actions.weekCard());
    cards.append(LedgerCard::make(state.ledger, actions.receipts));
    cards.append(BackgroundItemsCard::make(state.backgroundItems, m_memory.backgroundExpanded,
                                           {actions.reveal, actions.openLoginItems,
                                            [this](bool open) { m_memory.backgroundExpanded = open; }}));

    QWidget *content = vstack(cards, 16);
    // The new column is complete before it takes the place of the old one.
    ViewParts::replaceContent(m_column, m_content, content, this);
}

QWidget *YourMacView::verdictCard(const State &state)
{
    using namespace ViewParts;
    const Actions &actions = m_source.actions;
    QList<QWidget *> parts;
    // In an emergency the shield leads the card; otherwise it comes after the figures. The test
    // further down is the exact opposite, so the card always has one shield.
    if (urgent(state)) {
        parts.append(new ShieldStatus(state.shield, urgentRescue(state), actions.shield));
        parts.append(new Divider);
    }
    auto *symbol = new SymbolImage(stateSymbol(state.diagnosis), 30, stateColor(state.diagnosis), QSize(36, 36));
    QList<QWidget *> words{text(headline(state), Typo::verdict()), text(detail(state), Typo::body(), Theme::secondary())};
    // The summary is optional and gets its own line only when it has text.
    if (state.diagnosis && !state.diagnosis->summary.isEmpty())
        words.append(topPadded(text(state.diagnosis->summary, Typo::body()), 4));
    if (bigRescueOffered(state)) {
        auto *free = button(QStringLiteral("Free ") + Display::bytes(rescueAmount(state)) + QStringLiteral(" now"),
                            [alive = state.appAlive, show = actions.shield.showRescue] {
                                if (alive && show)
                                    show();
                            });
        primaryButton(free);
        ActionButtonStyle::setControlSize(free, ControlSize::large);
        // The button stays visible but disabled during a fix, and rescueNote() beside it gives the
        // reason.
        free->setEnabled(!state.fixing);
        words.append(topPadded(hstackFlexible({free, text(rescueNote(state), Typo::detail(), Theme::secondary())}, 1,
                                              VerticalAlignment::center, 12),
                               12));
    }
    parts.append(hstackFlexible({symbol, vstack(words, 4)}, 1, VerticalAlignment::top, 16));
    parts.append(new Divider);
    const uint64_t recoverable = state.diagnosis ? state.diagnosis->recoverable : 0;
    // The gauge is optional. Without a diagnosis it gets 0 bytes and no tint, rather than the grey
    // that stateColor() would return.
    if (actions.memoryGauge)
        parts.append(actions.memoryGauge(state.sample, recoverable,
                                         state.diagnosis ? std::optional<ThemeColor>(stateColor(state.diagnosis))
                                                         : std::nullopt));
    QList<QWidget *> metrics{new Metric(QStringLiteral("Memory"), state.memoryLabel)};
    // This figure is left out at zero, so the row has three or four metrics.
    if (state.diagnosis && state.diagnosis->byHand > 0)
        metrics.append(new Metric(QStringLiteral("Yours to close"), Display::bytes(state.diagnosis->byHand)));
    metrics.append(new Metric(QStringLiteral("Memory pressure"), pressure(state.sample)));
    metrics.append(new Metric(QStringLiteral("Reading back from disk"), swapIn(state)));
    parts.append(new MetricRow(metrics));
    if (!urgent(state)) {
        parts.append(new Divider);
        parts.append(new ShieldStatus(state.shield, false, actions.shield));
    }
    if (const auto line = ledgerLine(state.ledger)) {
        const int side = Typo::symbolPixels(Typo::subheadlineSize);
        auto *seal = new SymbolImage(QStringLiteral("checkmark.seal"), side, Theme::secondary(), QSize(side, side));
        seal->setFont(Typo::caption());
        parts.append(hstack({seal, text(*line, Typo::tabularDigits(Typo::caption()), Theme::secondary(),
                                        KitLabel::Lines::one)},
                            VerticalAlignment::firstTextBaseline, 6));
    }
    // The warning colour also stands for a calm state or a missing forecast, but there
    // outlineWidth() is 0 and the ring is not drawn.
    const ThemeColor ring = state.forecast && state.forecast->risk == MemoryRisk::critical ? Theme::critical()
                                                                                           : Theme::warning();
    return new VerdictCard(vstack(parts, 16), ring, outlineWidth(state));
}

QWidget *YourMacView::restartCard(const State &state)
{
    // Needs a diagnosis that recommends the restart; before the first one there is no card.
    if (!state.diagnosis || !state.diagnosis->restartRecommended)
        return nullptr;
    return new Card(new Row(QStringLiteral("arrow.clockwise.circle"), Theme::warning(),
                            QStringLiteral("A restart would help now"),
                            QStringLiteral("There is little left that Korvane can safely free. Restarting clears the "
                                           "swap your computer has built up.")));
}

QWidget *YourMacView::findingsSection(const State &state)
{
    using namespace ViewParts;
    const Actions &actions = m_source.actions;
    // Only findings with a fix are ranked. Those the user must handle by hand are kept apart,
    // because the title, the "first" mark and the fix-all button go by the ranked ones alone.
    const QList<Finding> ranked = FixRanking::ranked(actionable(state.findings));
    const QList<Finding> manual = byHand(state.findings);
    const auto first = firstID(ranked);

    QPushButton *everything = nullptr;
    if (offersFixEverything(ranked)) {
        // The list is captured by value, so a click acts on the findings as this section showed
        // them. All ranked findings are handed over, including those that need confirmation, so
        // any narrowing is up to the callback.
        everything = button(QStringLiteral("Fix everything safe"), [fixAll = actions.fixAllSafe, ranked] {
            if (fixAll)
                fixAll(ranked);
        });
        secondaryButton(everything);
        everything->setEnabled(!state.fixing);
    }
    auto *header = new SectionHeader(findingsTitle(ranked), {}, everything);
    header->setContentsMargins(4, 0, 4, 0);
    QList<QWidget *> parts{header};
    if (!ranked.isEmpty() || !manual.isEmpty()) {
        // By-hand findings come before the ranked ones, whatever their size.
        QList<Finding> listed = manual + ranked;
        FindingRow::Actions rowActions{actions.review,
                                       [this](const QString &id, bool open) { m_memory.rowExpanded.insert(id, open); }};
        parts.append(new Card(new Rows(
            listed, [](const Finding &f) { return f.id; },
            [&](const Finding &f) -> QWidget * {
                // A row the user has opened or closed keeps that choice by its id; a row never
                // touched falls back to the default for its finding.
                const bool expanded = m_memory.rowExpanded.value(f.id, FindingRow::initiallyExpanded(f));
                return new FindingRow(f, first && *first == f.id, state.fixing, expanded, rowActions);
            })));
    }
    // This looks at the ranked findings alone, so it can appear below a card of by-hand rows. With
    // 0 or 1 scans it says that checking is still going on; from the second scan on it states that
    // nothing is wasting memory.
    if (ranked.isEmpty()) {
        EmptyState *empty = state.scans < 2
                                ? new EmptyState(QStringLiteral("leaf"), QStringLiteral("Checking\u2026"),
                                                 QStringLiteral("This takes a few seconds."), true)
                                : new EmptyState(QStringLiteral("leaf"), QStringLiteral("Nothing is wasting memory"),
                                                 QStringLiteral("Korvane will tell you when that changes."), false);
        parts.append(new Card(empty));
    }
    return vstack(parts, 12);
}

} // namespace korvane
