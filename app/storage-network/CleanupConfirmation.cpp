/*
 * Builds the sheet that asks whether the reviewed folders should go to the Trash. The constructor
 * puts the review's items in a scroll area of limited height between explanatory texts, and takes
 * its buttons from the shared confirmation footer. Both buttons end in the `dismiss` callback,
 * which must therefore be callable; the confirming one first hands the review to the model's
 * cleanup flow. That handler keeps its own copy of the review, so it passes on the same items the
 * sheet listed.
 */
#include "app/storage-network/CleanupConfirmation.h"

#include "core/sampling/Display.h"
#include "kit/KitLabel.h"
#include "kit/Rows.h"
#include "kit/SheetScaffold.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "app/model/AppModel.h"
#include "kit/ActionButtonStyle.h"
#include "app/storage-network/ActionConfirmation.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Handed to the list as its row builder: the name on one line, the full path, which can be
// selected for copying, and what rebuilding this kind costs.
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
    // The list takes the viewport's width, so long paths have to fit it; with the horizontal bar
    // off there is no way to scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which switches background filling on for the widget it is given.
    list->setAutoFillBackground(false);
    // As tall as the list, up to the cap; longer lists scroll.
    const int inner = width - 2 * SheetScaffold::inset;
    // Wrapped text makes the height depend on the width, so it is asked for at the width left
    // inside the sheet's insets. A result of zero or less (Qt answers -1 when height does not
    // depend on width) falls back to the size hint. A list 90 high gets 90, one 500 high gets 220.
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

    // Cancel first and where the keyboard starts; Return runs nothing.
    const ConfirmationFooter buttons = confirmationFooter(QStringLiteral("Move to Trash"), destructiveButton);
    m_cancel = buttons.cancel;
    m_move = buttons.confirm;
    connect(m_cancel, &QPushButton::clicked, this, [dismiss] { dismiss(); });
    // The move starts before `dismiss`, which may end the sheet that owns this handler and its
    // copies. The model is captured by reference and must still exist at the click.
    connect(m_move, &QPushButton::clicked, this, [&model, review, dismiss] {
        model.cleanup().moveCleanup(review);
        dismiss();
    });
    setWindowTitle(title(review.items.size()));

    auto *sheet = new SheetScaffold(QStringLiteral("trash"), Theme::warning(), title(review.items.size()), width,
                                    content, buttons.footer);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(sheet);
}

void CleanupConfirmation::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The keyboard starts on Cancel, the harmless choice, once the sheet is up.
    if (!m_focused) {
        // A widget can be shown more than once; the flag keeps later shows from pulling the focus
        // away from where the user left it.
        m_focused = true;
        m_cancel->setFocus(Qt::OtherFocusReason);
    }
}

QString CleanupConfirmation::title(qsizetype count)
{
    return QStringLiteral("Move ") + Display::count(count, QStringLiteral("folder"), QStringLiteral("folders"))
        + QStringLiteral(" to Trash?");
}

} // namespace korvane
