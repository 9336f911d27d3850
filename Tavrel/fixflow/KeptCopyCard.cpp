/*
 * Builds a notice card for files that were set aside, with one button that passes the newest kept
 * path to a callback and one that dismisses the notice. make creates the View and fills it through
 * setState, which takes its wording from title and detail. The path setState stores is the one the
 * first button later hands out.
 */
#include "Tavrel/fixflow/KeptCopyCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/TextColumn.h"
#include "Tavrel/kit/Theme.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QStringList>

namespace korvane {

QString KeptCopyCard::title(const QList<KeptCopy> &kept)
{
    return kept.size() == 1 ? QStringLiteral("A damaged file was set aside")
                            : QStringLiteral("Damaged files were set aside");
}

QString KeptCopyCard::detail(const QList<KeptCopy> &kept)
{
    QStringList lines;
    for (const KeptCopy &copy : kept)
        lines.append(copy.text());
    return lines.join(QLatin1Char('\n'));
}

QWidget *KeptCopyCard::make(const QList<KeptCopy> &kept, const Actions &actions, QWidget *parent)
{
    // An empty list gives no widget at all, so the caller has to check for null before placing the
    // card.
    if (kept.isEmpty())
        return nullptr;
    auto *card = new View(actions, parent);
    card->setState(kept);
    return card;
}

KeptCopyCard::View::View(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    using namespace ViewParts;
    // The path is read at click time, so a later setState also changes what this button opens.
    QPushButton *show = button(QStringLiteral("Show kept copy"), [this] {
        if (m_actions.reveal)
            m_actions.reveal(m_newest);
    });
    QPushButton *dismiss = button(QStringLiteral("Dismiss"), [this] {
        if (m_actions.dismiss)
            m_actions.dismiss();
    });
    quietButton(dismiss);
    QWidget *buttons = hstack({show, dismiss}, VerticalAlignment::center, 8);
    // Title and detail start empty; setState supplies them.
    m_row = new Row(QStringLiteral("exclamationmark.triangle"), Theme::warning(), QString(), QString(),
                    VerticalAlignment::top, buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(m_row, Card::ordinaryPadding));
}

void KeptCopyCard::View::setState(const QList<KeptCopy> &kept)
{
    // The list runs in the order found, so its last entry is the newest.
    m_newest = kept.isEmpty() ? QString() : kept.last().keptAs;
    m_row->textColumn()->setTitle(title(kept));
    m_row->textColumn()->setDetail(detail(kept));
}

} // namespace korvane
