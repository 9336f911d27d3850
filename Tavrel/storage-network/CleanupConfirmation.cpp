/*
 * Builds the sheet that asks before the reviewed folders are moved. The constructor lays out an
 * explanation, a scrolling list with one entry for each folder, two notes and the buttons, then
 * wraps them in a SheetScaffold. The review is fixed when the sheet is made: the list, the count
 * in the title and the move itself all use that same copy. Closing is left to the dismiss
 * callback, which both buttons call.
 */
#include "Tavrel/storage-network/CleanupConfirmation.h"

#include "TavrelCore/sampling/Display.h"
#include "kit/KitLabel.h"
#include "kit/Rows.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "Tavrel/model/AppModel.h"
#include "Tavrel/storage-network/CleanupButtons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Builds one entry of the list: the name, the full path and what rebuilding this kind of folder
// costs. The path can be selected with the mouse so that it can be copied.
QWidget *folderEntry(const CleanupCandidate &item)
{
    auto *entry = new QWidget;
    auto *lines = new QVBoxLayout(entry);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(new KitLabel(CleanupFlow::nameLine(item), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one));
    auto *path = new KitLabel(item.url, Typo::caption(), Theme::secondary());
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(path);
    lines->addWidget(new KitLabel(cost(item.kind), Typo::detail(), Theme::primary()));
    return entry;
}

} // namespace

CleanupConfirmation::CleanupConfirmation(AppModel &model, CleanupReview review, std::function<void()> dismiss,
                                         QWidget *parent)
    : QWidget(parent)
{
    auto *content = new QWidget;
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    body->addWidget(new KitLabel(QStringLiteral("Only the folders below are included. Rebuilding may need downloads, "
                                                "the original tools, and setup. Local changes inside these folders "
                                                "would also be moved."),
                                 Typo::body(), Theme::secondary()));

    auto *list = new Rows(review.items, [](const CleanupCandidate &item) { return item.id(); }, folderEntry);
    auto *scroll = new QScrollArea;
    scroll->setWidget(list);
    // The list takes the width of the viewport, so long text has to fit that width; the horizontal
    // scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget(), which turns the list's background filling on. With both the
    // viewport and the list unfilled, the sheet's own background shows through.
    list->setAutoFillBackground(false);
    // As tall as the list, up to the cap; longer lists scroll.
    const int inner = width - 2 * SheetScaffold::inset;
    // heightForWidth() gives -1 when the layout's height does not depend on its width, and the
    // size hint is used then. With the cap of 220, a list 150 high gets 150 and one 500 high gets
    // 220 and scrolls.
    scroll->setFixedHeight(std::min(listHeight, list->heightForWidth(inner) > 0 ? list->heightForWidth(inner)
                                                                                  : list->sizeHint().height()));
    body->addWidget(scroll);

    body->addWidget(new KitLabel(QStringLiteral("Contents and observed activity are checked again. Changed or active "
                                                "folders are skipped. A process could start after the check; finish "
                                                "related work first."),
                                 Typo::detail(), Theme::secondary()));
    QFont emphasis = Typo::detail();
    emphasis.setWeight(QFont::Medium);
    body->addWidget(new KitLabel(QStringLiteral("Nothing is permanently deleted. Moving to Trash normally does not "
                                                "free disk space yet. Korvane will never empty it for you."),
                                 emphasis, Theme::primary()));

    auto *footer = new QWidget;
    auto *buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = CleanupButtons::secondary(QStringLiteral("Cancel"));
    m_move = CleanupButtons::destructive(QStringLiteral("Move to Trash"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // one. Turning it off for both means Return does not start a move by accident.
    m_move->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_move);
    connect(m_cancel, &QPushButton::clicked, this, [dismiss] { dismiss(); });
    // The review and the callback are captured by value because they outlive the constructor; the
    // model is captured by reference and must outlive the sheet. The move starts before dismiss(),
    // and nothing comes after it, since the sheet may be going away by then.
    connect(m_move, &QPushButton::clicked, this, [&model, review, dismiss] {
        model.cleanup().moveCleanup(review);
        dismiss();
    });

    // Here width is the class constant of 560, which hides QWidget::width(); the widget has no
    // useful size of its own yet.
    auto *sheet = new SheetScaffold(QStringLiteral("trash"), Theme::warning(), title(review.items.size()), width,
                                    content, footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(sheet);
}

QString CleanupConfirmation::title(qsizetype count)
{
    return QStringLiteral("Move ") + Display::count(count, QStringLiteral("folder"), QStringLiteral("folders"))
        + QStringLiteral(" to Trash?");
}

} // namespace korvane
