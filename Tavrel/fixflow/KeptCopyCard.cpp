#include "Tavrel/fixflow/KeptCopyCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/Theme.h"

#include <QPushButton>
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
    if (kept.isEmpty())
        return nullptr;
    using namespace ViewParts;
    const QString newest = kept.last().keptAs;
    auto reveal = actions.reveal;
    QPushButton *show = button(QStringLiteral("Show Kept Copy"), [reveal, newest] {
        if (reveal)
            reveal(newest);
    });
    QPushButton *dismiss = button(QStringLiteral("Dismiss"), actions.dismiss);
    quietButton(dismiss);
    QWidget *buttons = hstack({show, dismiss}, VerticalAlignment::center, 8);
    auto *row = new Row(QStringLiteral("exclamationmark.triangle"), Theme::warning(), title(kept), detail(kept),
                        VerticalAlignment::top, buttons);
    return new Card(row, Card::ordinaryPadding, parent);
}

} // namespace korvane
