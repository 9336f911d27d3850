/*
 * Builds the memory page as a column of long-lived cards and feeds one reading at a time into
 * them. The static rules near the top turn a State into texts, colours, amounts and yes-or-no
 * choices, so the cards hold little logic of their own. The constructor makes the fixed cards
 * once, and refresh() takes a single State, hands it to the cards, then lists them as slots in
 * page order for a keyed sync that places, updates, shows or hides them. Cards for stuck windows
 * are the exception, made during a refresh under a key built from the finding's id. The verdict
 * and findings cards read their callbacks through the page's m_source, so that must be in place
 * before they are built.
 */
#include "app/overview/OverviewView.h"

#include "app/fixflow/EditorWindowsCard.h"
#include "app/fixflow/LedgerCard.h"
#include "app/fixflow/SystemWorkCard.h"
#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/PaintBands.h"
#include "kit/Row.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/SymbolImage.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ScrollAnchor.h"
#include "app/overview/FindingRow.h"
#include "app/overview/StabilityCard.h"
#include "app/overview/StuckWindowCard.h"
#include "core/diagnosis/FixRanking.h"
#include "core/diagnosis/Recovery.h"
#include "core/editor/EditorDetector.h"
#include "core/sampling/Display.h"

#include <QPaintEvent>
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

    void setRing(ThemeColor ring, qreal width)
    {
        // Refreshes call this with unchanged values much of the time; returning early avoids a
        // repaint for each of them.
        if (m_ring == ring && m_width == width)
            return;
        m_ring = ring;
        m_width = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The card paints itself first, so the ring lies on top of its background. A width of zero
        // means no ring and ends the work here.
        Card::paintEvent(event);
        if (m_width <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An inner stroke: half the width inside the edge.
        const qreal inset = m_width / 2;
        // A pen is centred on its path, so the path moves in by half the width to keep the whole
        // stroke inside the widget. With a width of 1.5 the path sits 0.75 from the edge and the
        // stroke covers 0 to 1.5; without the inset the outer half would be clipped.
        painter.setPen(QPen(m_ring.resolve(palette()), m_width));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        paintInBands(painter, event->region(), devicePixelRatioF(),
                     [&] { painter.drawRoundedRect(ring, cornerRadius, cornerRadius); });
    }

private:
    // Changed through setRing() after construction, which is what schedules the repaint.
    ThemeColor m_ring;
    qreal m_width;
};
} // namespace

// --- Rules ---

bool OverviewView::urgent(const State &state)
{
    // Without a forecast nothing counts as urgent, so a page that is still waiting for one shows
    // neither the ring nor the upper shield.
    return state.forecast
           && (state.forecast->risk == MemoryRisk::warning || state.forecast->risk == MemoryRisk::critical);
}

uint64_t OverviewView::rescueAmount(const State &state)
{
    return Recovery::recoverable(Recovery::rescuable(state.findings));
}

bool OverviewView::urgentRescue(const State &state)
{
    // Risk alone is not enough: with nothing to recover there is no rescue to offer, even at
    // critical.
    return urgent(state) && rescueAmount(state) > 0;
}

bool OverviewView::bigRescueOffered(const State &state)
{
    // Gives way to the urgent rescue, so the verdict's own button and the shield's rescue flag are
    // not on at the same time. At risk with any amount above zero this is false however large the
    // amount; without risk it needs at least bigRescue.
    return rescueAmount(state) >= bigRescue && !urgentRescue(state);
}

QString OverviewView::stateSymbol(const std::optional<MachineDiagnosis> &diagnosis)
{
    if (!diagnosis)
        return QStringLiteral("circle.dotted");
    switch (diagnosis->state.value()) {
    case MachineState::Case::comfortable: return QStringLiteral("checkmark.circle.fill");
    case MachineState::Case::strained: return QStringLiteral("exclamationmark.circle.fill");
    case MachineState::Case::struggling: return QStringLiteral("flame.fill");
    case MachineState::Case::unknown: return QStringLiteral("circle.dotted");
    }
    // Reached only if the value matches none of the cases above; it then looks the same as
    // unknown. stateColor() falls back in the same way, so symbol and colour should be changed
    // together.
    return QStringLiteral("circle.dotted");
}

ThemeColor OverviewView::stateColor(const std::optional<MachineDiagnosis> &diagnosis)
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

QString OverviewView::headline(const State &state)
{
    return state.diagnosis ? state.diagnosis->headline : QStringLiteral("Reading your computer\u2026");
}

QString OverviewView::detail(const State &state)
{
    return state.diagnosis ? state.diagnosis->detail : QStringLiteral("This takes a few seconds.");
}

QString OverviewView::rescueNote(const State &state)
{
    // A running fix wins over the other two notes, matching the button, which setState() disables
    // for the same reason.
    if (state.fixing)
        return QStringLiteral("Finishing the fix in progress first\u2026");
    // One finding that needs confirmation is enough to switch the promise to approval. An empty
    // list gives the other text.
    const bool asks = std::any_of(state.rescuable.begin(), state.rescuable.end(),
                                  [](const Finding &f) { return f.needsConfirmation; });
    return asks ? QStringLiteral("You approve each one first.") : QStringLiteral("Nothing you're using is closed.");
}

QString OverviewView::pressure(const std::optional<Sample> &sample)
{
    return sample ? sample->pressure.title() : QStringLiteral("Unavailable");
}

QString OverviewView::swapIn(const State &state)
{
    // A missing diagnosis and a diagnosis without a rate both read as absent, which keeps "not
    // measured" apart from a measured rate of zero.
    if (!state.diagnosis || !state.diagnosis->swapInRate)
        return Display::absent;
    return Display::rate(state.diagnosis->swapInRate);
}

std::optional<QString> OverviewView::ledgerLine(const RecoveryLedger &ledger)
{
    // Tests the bytes and not the number of fixes, so a ledger with one fix and zero bytes freed
    // has no line here, although the ledger card, which tests the fixes, still shows. One fix ends
    // in "1 fix", three end in "3 fixes".
    if (ledger.lifetimeFreed == 0)
        return std::nullopt;
    return Display::bytes(ledger.lifetimeFreed) + QStringLiteral(" freed in ") + QString::number(ledger.fixes)
           + QStringLiteral(" fix") + (ledger.fixes == 1 ? QString() : QStringLiteral("es"));
}

qreal OverviewView::outlineWidth(const State &state)
{
    // Zero switches the ring off in VerdictCard::paintEvent().
    return urgent(state) ? 1.5 : 0;
}

QList<Finding> OverviewView::actionable(const QList<Finding> &findings)
{
    QList<Finding> result;
    // Busy editor windows are left out even when they carry a fix, so they enter neither the
    // ranking nor the list handed to "Fix everything safe".
    for (const Finding &f : findings)
        if (f.fix && f.detectorID != EditorDetector::busyWindowID)
            result.append(f);
    return result;
}

QList<Finding> OverviewView::byHand(const QList<Finding> &findings)
{
    QList<Finding> result;
    // Requires the absence of a fix, where actionable() requires one, so no finding can pass both
    // filters. Findings without steps are dropped too, since there would be nothing to tell the
    // user to do.
    for (const Finding &f : findings)
        if (!f.fix && !f.steps.isEmpty() && f.estimate.bytes >= byHandMinimum)
            result.append(f);
    return result;
}

QString OverviewView::findingsTitle(const QList<Finding> &ranked, bool checking)
{
    return ranked.isEmpty() && !checking ? QStringLiteral("Nothing to fix") : QStringLiteral("What's using your memory");
}

bool OverviewView::offersFixEverything(const QList<Finding> &ranked)
{
    // Counts only findings that need no approval and free something. With three ranked findings,
    // one needing confirmation and one estimated at 0 bytes, the count is 1 and the button stays
    // hidden.
    return std::count_if(ranked.begin(), ranked.end(), [](const Finding &f) {
               return !f.needsConfirmation && f.estimate.bytes > 0;
           }) >= 2;
}

std::optional<QString> OverviewView::firstID(const QList<Finding> &ranked)
{
    // Marking a row as the one to start with means nothing when it is the only one, so a list of
    // one or none yields no id.
    if (ranked.size() < 2)
        return std::nullopt;
    const auto first = FixRanking::first(ranked);
    return first ? std::optional<QString>(first->id) : std::nullopt;
}

// --- The page ---

// The verdict card, built once: a reading changes its texts, figures, ring
// and which of its parts show.
class OverviewView::Verdict : public VerdictCard {
public:
    // Starts with a ring width of zero and empty texts; the page's first refresh fills them in.
    // The page pointer is kept because the button looks up its action at click time.
    explicit Verdict(OverviewView *page) : VerdictCard(new QWidget, Theme::warning(), 0), m_page(page)
    {
        using namespace ViewParts;
        const Actions &actions = m_page->m_source.actions;
        m_topShield = new ShieldStatus({}, false, actions.shield);
        m_topDivider = new Divider;
        m_symbol = new SymbolImage(stateSymbol(std::nullopt), 30, stateColor(std::nullopt), QSize(36, 36));
        m_headline = text(QString(), Typo::verdict());
        m_detail = text(QString(), Typo::body(), Theme::secondary());
        m_summary = text(QString(), Typo::body());
        m_summaryBox = topPadded(m_summary, 4);
        // Does nothing once the latest reading said the application is gone, or when no rescue
        // action was supplied.
        m_free = button(QString(), [this] {
            const Actions &actions = m_page->m_source.actions;
            if (m_alive && actions.shield.showRescue)
                actions.shield.showRescue();
        });
        primaryButton(m_free);
        ActionButtonStyle::setControlSize(m_free, ControlSize::large);
        m_rescueNote = text(QString(), Typo::detail(), Theme::secondary());
        m_freeBox = topPadded(hstackFlexible({m_free, m_rescueNote}, 1, VerticalAlignment::center, 12), 12);
        // The gauge comes from an optional factory. Without one m_gauge stays null, the loop that
        // fills the column skips it, and setState() leaves it alone.
        if (actions.memoryGauge.make)
            m_gauge = actions.memoryGauge.make();
        m_memory = new Metric(QStringLiteral("Memory"), QString());
        m_byHand = new Metric(QStringLiteral("Yours to close"), QString());
        m_pressure = new Metric(QStringLiteral("Memory pressure"), QString());
        m_swapIn = new Metric(QStringLiteral("Reading back from disk"), QString());
        m_bottomDivider = new Divider;
        m_bottomShield = new ShieldStatus({}, false, actions.shield);
        const int side = Typo::symbolPixels(Typo::subheadlineSize);
        auto *seal = new SymbolImage(QStringLiteral("checkmark.seal"), side, Theme::secondary(), QSize(side, side));
        seal->setFont(Typo::caption());
        m_ledger = text(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
        m_ledgerRow = hstack({seal, m_ledger}, VerticalAlignment::firstTextBaseline, 6);

        auto *column = new QVBoxLayout(content());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(16);
        for (QWidget *part : std::initializer_list<QWidget *>{
                 m_topShield, m_topDivider,
              hstackFlexible({m_symbol, vstack({m_headline, m_detail, m_summaryBox, m_freeBox}, 4)}, 1,
                             VerticalAlignment::top, 16),
              new Divider, m_gauge, new MetricRow({m_memory, m_byHand, m_pressure, m_swapIn}), m_bottomDivider,
              m_bottomShield, m_ledgerRow})
            if (part)
                column->addWidget(part);
    }

    void setState(const State &state)
    {
        using namespace ViewParts;
        const Actions &actions = m_page->m_source.actions;
        // Only the shield for the current risk level receives the new state. The hidden one keeps
        // its older content until the risk changes, and is then updated before it becomes visible.
        const bool atRisk = urgent(state);
        // The shield sits above the verdict while memory is at risk, below it otherwise.
        (atRisk ? m_topShield : m_bottomShield)->setState(state.shield, atRisk && urgentRescue(state));
        m_topShield->setVisible(atRisk);
        m_topDivider->setVisible(atRisk);
        m_bottomShield->setVisible(!atRisk);
        m_bottomDivider->setVisible(!atRisk);

        m_symbol->setSymbol(stateSymbol(state.diagnosis));
        m_symbol->setColor(stateColor(state.diagnosis));
        m_headline->setText(headline(state));
        m_detail->setText(detail(state));
        const QString summary = state.diagnosis ? state.diagnosis->summary : QString();
        m_summary->setText(summary);
        showKeepingPlace(m_summaryBox, !summary.isEmpty());
        const bool offered = bigRescueOffered(state);
        showKeepingPlace(m_freeBox, offered);
        // The texts change only while the offer shows; the hidden button keeps its last title. The
        // accessible name is set along with the title, so a screen reader announces the current
        // amount.
        if (offered) {
            const QString title = QStringLiteral("Free ") + Display::bytes(rescueAmount(state)) + QStringLiteral(" now");
            m_free->setText(title);
            m_free->setAccessibleName(title);
            m_free->setEnabled(!state.fixing);
            m_rescueNote->setText(rescueNote(state));
        }
        m_alive = state.appAlive;

        // Without a diagnosis the gauge gets zero recoverable bytes and no colour, rather than the
        // grey that stateColor() would return.
        const uint64_t recoverable = state.diagnosis ? state.diagnosis->recoverable : 0;
        if (m_gauge && actions.memoryGauge.update)
            actions.memoryGauge.update(m_gauge, state.sample, recoverable,
                                       state.diagnosis ? std::optional<ThemeColor>(stateColor(state.diagnosis))
                                                       : std::nullopt);
        m_memory->setValue(state.memoryLabel);
        // The metric leaves the row when there is nothing to close by hand, instead of showing a
        // zero.
        const bool byHand = state.diagnosis && state.diagnosis->byHand > 0;
        m_byHand->setVisible(byHand);
        if (byHand)
            m_byHand->setValue(Display::bytes(state.diagnosis->byHand));
        m_pressure->setValue(pressure(state.sample));
        m_swapIn->setValue(swapIn(state));

        const auto line = ledgerLine(state.ledger);
        showKeepingPlace(m_ledgerRow, line.has_value());
        m_ledger->setText(line.value_or(QString()));
        // Every risk below critical gets the warning colour, also when there is no risk at all;
        // outlineWidth() is then zero, so that colour is not seen.
        setRing(state.forecast && state.forecast->risk == MemoryRisk::critical ? Theme::critical() : Theme::warning(),
                outlineWidth(state));
    }

private:
    OverviewView *m_page;
    bool m_alive = true;
    ShieldStatus *m_topShield;
    QWidget *m_topDivider;
    SymbolImage *m_symbol;
    KitLabel *m_headline;
    KitLabel *m_detail;
    KitLabel *m_summary;
    QWidget *m_summaryBox;
    QPushButton *m_free;
    KitLabel *m_rescueNote;
    QWidget *m_freeBox;
    QWidget *m_gauge = nullptr;
    Metric *m_memory;
    Metric *m_byHand;
    Metric *m_pressure;
    Metric *m_swapIn;
    QWidget *m_bottomDivider;
    ShieldStatus *m_bottomShield;
    KitLabel *m_ledger;
    QWidget *m_ledgerRow;
};

// "What's using your memory": the header with "Fix everything safe", one row
// per finding kept by its id, or the empty state.
class OverviewView::Findings : public QWidget {
public:
    explicit Findings(OverviewView *page) : m_page(page)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // Fixes what the page lists now.
        m_everything = ViewParts::button(QStringLiteral("Fix everything safe"), [this] {
            if (m_page->m_source.actions.fixAllSafe)
                m_page->m_source.actions.fixAllSafe(m_ranked);
        });
        secondaryButton(m_everything);
        m_header = new SectionHeader(findingsTitle({}, true), {}, m_everything);
        m_header->setContentsMargins(4, 0, 4, 0);
        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Rows are keyed by finding id, so a row can survive a new reading and a change of rank
        // instead of being rebuilt.
        m_rows = std::make_unique<KeyedRows<QString, ViewParts::DividedRow>>(rows);
        m_list = new Card(list);
        m_checking = new Card(new EmptyState(QStringLiteral("leaf"), QStringLiteral("Checking\u2026"),
                                             QStringLiteral("This takes a few seconds."), true));
        m_nothing = new Card(new EmptyState(QStringLiteral("leaf"), QStringLiteral("Nothing is wasting memory"),
                                            QStringLiteral("Korvane will tell you when that changes."), false));
        for (QWidget *part : std::initializer_list<QWidget *>{m_header, m_list, m_checking, m_nothing})
            column->addWidget(part);
    }

    void setState(const State &state)
    {
        using namespace ViewParts;
        // Stored in a member because the "Fix everything safe" button reads it on click, long
        // after this call has returned.
        m_ranked = FixRanking::ranked(actionable(state.findings));
        const QList<Finding> manual = byHand(state.findings);
        const auto first = firstID(m_ranked);

        m_header->textColumn()->setTitle(findingsTitle(m_ranked, state.scans < 2));
        m_everything->setVisible(offersFixEverything(m_ranked));
        m_everything->setEnabled(!state.fixing);

        // Rows to close by hand come before the ranked fixes, so the top row and the recommended
        // row can differ. With one manual finding M and ranked A and B, where A is recommended,
        // the order is M, A, B: M is told it is first in the list, while A carries the
        // recommendation.
        const QList<Finding> listed = manual + m_ranked;
        // The row callbacks outlive this call, so they capture the page pointer by value. What the
        // user opens or closes is stored in the page, not in the row.
        OverviewView *page = m_page;
        FindingRow::Actions rowActions{page->m_source.actions.review, [page](const QString &id, bool open) {
                                           page->m_memory.rowExpanded.insert(id, open);
                                       }};
        const bool fixing = state.fixing;
        m_rows->sync(
            listed, [](const Finding &f) { return f.id; },
            [&](const Finding &f) {
                // The user's stored choice wins; an id without one uses the finding's default. It
                // is read only when a row is made, so later readings do not reopen a row the user
                // closed.
                const bool expanded = page->m_memory.rowExpanded.value(f.id, FindingRow::initiallyExpanded(f));
                return new DividedRow(new FindingRow(f, first && *first == f.id, fixing, expanded, rowActions));
            },
            [&](DividedRow *row, const Finding &f, int index) {
                row->setFirst(index == 0);
                static_cast<FindingRow *>(row->row())->update(f, first && *first == f.id, fixing);
            });
        m_list->setVisible(!m_rows->isEmpty());
        // Both placeholders need an empty ranking, and the number of scans picks between them:
        // below two the page is still checking. The header's title uses the same limit, so change
        // them together.
        m_checking->setVisible(m_ranked.isEmpty() && state.scans < 2);
        m_nothing->setVisible(m_ranked.isEmpty() && state.scans >= 2);
    }

    FindingRow *row(const QString &id) const
    {
        // Null for an id that is not listed. The cast holds because setState() puts nothing but a
        // FindingRow into these holders.
        ViewParts::DividedRow *holder = m_rows->row(id);
        return holder ? static_cast<FindingRow *>(holder->row()) : nullptr;
    }

private:
    OverviewView *m_page;
    QList<Finding> m_ranked;
    SectionHeader *m_header;
    QPushButton *m_everything;
    std::unique_ptr<KeyedRows<QString, ViewParts::DividedRow>> m_rows;
    QWidget *m_list;
    QWidget *m_checking;
    QWidget *m_nothing;
};

// One card of the page for this reading, keyed by its kind.
struct OverviewView::Slot {
    // The sync matches cards by this text, so it must be unique within a reading. Stuck windows
    // add the prefix "stuck:" to their finding's id, which keeps them apart from the fixed kinds.
    QString kind;
    QWidget *view = nullptr; // null: made by `make` the first time
    std::function<QWidget *()> make;
    std::function<void(QWidget *)> update;
    // Whether it shows; unset for a card that hides itself.
    std::optional<bool> visible = true;
};

// Makes the cards in no particular visual order; their place on the page comes from the order of
// the slots in refresh(). Cards from optional factories stay null when the factory is unset and
// are then left out.
OverviewView::OverviewView(Source source, QWidget *parent) : LiveView(parent), m_source(std::move(source))
{
    const Actions &actions = m_source.actions;
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    m_cards = std::make_unique<KeyedRows<QString>>(m_column);
    m_verdict = new Verdict(this);
    m_findings = new Findings(this);
    m_restart = new Card(new Row(QStringLiteral("arrow.clockwise.circle"), Theme::warning(),
                                 QStringLiteral("A restart would help now"),
                                 QStringLiteral("There is little left that Korvane can safely free. Restarting clears "
                                                "the swap your computer has built up.")));
    m_keptCopies = new KeptCopyCard::View(actions.keptCopies);
    m_hold = new HoldCard::View(actions.now, actions.holds);
    m_stability = new StabilityCard({actions.stabilityDiskHandoff, {}});
    m_editor = new EditorWindowsCard::View(editorActionWidth, actions.review);
    // Works on a copy, because the login action is wrapped below. An unset action stays unset, so
    // the checklist can still tell that it is missing.
    SetupChecklist::Actions checklist = actions.checklist;
    if (checklist.openAtLogin) {
        // The row ticks at once when the registration took.
        checklist.openAtLogin = [this, register_ = checklist.openAtLogin] {
            // The result goes straight back to the row, and the refresh waits for the next turn of
            // the event loop so it does not run inside the row's own callback. Passing the page as
            // the timer's context drops the refresh if the page is destroyed first.
            const bool on = register_();
            QTimer::singleShot(0, this, [this] { refreshNow(); });
            return on;
        };
    }
    m_checklist = new SetupChecklist(checklist);
    m_systemWork = new SystemWorkCard::View(actions.openURL);
    m_ledger = new LedgerCard::View(actions.receipts);
    m_background = new BackgroundItemsCard(false, {actions.reveal, actions.openLoginItems, {}});
    if (actions.processorCard)
        m_processor = actions.processorCard();
    if (actions.diskHandoffCard.make)
        m_disk = actions.diskHandoffCard.make();
    if (actions.systemServicesCard.make)
        m_services = actions.systemServicesCard.make();
    if (actions.weekCard.make)
        m_week = actions.weekCard.make();
    // Right before it is first shown.
    refreshNow();
}

OverviewView::~OverviewView() = default;

QWidget *OverviewView::card(const QString &kind) const
{
    // Asks whether the card would show if the page did, so the answer is right while the page
    // itself is hidden. An unknown kind and a hidden card both give null.
    QWidget *view = m_cards->row(kind);
    return view && view->isVisibleTo(this) ? view : nullptr;
}

QWidget *OverviewView::findingRow(const QString &id) const
{
    return m_findings->row(id);
}

void OverviewView::refresh()
{
    if (!m_source.state)
        return;
    // One reading serves the whole pass, so the cards cannot disagree with one another. It also
    // has to live until the sync at the end, since the slots for stuck windows refer to its
    // findings.
    const State state = m_source.state();
    const Actions &actions = m_source.actions;

    m_verdict->setState(state);
    m_findings->setState(state);

    QList<Slot> cards;
    // Cards with nothing to show are still listed, as not visible, which keeps their widget and
    // their place for the next reading. Only a card that was never made is left out.
    const auto kept = [&cards](const QString &kind, QWidget *view, std::optional<bool> visible = true) {
        if (view)
            cards.append({kind, view, {}, {}, visible});
    };
    // Cards other pages own update themselves from the model and hide while empty.
    const auto owned = [&kept](const QString &kind, QWidget *view, const OwnedCard &card) {
        // Passes an unset visibility, so the sync does not override the card's own decision to
        // hide.
        if (view && card.update)
            card.update(view);
        kept(kind, view, std::nullopt);
    };

    kept(QStringLiteral("verdict"), m_verdict);
    m_keptCopies->setState(state.keptCopies);
    kept(QStringLiteral("kept-copies"), m_keptCopies, !state.keptCopies.isEmpty());
    // One card per stuck window, kept for its finding.
    for (const Finding &stuck : StuckWindowCard::stuck(state.findings)) {
        // The finding is copied into the slot because the list being looped over is gone after the
        // loop. The full list is held by reference, which is fine only as long as the slot runs
        // within this refresh.
        const QList<Finding> &findings = state.findings;
        const bool fixing = state.fixing;
        cards.append({QStringLiteral("stuck:") + stuck.id, nullptr,
                      [review = actions.review] { return new StuckWindowCard(review); },
                      [stuck, &findings, fixing](QWidget *view) {
                          static_cast<StuckWindowCard *>(view)->setState(stuck, findings, fixing);
                      },
                      true});
    }
    kept(QStringLiteral("restart"), m_restart, state.diagnosis && state.diagnosis->restartRecommended);
    // The visibility test uses the same held items, candidates, forecast and problem as the
    // content, so the card does not appear without something to say.
    m_hold->setState(state.held, state.holdCandidates, state.forecast, state.holdProblem);
    kept(QStringLiteral("hold"), m_hold,
         HoldCard::View::shows(state.held, HoldCard::offered(state.holdCandidates, state.forecast),
                               state.holdProblem));
    m_stability->setState(state.stabilityIssues, state.recentRestarts);
    kept(QStringLiteral("stability"), m_stability, StabilityCard::shows(state.stabilityIssues, state.recentRestarts));
    owned(QStringLiteral("disk"), m_disk, actions.diskHandoffCard);
    kept(QStringLiteral("processor"), m_processor);
    kept(QStringLiteral("findings"), m_findings);
    m_editor->setState(state.editorWindows, state.fixing);
    kept(QStringLiteral("editor"), m_editor, !state.editorWindows.isEmpty());
    m_checklist->setState(state.checklist);
    kept(QStringLiteral("checklist"), m_checklist, SetupChecklist::shows(state.checklist));
    m_systemWork->setState(state.systemActivities);
    kept(QStringLiteral("systemWork"), m_systemWork, !state.systemActivities.isEmpty());
    owned(QStringLiteral("services"), m_services, actions.systemServicesCard);
    owned(QStringLiteral("week"), m_week, actions.weekCard);
    m_ledger->setState(state.ledger);
    kept(QStringLiteral("ledger"), m_ledger, state.ledger.fixes >= 1);
    m_background->setItems(state.backgroundItems);
    kept(QStringLiteral("background"), m_background, !state.backgroundItems.isEmpty());

    // Fixed cards supply their widget; a stuck window's slot has none and calls its maker, which
    // builds the card without a finding. Its content comes from the slot's update.
    m_cards->sync(
        cards, [](const Slot &slot) { return slot.kind; },
        [](const Slot &slot) { return slot.view ? slot.view : slot.make(); },
        [](QWidget *view, const Slot &slot, int) {
            // The content is updated before the visibility, so a card that reappears does not
            // first show an older reading.
            if (slot.update)
                slot.update(view);
            if (!slot.visible)
                return;
            // Never show a card that has no parent yet: it would become a window.
            if (!*slot.visible)
                view->hide();
            else if (view->parentWidget())
                view->show();
        });
}

} // namespace korvane
