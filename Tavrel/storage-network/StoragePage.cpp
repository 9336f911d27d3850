/*
 * Draws the page as a disposable tree of cards made from the cleanup flow's current state. Buttons
 * call the flow or change a little view state; the model's change signal and the view's own
 * setters then schedule a rebuild, which swaps the whole body and restores scroll position, focus
 * and text cursor. Since widgets do not survive a rebuild, anything that must last belongs in the
 * flow or in the view's members. Each rebuild ends by opening the confirmation sheet if the flow
 * has a review pending.
 */
#include "Tavrel/storage-network/StoragePage.h"

#include "Tavrel/kit/BusyRow.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SearchField.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "Tavrel/kit/Well.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/storage-network/CleanupButtons.h"
#include "Tavrel/storage-network/CleanupConfirmation.h"
#include "Tavrel/storage-network/CleanupRow.h"
#include "Tavrel/storage-network/StorageOverview.h"
#include "Tavrel/storage-network/StorageScanBreakdown.h"
#include "TavrelCore/sampling/Display.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int pageMargin = 24;
constexpr int cardGap = 16;
constexpr int searchWidth = 260;

// Returns a box without a parent, to be adopted by whatever layout or card it is put into. The
// layout pointer is optional and stays owned by the box.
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

// Unlike column(), this writes through the pointer unconditionally, so a null one is not allowed.
QWidget *line(VerticalAlignment alignment, int spacing, HStack **stack)
{
    auto *box = new QWidget;
    *stack = new HStack(alignment, spacing, box);
    return box;
}

// The name is more than a label: rebuild() uses it to find the counterpart of the focused widget
// in the new tree. Names therefore have to be unique within the body and stay the same between
// builds.
QPushButton *named(QPushButton *button, const QString &name)
{
    button->setObjectName(name);
    return button;
}

} // namespace

DiskCleanupView::DiskCleanupView(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *canvas = new QWidget;
    m_column = new QVBoxLayout(canvas);
    m_column->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    m_column->setSpacing(0);
    // The stretch stays last and takes the spare height, which keeps a short page at the top. The
    // body goes in at index 0, in front of it.
    m_column->addStretch(1);
    m_scroll->setWidget(canvas);
    outer->addWidget(m_scroll);

    connect(&model, &AppModel::changed, this, &DiskCleanupView::scheduleRebuild);
    // The first build runs directly, so the page has content as soon as it is constructed.
    rebuild();
}

DiskCleanupView::~DiskCleanupView()
{
    // The sheet's parent is the top-level window and not this view, so it would otherwise outlive
    // the view and keep its confirmation open. The guarded pointer is null if the dialog has
    // already deleted itself.
    if (m_sheet)
        delete m_sheet;
}

// Both the search field and the scan breakdown report here. Equal text returns early, so a
// repeated report of the current filter costs no rebuild. The number of visible rows and the
// selection stay as they were.
void DiskCleanupView::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    scheduleRebuild();
}

// Raises the limit by a page, from 20 to 40 to 60. It may exceed the number of folders, because
// the list is cut with mid(), which stops at the end.
void DiskCleanupView::showMore()
{
    m_visibleCount += pageSize;
    scheduleRebuild();
}

void DiskCleanupView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The breakdown's bars take the accent's colour when built.
    if (event->type() == QEvent::PaletteChange)
        scheduleRebuild();
}

void DiskCleanupView::scheduleRebuild()
{
    m_rebuild.schedule();
}

// Works in a fixed order: note scroll, focus and cursor, build the new body, swap it in, then
// restore. The notes must come first, since hiding the old body takes the focus away from its
// widgets.
void DiskCleanupView::rebuild()
{
    m_rebuild.settle();
    // A reading arriving must not move the page or take the keyboard away.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    QString focused;
    int cursor = -1;
    // Focus outside the body is left alone, so a rebuild does not steal it from another part of
    // the window. A focused widget without an object name cannot be found again and loses the
    // focus.
    if (QWidget *focus = QApplication::focusWidget(); focus && m_body && m_body->isAncestorOf(focus)) {
        focused = focus->objectName();
        if (auto *edit = qobject_cast<QLineEdit *>(focus))
            cursor = edit->cursorPosition();
    }

    QWidget *next = build();
    if (m_body) {
        m_column->replaceWidget(m_body, next);
        // The old body is still a child of the canvas after the swap, so it is hidden at once to
        // avoid showing beneath the new one. Deleting it later lets a signal handler of one of its
        // widgets finish before that widget goes away.
        m_body->hide();
        m_body->deleteLater();
    } else {
        m_column->insertWidget(0, next);
    }
    m_body = next;
    // The canvas has to take its new size before the scroll value is set, because a scroll bar
    // clamps the value to its current range. On a page that became shorter, the position ends at
    // the new bottom.
    m_scroll->widget()->adjustSize();
    m_scroll->verticalScrollBar()->setValue(scrolled);
    if (!focused.isEmpty()) {
        // The counterpart may be gone, as with the Stop button once a scan has ended; the focus is
        // then not restored.
        if (auto *again = next->findChild<QWidget *>(focused)) {
            again->setFocus(Qt::OtherFocusReason);
            // The new field is filled from m_filter but knows nothing of the old cursor. Without
            // this, typing in the middle of the filter would continue at another place after each
            // rebuild.
            if (auto *edit = qobject_cast<QLineEdit *>(again); edit && cursor >= 0)
                edit->setCursorPosition(cursor);
        }
    }
    // Runs on every rebuild, which is how a review requested in the flow reaches the screen: the
    // flow changes, the page rebuilds, and the sheet opens.
    presentReview();
}

// Builds a complete body without touching the one on screen. The cards depend on the flow: results
// need a scan, receipts need at least one receipt, and the breakdown needs a scan that found
// folders.
QWidget *DiskCleanupView::build()
{
    QVBoxLayout *stack = nullptr;
    QWidget *body = column(cardGap, &stack);
    CleanupFlow &flow = m_model.cleanup();

    stack->addWidget(new StorageOverview(m_model));
    const std::optional<CleanupScan> &scan = flow.scan();
    // A scan without folders has nothing to break down, yet it still gets a results card below,
    // which says that none were found.
    if (scan && !scan->candidates.empty())
        stack->addWidget(new StorageScanBreakdown(*scan, m_filter, [this](const QString &text) { setFilter(text); }));
    stack->addWidget(cleanUpCard());
    if (scan)
        stack->addWidget(resultsCard(*scan));
    if (!flow.receipts().isEmpty())
        stack->addWidget(receiptsCard());
    return body;
}

QWidget *DiskCleanupView::cleanUpCard()
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(12, &stack);

    HStack *buttons = nullptr;
    QWidget *buttonRow = line(VerticalAlignment::center, 8, &buttons);
    QPushButton *scanCaches = named(CleanupButtons::secondary(QStringLiteral("Scan developer caches")),
                                    QStringLiteral("scanCaches"));
    QPushButton *choose = named(CleanupButtons::primary(QStringLiteral("Choose folder\u2026")),
                                QStringLiteral("chooseFolder"));
    // Scanning and moving exclude a new scan, so both start buttons are off during either. They
    // need no later update, because the next rebuild makes them afresh from the flow's state.
    const bool busy = flow.scanning() || flow.moving();
    scanCaches->setEnabled(!busy);
    choose->setEnabled(!busy);
    connect(scanCaches, &QPushButton::clicked, &flow, &CleanupFlow::scanDeveloperCaches);
    connect(choose, &QPushButton::clicked, &flow, &CleanupFlow::chooseCleanupFolder);
    buttons->addFixed(scanCaches);
    buttons->addFixed(choose);
    stack->addWidget(new SectionHeader(QStringLiteral("Clean up"),
                                       QStringLiteral("Folders move to Trash only after you approve. "
                                                      "Space is freed when you empty Trash."),
                                       buttonRow));
    stack->addWidget(new KitLabel(QStringLiteral("Finds dependency folders and build or download caches."),
                                  Typo::caption(), Theme::secondary()));

    if (flow.scanning()) {
        QPushButton *stop = named(CleanupButtons::secondary(QStringLiteral("Stop")), QStringLiteral("stopScan"));
        connect(stop, &QPushButton::clicked, &flow, &CleanupFlow::stopScan);
        stack->addWidget(new Divider);
        stack->addWidget(new BusyRow(QStringLiteral("Scanning\u2026"), stop));
    }
    if (flow.moving()) {
        QPushButton *stop = named(CleanupButtons::secondary(QStringLiteral("Stop")), QStringLiteral("stopMove"));
        // Once a stop is requested the button stays visible but disabled, so the request cannot be
        // repeated while the move winds down.
        stop->setEnabled(!flow.stopRequested());
        connect(stop, &QPushButton::clicked, &flow, &CleanupFlow::stopMove);
        stack->addWidget(new Divider);
        stack->addWidget(new BusyRow(QStringLiteral("Moving to Trash\u2026"), stop));
    }
    if (const std::optional<QString> &message = flow.message()) {
        stack->addWidget(new Divider);
        auto *note = new Note(QStringLiteral("info.circle"), *message);
        note->setObjectName(QStringLiteral("cleanupMessage"));
        stack->addWidget(note);
    }
    return new Card(content);
}

// Combines two sources: the candidates come from the scan and are narrowed by this view's filter
// and row limit, while the selection comes from the flow. The count in the heading is that of the
// whole scan, whatever the filter hides.
QWidget *DiskCleanupView::resultsCard(const CleanupScan &scan)
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(12, &stack);

    HStack *heading = nullptr;
    QWidget *headingRow = line(VerticalAlignment::center, 12, &heading);
    auto *count = new KitLabel(QString::number(scan.candidates.size()) + QStringLiteral(" folders"), Typo::section(),
                               Theme::primary(), KitLabel::Lines::one);
    count->setToolTip(QStringLiteral("Sizes are estimates."));
    count->setObjectName(QStringLiteral("folderCount"));
    heading->addFixed(count);
    heading->addSpacer(12);
    auto *search = new SearchField(QStringLiteral("Find a project or category"), m_filter);
    search->setFixedWidth(searchWidth);
    // The name goes on the inner line edit and not on the search field, because the line edit is
    // the widget that holds the focus and the cursor that rebuild() restores.
    search->lineEdit()->setObjectName(QStringLiteral("cleanupFilter"));
    connect(search, &SearchField::textChanged, this, [this](const QString &text) { setFilter(text); });
    heading->addFixed(search);
    stack->addWidget(headingRow);

    if (scan.incomplete)
        stack->addWidget(new Note(QStringLiteral("exclamationmark.circle"),
                                  QStringLiteral("Partial scan. Choose a smaller folder for a complete one."),
                                  Theme::warning()));

    // The selection bar.
    const QList<CleanupCandidate> selected = flow.selectedCleanup();
    HStack *bar = nullptr;
    QWidget *selectionBar = line(VerticalAlignment::center, 8, &bar);
    QPushButton *old = named(CleanupButtons::secondary(QStringLiteral("Select old folders")),
                             QStringLiteral("selectOld"));
    old->setToolTip(QStringLiteral("Up to 20 folders unchanged for 30 days, with no related work running."));
    connect(old, &QPushButton::clicked, &flow, &CleanupFlow::selectOlderCleanup);
    QPushButton *clear = named(CleanupButtons::secondary(QStringLiteral("Clear selection")),
                               QStringLiteral("clearSelection"));
    connect(clear, &QPushButton::clicked, &flow, [&flow] { flow.setSelection({}); });
    QFont digits = Typo::tabularDigits(Typo::detail());
    auto *summary = new KitLabel(selectionSummary(selected), digits, Theme::secondary(), KitLabel::Lines::one);
    summary->setObjectName(QStringLiteral("selectionSummary"));
    QPushButton *review = named(CleanupButtons::primary(QStringLiteral("Review ") + QString::number(selected.size())
                                                        + QStringLiteral(" selected")),
                                QStringLiteral("review"));
    review->setEnabled(!selected.isEmpty());
    connect(review, &QPushButton::clicked, &flow, &CleanupFlow::reviewCleanup);
    bar->addFixed(old);
    bar->addFixed(clear);
    bar->addSpacer(12);
    bar->addFixed(summary);
    bar->addFixed(review);
    // Disabling the whole bar during a move keeps its buttons from changing the selection or
    // starting another review meanwhile.
    selectionBar->setEnabled(!flow.moving());
    stack->addWidget(selectionBar);
    stack->addWidget(new Divider);

    // This tests the scan and not the filtered list. A filter that matches nothing leaves the
    // search field and the rest of the card in place, so the text can be changed.
    if (scan.candidates.empty()) {
        stack->addWidget(new EmptyState(QStringLiteral("folder.badge.questionmark"), QStringLiteral("No folders found"),
                                        QStringLiteral("Only known dependency, build and cache folders are listed.")));
        return new Card(content);
    }

    // Filtering comes before cutting, so the limit counts matches. With 45 matches the list shows
    // 20, then 40, then all 45.
    const QList<CleanupCandidate> shown = filtered(scan, m_filter).mid(0, m_visibleCount);
    auto *rows = new Rows(
        shown, [](const CleanupCandidate &item) { return item.id(); },
        [this](const CleanupCandidate &item) {
            auto *row = new CleanupRow(m_model, item, m_expanded.contains(item.url));
            // The path is copied into the handler because the item is only a reference to a list
            // element that is gone by the time the user clicks. The open state is kept by path in
            // the view, since the row itself is replaced on the next rebuild.
            connect(row, &CleanupRow::expandedChanged, this, [this, url = item.url](bool open) {
                if (open)
                    m_expanded.insert(url);
                else
                    m_expanded.remove(url);
                scheduleRebuild();
            });
            return row;
        });
    stack->addWidget(rows);
    // A row that left the list starts closed when it comes back.
    QSet<QString> present;
    for (const CleanupCandidate &item : shown)
        present.insert(item.url);
    // Being filtered out counts as leaving the list, so clearing the filter brings such a row back
    // closed. This also keeps the set from collecting paths of earlier scans.
    m_expanded.intersect(present);

    if (m_visibleCount < qsizetype(scan.candidates.size())) {
        // The 20 in the label repeats pageSize, the step showMore() adds, so the two have to
        // change together.
        auto *more = new QPushButton(QStringLiteral("Show 20 more"));
        more->setObjectName(QStringLiteral("showMore"));
        quietButton(more);
        connect(more, &QPushButton::clicked, this, &DiskCleanupView::showMore);
        stack->addWidget(more, 0, Qt::AlignLeft);
    }

    stack->addWidget(new Divider);
    QPushButton *explain = named(CleanupButtons::secondary(flow.explaining() ? QStringLiteral("Explaining\u2026")
                                                                             : QStringLiteral("Explain on this computer")),
                                 QStringLiteral("explain"));
    // Disabled while an explanation is being made, which prevents a second request. The result
    // arrives through the flow and appears in the block below after a rebuild.
    explain->setEnabled(!flow.explaining());
    connect(explain, &QPushButton::clicked, &flow, [&flow] { flow.explainDiskCleanup(); });
    stack->addWidget(new SectionHeader(QStringLiteral("Tradeoffs"), {}, explain));
    if (!flow.explanation().isEmpty()) {
        auto *text = new KitLabel(flow.explanation(), Typo::detail(), Theme::secondary());
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(new Well(text));
    }
    return new Card(content);
}

// A receipt with a Trash location stands for a folder that was moved; one without it stands for a
// folder that was not. That single test decides the reveal button, the icon, the colour and
// whether an amount is shown.
QWidget *DiskCleanupView::receiptsCard()
{
    CleanupFlow &flow = m_model.cleanup();
    QVBoxLayout *stack = nullptr;
    QWidget *content = column(8, &stack);

    QStringList inTrash;
    for (const CleanupReceipt &receipt : flow.receipts())
        if (receipt.trashURL)
            inTrash.append(*receipt.trashURL);
    // Stays null when nothing reached the Trash, and the header is then given no trailing button.
    QPushButton *show = nullptr;
    if (!inTrash.isEmpty()) {
        show = named(CleanupButtons::secondary(QStringLiteral("Show in Trash")), QStringLiteral("showInTrash"));
        // The list is captured by value because the click comes long after this function has
        // returned.
        connect(show, &QPushButton::clicked, &flow, [&flow, inTrash] { flow.reveal(inTrash); });
    }
    stack->addWidget(new SectionHeader(QStringLiteral("Results"), {}, show));
    stack->addWidget(new Rows(
        flow.receipts(), [](const CleanupReceipt &receipt) { return receipt.id; },
        [](const CleanupReceipt &receipt) {
            const bool moved = receipt.trashURL.has_value();
            // How much each move makes reclaimable once the Trash is emptied.
            QWidget *amount = moved ? new ValueText(Display::diskBytes(receipt.bytes), Theme::primary()) : nullptr;
            return new Row(moved ? QStringLiteral("trash") : QStringLiteral("exclamationmark.circle"),
                           moved ? Theme::secondary() : Theme::warning(), receipt.label, receipt.detail,
                           VerticalAlignment::center, amount);
        }));
    stack->addWidget(new KitLabel(QStringLiteral("To restore, use Restore in Trash, or move the folder back to its "
                                                 "original location."),
                                  Typo::caption(), Theme::secondary()));
    return new Card(content);
}

// Called on every rebuild, so it has to tolerate repeats: an open sheet or the lack of a pending
// review makes it return at once. This keeps one review from stacking up several dialogs.
void DiskCleanupView::presentReview()
{
    CleanupFlow &flow = m_model.cleanup();
    if (m_sheet || !flow.pendingCleanup())
        return;
    auto *dialog = new QDialog(window());
    dialog->setWindowTitle(CleanupConfirmation::title(flow.pendingCleanup()->items.size()));
    dialog->setWindowModality(Qt::WindowModal);
    // Closing deletes the dialog, which resets the guarded m_sheet to null and so allows the next
    // review to open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The confirmation gets a callback and not the dialog itself. Rejecting emits finished(), so
    // this way out also passes through the handler below.
    layout->addWidget(new CleanupConfirmation(m_model, *flow.pendingCleanup(), [dialog] { dialog->reject(); }));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // However the sheet closes, the review is over.
    connect(dialog, &QDialog::finished, &flow, [&flow] { flow.setPendingCleanup(std::nullopt); });
    m_sheet = dialog;
    // open() returns at once and does not run a nested event loop, so the rebuild that led here
    // completes while the sheet is up.
    dialog->open();
}

bool DiskCleanupView::passes(const CleanupCandidate &candidate, const QString &filter)
{
    if (filter.isEmpty())
        return true;
    // Only the last part of the project path is compared. For "/work/demo-app" the text "DEMO"
    // matches, while "work" does not unless the kind's title contains it.
    return QFileInfo(candidate.project).fileName().contains(filter, Qt::CaseInsensitive)
        || title(candidate.kind).contains(filter, Qt::CaseInsensitive);
}

// Keeps the scan's order, so the rows shown under a filter have the same relative order as without
// one.
QList<CleanupCandidate> DiskCleanupView::filtered(const CleanupScan &scan, const QString &filter)
{
    QList<CleanupCandidate> result;
    for (const CleanupCandidate &candidate : scan.candidates)
        if (passes(candidate, filter))
            result.append(candidate);
    return result;
}

QString DiskCleanupView::selectionSummary(const QList<CleanupCandidate> &selected)
{
    // The sum is 64-bit, as an int would overflow at about 2 GB. An empty selection gives a count
    // and a sum of 0, and the text is still complete.
    uint64_t bytes = 0;
    for (const CleanupCandidate &candidate : selected)
        bytes += candidate.bytes;
    return QString::number(selected.size()) + QStringLiteral(" folders selected \u00b7 ") + Display::diskBytes(bytes)
        + QStringLiteral(" estimated");
}

} // namespace korvane
