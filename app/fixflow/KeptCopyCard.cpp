/*
 * Words and shows the notice about damaged files that were set aside. The list is taken as oldest
 * first: detail() names the entries at its end and the View offers the last one for "Show kept
 * copy". The View is built without texts, so setState must follow, as make() does; each later call
 * replaces the texts and the path together.
 */
#include "app/fixflow/KeptCopyCard.h"

#include "app/fixflow/ViewParts.h"
#include "app/model/KeptTelling.h"
#include "kit/Card.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <QStringList>

#include <algorithm>

namespace korvane {

QString KeptCopyCard::title(const QList<KeptCopy> &kept)
{
    return kept.size() == 1 ? QStringLiteral("A damaged file was set aside")
                            : QStringLiteral("Damaged files were set aside");
}

// Were toldByName 3, five copies would give summed = 2: one line for the two oldest, then indexes
// 2 to 4 by name. The max keeps a short list from giving a negative start index.
QString KeptCopyCard::detail(const QList<KeptCopy> &kept)
{
    // The newest by name, the rest in one sentence: a flood of copies must
    // not make the card a page long.
    const qsizetype summed = std::max<qsizetype>(0, kept.size() - KeptTelling::toldByName);
    QStringList lines;
    if (summed > 0)
        lines.append(KeptTelling::more(summed));
    for (qsizetype i = summed; i < kept.size(); ++i)
        lines.append(kept[i].text());
    return lines.join(QLatin1Char('\n'));
}

QWidget *KeptCopyCard::make(const QList<KeptCopy> &kept, const Actions &actions, QWidget *parent)
{
    if (kept.isEmpty())
        return nullptr;
    auto *card = new View(actions, parent);
    card->setState(kept);
    return card;
}

KeptCopyCard::View::View(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    using namespace ViewParts;
    QPushButton *show = button(QStringLiteral("Show kept copy"), [this] {
        // The path is read at the click, so the button opens the newest copy of the latest
        // setState.
        if (m_actions.reveal)
            m_actions.reveal(m_newest);
    });
    QPushButton *dismiss = button(QStringLiteral("Dismiss"), [this] {
        if (m_actions.dismiss)
            m_actions.dismiss();
    });
    quietButton(dismiss);
    QWidget *buttons = hstack({show, dismiss}, VerticalAlignment::center, 8);
    m_row = new Row(QStringLiteral("exclamationmark.triangle"), Theme::warning(), QString(), QString(),
                    VerticalAlignment::top, buttons);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(m_row, Card::ordinaryPadding));
}

// An empty list clears the path but still sets the plural title, so hiding the card is up to the
// owner.
void KeptCopyCard::View::setState(const QList<KeptCopy> &kept)
{
    m_newest = kept.isEmpty() ? QString() : kept.last().keptAs;
    m_row->textColumn()->setTitle(title(kept));
    m_row->textColumn()->setDetail(detail(kept));
}

} // namespace korvane
