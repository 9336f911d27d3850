/*
 * Fills the Storage page from the cleanup flow's state. The constructor builds the cards with
 * empty or placeholder content, and refresh() then pushes scan, selection, messages, explanation
 * and receipts into those same widgets. Button clicks go to CleanupFlow, and what comes of them
 * returns through AppModel::changed, while filter, row count and open rows live here and their
 * changes call refreshNow() themselves. Within a refresh the cards are updated before
 * followReview(), because giving the keyboard back depends on which controls have just been
 * enabled or disabled.
 */
#include "app/storage-network/StoragePage.h"

#include "kit/BusyRow.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KeyedRows.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/SearchField.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "kit/Well.h"
#include "app/model/AppModel.h"
#include "app/model/OnDeviceModel.h"
#include "app/storage-network/CleanupButtons.h"
#include "app/storage-network/CleanupRow.h"
#include "app/storage-network/StorageOverview.h"
#include "app/storage-network/StorageScanBreakdown.h"
#include "core/sampling/Display.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int cardGap = 16;
constexpr int searchWidth = 260;

// Makes a parentless box, so the caller must put it into a layout or another widget that takes it
// over. Callers that add children later ask for the layout through the pointer; null means they
// don't need it.
QWidget *column(int spacing, QVBoxLayout **layout = nullptr)
{
    auto *box = new QWidget;
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    if (layout)
        *layout = stack;
    return box;
}

// Unlike in column(), the stack pointer is required: it is written without a check.
QWidget *line(VerticalAlignment alignment, int spacing, HStack **stack)
{
    auto *box = new QWidget;
    *stack = new HStack(alignment, spacing, box);
    return box;
}

// Returns the button it was given, so that naming can wrap the creation in one expression. The
// object name is what findChild() looks a widget up by.
QPushButton *named(QPushButton *button, const QString &name)
{
    button->setObjectName(name);
    return button;
}

// A divider over what follows it, hidden together with it.
QWidget *dividedPart(QWidget *part)
{
    QVBoxLayout *stack = nullptr;
    QWidget *box = column(12, &stack);
    stack->addWidget(new Divider);
    stack->addWidget(part);
    return box;
}

// Leaves the button alone when the text is the same, since refreshes come often and mostly repeat
// what is already there.
void setText(QPushButton *button, const QString &text)
{
    if (button->text() != text)
        button->setText(text);
}

} // namespace

DiskCleanupView::DiskCleanupView(AppModel &model, QWidget *parent) : LiveView(parent), m_model(model)
{
    // The page lies in the window's scroll area; it has none of its own.
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(cardGap);

    // The cards stand on the page in the order they are added here, from the overview down to the
    // receipts.
    m_overview = new StorageOverview(model);
    stack->addWidget(m_overview);
    // A click on a category takes the same way as typing in the search field: both end in
    // setFilter(), so there is one filter for the two.
    m_breakdown = new StorageScanBreakdown([this](const QString &text) { setFilter(text); });
    stack->addWidget(m_breakdown);
    stack->addWidget(cleanUpCard());
    m_results = resultsCard();
    stack->addWidget(m_results);
    m_receipts = receiptsCard();
    stack->addWidget(m_receipts);

    // The model is followed only once every card exists, because refresh() uses their widgets and
    // both KeyedRows without null checks. The call after it fills the page at once instead of
    // waiting for the model's first change.
    follow(&model, &AppModel::changed);
    refreshNow();
}

// Defined here, where KeyedRows and CleanupRow are complete; the header only declares them, and
// the unique_ptr members need the full types to delete their rows.
DiskCleanupView::~DiskCleanupView() = default;

void DiskCleanupView::setFilter(const QString &filter)
{
    // The comparison also ends a loop: showResults() writes the filter into the search field,
    // whose textChanged leads back here with the text already held.
    if (filter == m_filter)
        return;
    m_filter = filter;
    refreshNow();
}

// The count grows by a page and is not set back by a new filter or scan. With 45 folders and no
// filter the list shows 20, then 40, then all 45 with the count at 60.
void DiskCleanupView::showMore()
{
    m_visibleCount += pageSize;
    refreshNow();
}

// Finds only rows now in the list: a folder the filter leaves out, or one past the visible count,
// gives null even though the scan holds it.
CleanupRow *DiskCleanupView::row(const QString &url) const
{
    ListSlot<CleanupRow> *slot = m_rows->row(url);
    return slot ? slot->row() : nullptr;
}

// Builds the card with its scanning, moving and message parts all in place; showCleanUp() decides
// which of them are seen. The members set here are what that method later works on, so each must
// be assigned before the first refresh.
QWidget *DiskCleanupView::cleanUpCard()
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(12, &stack);

    HStack *buttons = nullptr;
    QWidget *buttonRow = line(VerticalAlignment::center, 8, &buttons);
    m_scanCaches = named(CleanupButtons::secondary(QStringLiteral("Scan developer caches")), QStringLiteral("scanCaches"));
    m_choose = named(CleanupButtons::primary(QStringLiteral("Choose folder\u2026")), QStringLiteral("chooseFolder"));
    // The buttons call the flow directly and change nothing on the page. The busy rows appear when
    // the flow reports its new state and a refresh reads it.
    connect(m_scanCaches, &QPushButton::clicked, &flow, &CleanupFlow::scanDeveloperCaches);
    connect(m_choose, &QPushButton::clicked, &flow, &CleanupFlow::chooseCleanupFolder);
    buttons->addFixed(m_scanCaches);
    buttons->addFixed(m_choose);
    stack->addWidget(new SectionHeader(QStringLiteral("Clean up"),
                                       QStringLiteral("Folders move to Trash only after you approve. "
                                                      "Space is freed when you empty Trash."),
                                       buttonRow));
    stack->addWidget(new KitLabel(QStringLiteral("Finds dependency folders and build or download caches."),
                                  Typo::caption(), Theme::secondary()));

    m_stopScan = named(CleanupButtons::secondary(QStringLiteral("Stop")), QStringLiteral("stopScan"));
    connect(m_stopScan, &QPushButton::clicked, &flow, &CleanupFlow::stopScan);
    m_scanning = dividedPart(new BusyRow(QStringLiteral("Scanning\u2026"), m_stopScan));
    stack->addWidget(m_scanning);
    m_stopMove = named(CleanupButtons::secondary(QStringLiteral("Stop")), QStringLiteral("stopMove"));
    connect(m_stopMove, &QPushButton::clicked, &flow, &CleanupFlow::stopMove);
    m_moving = dividedPart(new BusyRow(QStringLiteral("Moving to Trash\u2026"), m_stopMove));
    stack->addWidget(m_moving);
    // Made without text: showCleanUp() fills it in when the flow has a message, and until then its
    // box is hidden together with the divider.
    m_message = new Note(QStringLiteral("info.circle"), QString());
    m_message->setObjectName(QStringLiteral("cleanupMessage"));
    m_messageBox = dividedPart(m_message);
    stack->addWidget(m_messageBox);
    return new Card(content);
}

namespace {

// Hands the keyboard from a control about to be disabled or hidden to one
// beside it. Left to itself, the focus would walk on to the next control of
// the window, and the window's scroll area would scroll to wherever that is.
void handFocus(QWidget *from, QWidget *to)
{
    // The focus may sit on the control itself or on something inside it, so a whole busy row can
    // be passed as the source. The target must already be shown and enabled, or the focus stays
    // where it is; that is why showCleanUp() prepares the target before calling this.
    const QWidget *focused = QApplication::focusWidget();
    if (focused && (focused == from || from->isAncestorOf(focused)) && to->isVisibleTo(to->window()) && to->isEnabled())
        to->setFocus(Qt::OtherFocusReason);
}

} // namespace

void DiskCleanupView::showCleanUp()
{
    const CleanupFlow &flow = m_model.cleanup();
    // Scanning and moving both lock the two start buttons, so neither kind of work can be started
    // from here while the other runs.
    const bool busy = flow.scanning() || flow.moving();
    // What comes is shown and enabled first and takes the keyboard from what
    // goes, which is then disabled or hidden: the scan's Stop from the button
    // that started it, and the other way round when the scan ends.
    if (flow.scanning())
        m_scanning->setVisible(true);
    if (flow.moving())
        m_moving->setVisible(true);
    // When idle, the start buttons are enabled before the handover below, since handFocus()
    // refuses a disabled target.
    if (!busy) {
        m_scanCaches->setEnabled(true);
        m_choose->setEnabled(true);
    }
    // Either start button may hold the keyboard when a scan begins. If the first call moves it,
    // the second finds the focus elsewhere and does nothing.
    if (flow.scanning()) {
        handFocus(m_scanCaches, m_stopScan);
        handFocus(m_choose, m_stopScan);
    } else {
        // Covers the end of a scan: the focus inside the scanning row goes to the move's Stop if a
        // move is running, otherwise to the button that scans the caches.
        handFocus(m_scanning, busy ? m_stopMove : m_scanCaches);
    }
    // From here on the final state is applied. Doing this before the handover would disable or
    // hide the focused control first, and Qt would choose the next one itself.
    m_scanCaches->setEnabled(!busy);
    m_choose->setEnabled(!busy);
    m_scanning->setVisible(flow.scanning());
    m_moving->setVisible(flow.moving());
    // Once a stop is requested the button is disabled, but its row stays until the flow no longer
    // reports a move.
    m_stopMove->setEnabled(!flow.stopRequested());
    m_messageBox->setVisible(flow.message().has_value());
    if (flow.message())
        m_message->textLabel()->setText(*flow.message());
}

// Builds the card for a finished scan. Everything that depends on the scan starts empty and is
// filled by showResults(), which refresh() calls before it makes the card visible.
QWidget *DiskCleanupView::resultsCard()
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(12, &stack);

    HStack *heading = nullptr;
    QWidget *headingRow = line(VerticalAlignment::center, 12, &heading);
    m_folderCount = new KitLabel(QString(), Typo::section(), Theme::primary(), KitLabel::Lines::one);
    m_folderCount->setToolTip(QStringLiteral("Sizes are estimates."));
    m_folderCount->setObjectName(QStringLiteral("folderCount"));
    heading->addFixed(m_folderCount);
    heading->addSpacer(12);
    m_search = new SearchField(QStringLiteral("Find a project or category"), m_filter);
    m_search->setFixedWidth(searchWidth);
    m_search->lineEdit()->setObjectName(QStringLiteral("cleanupFilter"));
    connect(m_search, &SearchField::textChanged, this, [this](const QString &text) { setFilter(text); });
    heading->addFixed(m_search);
    stack->addWidget(headingRow);

    m_incomplete = new Note(QStringLiteral("exclamationmark.circle"),
                            QStringLiteral("Partial scan. Choose a smaller folder for a complete one."), Theme::warning());
    stack->addWidget(m_incomplete);

    // The selection bar.
    HStack *bar = nullptr;
    m_selectionBar = line(VerticalAlignment::center, 8, &bar);
    // These two buttons are kept in local variables because they are never updated one by one;
    // showResults() enables or disables them through the bar that holds them.
    QPushButton *old = named(CleanupButtons::secondary(QStringLiteral("Select old folders")), QStringLiteral("selectOld"));
    old->setToolTip(QStringLiteral("Up to 20 folders unchanged for 30 days, with no related work running."));
    connect(old, &QPushButton::clicked, &flow, &CleanupFlow::selectOlderCleanup);
    QPushButton *clear = named(CleanupButtons::secondary(QStringLiteral("Clear selection")),
                               QStringLiteral("clearSelection"));
    // Clearing means setting an empty selection; the summary and the Review button follow at the
    // next refresh.
    connect(clear, &QPushButton::clicked, &flow, [&flow] { flow.setSelection({}); });
    m_summary = new KitLabel(QString(), Typo::tabularDigits(Typo::detail()), Theme::secondary(), KitLabel::Lines::one);
    m_summary->setObjectName(QStringLiteral("selectionSummary"));
    m_review = named(CleanupButtons::primary(QStringLiteral("Review 0 selected")), QStringLiteral("review"));
    connect(m_review, &QPushButton::clicked, &flow, &CleanupFlow::reviewCleanup);
    bar->addFixed(old);
    bar->addFixed(clear);
    bar->addSpacer(12);
    bar->addFixed(m_summary);
    bar->addFixed(m_review);
    stack->addWidget(m_selectionBar);
    stack->addWidget(new Divider);

    m_empty = new EmptyState(QStringLiteral("folder.badge.questionmark"), QStringLiteral("No folders found"),
                             QStringLiteral("Only known dependency, build and cache folders are listed."));
    stack->addWidget(m_empty);

    QVBoxLayout *rows = nullptr;
    // The rows go into the inner layout managed by KeyedRows, while the box around it is kept so
    // that the list can be hidden as a whole.
    m_list = column(0, &rows);
    m_rows = std::make_unique<KeyedRows<QString, ListSlot<CleanupRow>>>(rows);
    stack->addWidget(m_list);

    // The number is written out here, while showMore() adds pageSize; the two have to be changed
    // together.
    m_more = new QPushButton(QStringLiteral("Show 20 more"));
    m_more->setObjectName(QStringLiteral("showMore"));
    quietButton(m_more);
    connect(m_more, &QPushButton::clicked, this, &DiskCleanupView::showMore);
    stack->addWidget(m_more, 0, Qt::AlignLeft);

    QVBoxLayout *tradeoffs = nullptr;
    m_tradeoffs = column(12, &tradeoffs);
    tradeoffs->addWidget(new Divider);
    m_explain = named(CleanupButtons::secondary(QStringLiteral("Explain on this computer")), QStringLiteral("explain"));
    connect(m_explain, &QPushButton::clicked, &flow, [&flow] { flow.explainDiskCleanup(); });
    // The reason is on the button from the start, as availability is not expected to change while
    // the page lives; showResults() keeps the button disabled in that case.
    if (!OnDeviceModel::available)
        m_explain->setToolTip(OnDeviceModel::unavailableReason);
    tradeoffs->addWidget(new SectionHeader(QStringLiteral("Tradeoffs"), {}, m_explain));
    m_explanation = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    m_explanation->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_explanationWell = new Well(m_explanation);
    tradeoffs->addWidget(m_explanationWell);
    stack->addWidget(m_tradeoffs);
    return new Card(content);
}

// Expects a scan to exist, which refresh() checks. Updates the widgets in place, so that typed
// text, focus and open rows survive a refresh.
void DiskCleanupView::showResults(const CleanupScan &scan)
{
    CleanupFlow &flow = m_model.cleanup();
    // Counts everything the scan found, not what the filter leaves.
    m_folderCount->setText(StorageScanBreakdown::countText(int(scan.candidates.size())));
    // The field is the user's while they type; it follows the filter only
    // when the filter was set elsewhere (a category of the breakdown).
    if (m_search->text() != m_filter)
        m_search->setText(m_filter);
    m_incomplete->setVisible(scan.incomplete);

    // The selection is the flow's and is read without regard to the filter, so a selected folder
    // whose row is filtered out still counts in the summary and on the Review button.
    const QList<CleanupCandidate> selected = flow.selectedCleanup();
    m_summary->setText(selectionSummary(selected));
    setText(m_review, QStringLiteral("Review ") + QString::number(selected.size()) + QStringLiteral(" selected"));
    m_review->setEnabled(!selected.isEmpty());
    // Disabling the bar disables all buttons in it during a move. Review also keeps its own state:
    // with nothing selected it stays disabled when the bar is enabled again.
    m_selectionBar->setEnabled(!flow.moving());

    // This is about the scan and not about the filter: the empty state appears when the scan
    // itself has no folders.
    const bool none = scan.candidates.empty();
    m_empty->setVisible(none);
    // The filter is applied first and the limit after it, so the limit counts matching rows. With
    // 45 folders, 30 of them matching and a limit of 20, the first 20 matches are shown; mid()
    // simply returns fewer when there are fewer.
    const QList<CleanupCandidate> shown = none ? QList<CleanupCandidate>()
                                               : filtered(scan, m_filter).mid(0, m_visibleCount);
    // A row that left the list starts closed when it comes back.
    QSet<QString> present;
    for (const CleanupCandidate &item : shown)
        present.insert(item.url);
    // Has to come before the sync, whose update step reads m_expanded to open or close each row.
    m_expanded.intersect(present);
    m_rows->sync(
        shown, [](const CleanupCandidate &item) { return item.url; },
        [this](const CleanupCandidate &item) {
            auto *row = new CleanupRow(m_model, item, false);
            // The URL is captured by value, because the item belongs to a list that is gone when
            // this method returns, while the row lives on.
            connect(row, &CleanupRow::expandedChanged, this, [this, url = item.url](bool open) {
                if (open)
                    m_expanded.insert(url);
                else
                    m_expanded.remove(url);
                // The row only reports the click. The set records it, and this refresh brings the
                // recorded state back to the row through setState().
                refreshNow();
            });
            return new ListSlot<CleanupRow>(row);
        },
        [this](ListSlot<CleanupRow> *slot, const CleanupCandidate &item, int index) {
            // Set at every sync, since a filter or a new scan can bring another row to the top of
            // the list.
            slot->setFirst(index == 0);
            slot->row()->setState(item, m_expanded.contains(item.url));
        });
    m_list->setVisible(!shown.isEmpty());
    m_more->setVisible(!none && m_visibleCount < qsizetype(scan.candidates.size()));

    m_tradeoffs->setVisible(!none);
    // The label changes while the flow is explaining and the button is disabled below, so a second
    // request can't be started from here meanwhile.
    setText(m_explain, flow.explaining() ? QStringLiteral("Explaining\u2026") : QStringLiteral("Explain on this computer"));
    m_explain->setEnabled(OnDeviceModel::available && !flow.explaining());
    // Without a model the well says why the button is off.
    const QString explanation = OnDeviceModel::available ? flow.explanation() : OnDeviceModel::unavailableReason;
    m_explanationWell->setVisible(!explanation.isEmpty());
    m_explanation->setText(explanation);
}

QWidget *DiskCleanupView::receiptsCard()
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(8, &stack);

    m_showInTrash = named(CleanupButtons::secondary(QStringLiteral("Show in Trash")), QStringLiteral("showInTrash"));
    // The list is read at the click, not captured now, so the button reveals what the latest
    // showReceipts() collected.
    connect(m_showInTrash, &QPushButton::clicked, &flow, [this, &flow] { flow.reveal(m_inTrash); });
    stack->addWidget(new SectionHeader(QStringLiteral("Results"), {}, m_showInTrash));
    QVBoxLayout *rows = nullptr;
    stack->addWidget(column(0, &rows));
    m_receiptRows = std::make_unique<KeyedRows<QUuid, ListSlot<QWidget>>>(rows);
    stack->addWidget(new KitLabel(QStringLiteral("To restore, use Restore in Trash, or move the folder back to its "
                                                 "original location."),
                                  Typo::caption(), Theme::secondary()));
    return new Card(content);
}

void DiskCleanupView::showReceipts()
{
    const CleanupFlow &flow = m_model.cleanup();
    // Rebuilt from nothing each time; appending to the old list would repeat every folder at each
    // refresh.
    m_inTrash.clear();
    // A receipt without a Trash URL stands for a folder that was not moved, so there is nothing to
    // reveal. Of three receipts, one without a URL, two go into the list; if none has one, the
    // button is hidden.
    for (const CleanupReceipt &receipt : flow.receipts())
        if (receipt.trashURL)
            m_inTrash.append(*receipt.trashURL);
    m_showInTrash->setVisible(!m_inTrash.isEmpty());
    // A receipt never changes once written: its row is made once.
    m_receiptRows->sync(
        flow.receipts(), [](const CleanupReceipt &receipt) { return receipt.id; },
        [](const CleanupReceipt &receipt) {
            // The URL alone decides how a row looks: with it, the trash symbol and the amount;
            // without it, a warning symbol and no amount, since nothing was moved.
            const bool moved = receipt.trashURL.has_value();
            // How much each move makes reclaimable once the Trash is emptied.
            QWidget *amount = moved ? new ValueText(Display::diskBytes(receipt.bytes), Theme::primary()) : nullptr;
            return new ListSlot<QWidget>(new Row(moved ? QStringLiteral("trash") : QStringLiteral("exclamationmark.circle"),
                                                 moved ? Theme::secondary() : Theme::warning(), receipt.label,
                                                 receipt.detail, VerticalAlignment::center, amount));
        },
        [](ListSlot<QWidget> *slot, const CleanupReceipt &, int index) { slot->setFirst(index == 0); });
}

// Brings each card up to date and only then shows it, so that a card never appears with the
// content of an earlier scan. Without a scan the results are not touched, just hidden.
void DiskCleanupView::refresh()
{
    const CleanupFlow &flow = m_model.cleanup();
    m_overview->showReading();
    const std::optional<CleanupScan> &scan = flow.scan();
    // The breakdown needs at least one folder. A scan that found none still shows the results
    // card, which then carries the empty state.
    const bool breakdown = scan && !scan->candidates.empty();
    if (breakdown)
        m_breakdown->setState(*scan, m_filter);
    m_breakdown->setVisible(breakdown);
    showCleanUp();
    if (scan)
        showResults(*scan);
    m_results->setVisible(scan.has_value());
    showReceipts();
    m_receipts->setVisible(!flow.receipts().isEmpty());
    // Comes last because reviewClosed() asks which controls are enabled, and that is settled by
    // the calls above.
    followReview();
}

// The question itself is a sheet of the window's host; the page notes which
// control had the keyboard when it was asked and gives it back when it ends.
void DiskCleanupView::followReview()
{
    const bool asking = m_model.cleanup().pendingCleanup().has_value();
    // Acts only when the question appears or goes. Refreshes in between must not note the opener
    // again, as the focus may be in the sheet by then.
    if (asking == m_asking)
        return;
    m_asking = asking;
    if (asking) {
        QWidget *focus = QApplication::focusWidget();
        // If the focus is already outside the page, or nowhere, the Review button stands in as the
        // opener.
        m_opener = focus && isAncestorOf(focus) ? focus : m_review;
    } else {
        reviewClosed();
    }
}

// May find the opener null: it is a QPointer, so a control deleted while the question was open,
// such as one in a row that left the list, reads as null here.
void DiskCleanupView::reviewClosed()
{
    // The keyboard goes back where it was, not to the window's first control.
    // A control the move has since disabled hands it to the page's first one.
    QWidget *back = m_opener;
    m_opener.clear();
    // If the approved move is already running, showCleanUp() has disabled the fallback button in
    // this same refresh, and the focus is then left alone.
    if (!back || !back->isVisible() || !back->isEnabled())
        back = m_scanCaches->isEnabled() ? m_scanCaches : nullptr;
    if (back)
        back->setFocus(Qt::OtherFocusReason);
}

// Only the last part of the project's path is compared: for "/work/Alpha" the filter "alp" matches
// and "work" does not. Titles are matched as well because a click in the breakdown sets the filter
// to a category's title; a project whose name contains that title passes too.
bool DiskCleanupView::passes(const CleanupCandidate &candidate, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    return QFileInfo(candidate.project).fileName().contains(filter, Qt::CaseInsensitive)
        || title(candidate.kind).contains(filter, Qt::CaseInsensitive);
}

// Keeps the order of the scan, so the rows stand in the order in which the flow delivered them.
QList<CleanupCandidate> DiskCleanupView::filtered(const CleanupScan &scan, const QString &filter)
{
    QList<CleanupCandidate> result;
    for (const CleanupCandidate &candidate : scan.candidates)
        if (passes(candidate, filter))
            result.append(candidate);
    return result;
}

// Adds up the estimates in 64 bits: folders of 300 and 500 bytes are reported as two folders and
// 800 bytes. An empty selection gives a count and a sum of zero, not an empty text.
QString DiskCleanupView::selectionSummary(const QList<CleanupCandidate> &selected)
{
    uint64_t bytes = 0;
    for (const CleanupCandidate &candidate : selected)
        bytes += candidate.bytes;
    return StorageScanBreakdown::countText(int(selected.size())) + QStringLiteral(" selected \u00b7 ") + Display::diskBytes(bytes)
        + QStringLiteral(" estimated");
}

} // namespace korvane
