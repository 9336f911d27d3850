/*
 * Turns one FixRun snapshot into widgets, entirely in the constructor. The phase is reduced to one
 * of three blocks, and only that block is built: progress text, a receipt card with its buttons,
 * or a failure message. Later phases need a new sheet. The buttons act through the callbacks in
 * Actions, which may be empty, so each is checked before it is called.
 */
#include "app/fixflow/RunSheet.h"

#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/ShareReceiptButton.h"
#include "app/fixflow/UndoButton.h"
#include "app/fixflow/ViewParts.h"
#include "kit/ActionButtonStyle.h"
#include "kit/Spinner.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

// Two phases share each of the first two blocks: acting and measuring show progress, confirming
// and done show the receipt. The receipt thus appears before the result is final.
RunSheet::Block RunSheet::block(const FixRun::Phase &phase)
{
    switch (phase.value) {
    case FixRun::Phase::Case::acting:
    case FixRun::Phase::Case::measuring: return Block::progress;
    case FixRun::Phase::Case::confirming:
    case FixRun::Phase::Case::done: return Block::result;
    case FixRun::Phase::Case::failed: return Block::failure;
    }
    // Reached only by a value outside the listed cases. The switch has no default, which lets the
    // compiler warn when a new phase is not handled.
    return Block::progress;
}

// Tests for measuring alone; every other phase reads as fixing, so this is meant for phases that
// block maps to progress.
QString RunSheet::progressTitle(const FixRun::Phase &phase)
{
    return phase.is(FixRun::Phase::Case::measuring) ? QStringLiteral("Measuring\u2026") : QStringLiteral("Fixing\u2026");
}

QString RunSheet::progressDetail(const FixRun::Phase &phase)
{
    return phase.is(FixRun::Phase::Case::measuring)
               ? QStringLiteral("About 10 seconds.")
               : QStringLiteral("Re-checking each process, then asking it to close.");
}

// A receipt with exactly 0 bytes freed gets no share button.
bool RunSheet::offersShare(const Receipt &receipt)
{
    return receipt.freedBytes > 0;
}

RunSheet::RunSheet(const FixRun &run, bool embedded, Actions actions, QWidget *parent) : QWidget(parent)
{
    using namespace ViewParts;
    auto *column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(embedded ? QMargins() : QMargins(padding, padding, padding, padding));
    if (!embedded)
        setFixedWidth(width);

    // Shared by Done and OK. It holds its own copy of the callback, and the check matters because
    // calling an empty std::function throws.
    const auto dismiss = [dismissRun = actions.dismissRun] {
        if (dismissRun)
            dismissRun();
    };
    switch (block(run.phase)) {
    case Block::progress: {
        auto *spinner = new Spinner;
        column->addWidget(hstackFlexible({spinner, vstack({text(progressTitle(run.phase), Typo::title()),
                                                            text(progressDetail(run.phase), Typo::detail(),
                                                                 Theme::secondary())},
                                                           4)},
                                         1, VerticalAlignment::center, 16));
        break;
    }
    case Block::result: {
        // This reference is good only during construction. The handlers below capture the receipt
        // by value, so they don't depend on the run after that.
        const Receipt &receipt = run.receipt;
        // While the phase is still confirming, the card is told the result is not final. Its
        // figures can also widen the sheet: with 24 of padding on both sides, a figures width of
        // 500 gives 548, while anything up to 472 stays at 520.
        auto *card = new ReceiptCard(receipt, run.phase.is(FixRun::Phase::Case::done));
        column->addWidget(card);
        // The sheet fits its figures: wider than usual rather than a figure
        // broken over two lines.
        if (!embedded)
            setFixedWidth(std::max(width, card->figuresWidth() + 2 * padding));
        if (run.note)
            column->addWidget(text(*run.note, Typo::caption(), Theme::secondary()));
        QList<QWidget *> row;
        if (offersShare(receipt)) {
            auto share = actions.receipts.share;
            row.append(new ShareReceiptButton([share, receipt] {
                if (share)
                    share(receipt);
            }));
        }
        row.append(nullptr);
        auto undoAction = actions.receipts.undo;
        // The offer is empty when no undoAvailable callback is set. UndoButton::make then returns
        // null, and nothing is added to the row.
        if (QWidget *undo = UndoButton::make(actions.receipts.offer(receipt), [undoAction, receipt](const Undo &u) {
                if (undoAction)
                    undoAction(receipt, u);
            }))
            row.append(undo);
        auto *done = button(QStringLiteral("Done"), dismiss);
        primaryButton(done);
        // Return presses Done; the share and undo buttons turn autoDefault off so that they don't
        // compete for it.
        done->setDefault(true);
        row.append(done);
        column->addWidget(hstack(row, VerticalAlignment::center, 8));
        break;
    }
    case Block::failure: {
        const int side = Typo::symbolPixels(Typo::title2Size);
        auto *mark = new SymbolImage(QStringLiteral("xmark.circle"), side, Theme::primary(), QSize(side, side));
        mark->setFont(Typo::title());
        column->addWidget(hstack({mark, text(QStringLiteral("Nothing was changed"), Typo::title(), Theme::primary(),
                                              KitLabel::Lines::one)},
                                 VerticalAlignment::firstTextBaseline, 8));
        // The reason comes from the phase itself; the receipt is not read in this block.
        column->addWidget(text(run.phase.message, Typo::body(), Theme::secondary()));
        auto *ok = button(QStringLiteral("OK"), dismiss);
        ok->setDefault(true);
        column->addWidget(hstack({nullptr, ok}, VerticalAlignment::center, 8));
        break;
    }
    }
}

} // namespace korvane
