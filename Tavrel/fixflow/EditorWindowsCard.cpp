/*
 * Lists open editor windows with the memory they hold. make() caps the list, builds a row per
 * window and wraps the rows in a card, with detail() and freeHelp() supplying texts. Whether a
 * window carries a finding decides its last column: a Free button that passes the finding to the
 * review callback, or a plain "In use" label. Nothing is freed here; what follows a click is up to
 * the callback.
 */
#include "Tavrel/fixflow/EditorWindowsCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "TavrelCore/sampling/Display.h"

#include <QPushButton>

namespace korvane {

namespace {
// One session gives the singular, other counts get an "s". detail() calls this with at least one
// session.
QString sessions(const EditorWindow &window)
{
    return QString::number(window.agentSessions) + QLatin1Char(' ') + window.agentName + QStringLiteral(" session")
           + (window.agentSessions == 1 ? QString() : QStringLiteral("s"));
}
} // namespace

QString EditorWindowsCard::detail(const EditorWindow &window)
{
    if (window.agentSessions < 1)
        return window.editor;
    return window.editor + QStringLiteral(" \u00b7 ") + sessions(window);
}

// Mentions the agent only when it has sessions that would end too, so the user learns the cost
// before clicking. Two sessions of an agent X read "Restarts this window's extensions and ends its
// X sessions."
QString EditorWindowsCard::freeHelp(const EditorWindow &window)
{
    QString help = QStringLiteral("Restarts this window's extensions");
    if (window.agentSessions >= 1)
        help += QStringLiteral(" and ends its ") + window.agentName + QStringLiteral(" session")
                + (window.agentSessions == 1 ? QString() : QStringLiteral("s"));
    return help + QStringLiteral(". The window stays open; other windows are untouched.");
}

QWidget *EditorWindowsCard::make(const QList<EditorWindow> &windows, bool fixing, int action,
                                 std::function<void(const Finding &)> review, QWidget *parent)
{
    // Takes the first windowsShown in the order given, so the caller's sorting decides which
    // windows appear.
    const QList<EditorWindow> kept = windows.mid(0, windowsShown);
    if (kept.isEmpty())
        return nullptr;
    using namespace ViewParts;
    // The builder captures by reference, including the parameters fixing and action, so it has to
    // run before make() returns.
    auto *rows = new Rows(
        kept, [](const EditorWindow &w) { return w.id; },
        [&](const EditorWindow &w) -> QWidget * {
            auto *name = middleText(w.name, Typo::rowTitle());
            auto *texts = vstack({name, text(detail(w), Typo::caption(), Theme::secondary(), KitLabel::Lines::one)}, 2);
            QWidget *trailing = nullptr;
            if (w.finding) {
                // The click comes after make() has returned, so the handler copies the callback
                // and the finding.
                auto *free = button(QStringLiteral("Free"), [review, finding = *w.finding] {
                    if (review)
                        review(finding);
                });
                quietButton(free);
                free->setToolTip(freeHelp(w));
                free->setAccessibleName(QStringLiteral("Free the ") + w.name + QStringLiteral(" window"));
                // While a fix is under way the buttons stay visible but can't start another.
                free->setEnabled(!fixing);
                trailing = free;
            } else {
                auto *inUse = text(QStringLiteral("In use"), Typo::detail(), Theme::tertiary(), KitLabel::Lines::one);
                inUse->setToolTip(QStringLiteral("An AI agent may be working in this window, so Korvane leaves it alone."));
                trailing = inUse;
            }
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->setMinimumHeight(28);
            stack->addFixed(new RowIcon(QStringLiteral("macwindow"), Theme::secondary()));
            stack->addFlexible(texts);
            stack->addSpacer(12);
            stack->addFixed(new ValueText(Display::bytes(w.bytes), Theme::primary(), 88));
            // Button and label get the same column width, so the sizes to their left line up from
            // row to row.
            stack->addFixed(trailingFrame(trailing, action));
            return row;
        });
    auto *content = vstack({new SectionHeader(QStringLiteral("Editor windows"),
                                              QStringLiteral("Free one window's memory. The window stays open.")),
                            rows},
                           8);
    return new Card(content, Card::ordinaryPadding, parent);
}

} // namespace korvane
