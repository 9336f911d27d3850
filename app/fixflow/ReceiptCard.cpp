/*
 * Draws one receipt as a card that can be shown or measured. The content is built in full before
 * the base class exists, because Well takes it as a constructor argument, and the static functions
 * supply its texts. The card has no way to update, so going from "Confirming…" to "Confirmed"
 * takes a new card.
 */
#include "app/fixflow/ReceiptCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/SymbolImage.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "core/sampling/Display.h"

namespace korvane {

namespace {
const QString arrow = QStringLiteral(" \u2192 ");

QWidget *receiptContent(const Receipt &receipt, bool confirmed)
{
    // The healthy colour is kept for a receipt that freed something.
    const ThemeColor headColor = receipt.freedBytes > 0 ? Theme::healthy() : Theme::secondary();
    const int side = Typo::symbolPixels(Typo::headlineSize);
    auto *seal = new SymbolImage(QStringLiteral("checkmark.seal.fill"), side, headColor, QSize(side, side));
    seal->setFont(Typo::section());
    auto *header = ViewParts::hstack({seal, ViewParts::text(ReceiptCard::heading(receipt), Typo::section(), headColor,
                                                            KitLabel::Lines::one),
                                      nullptr,
                                      ViewParts::text(ReceiptCard::badge(confirmed), Typo::caption(),
                                                      Theme::secondary(), KitLabel::Lines::one)},
                                     VerticalAlignment::firstTextBaseline, 6);
    QList<QWidget *> figures{new Metric(QStringLiteral("Freed"), ReceiptCard::freed(receipt))};
    if (const std::optional<QString> swap = ReceiptCard::swap(receipt))
        figures.append(new Metric(QStringLiteral("Swap"), *swap));
    figures.append(new Metric(QStringLiteral("Memory pressure"), ReceiptCard::pressure(receipt)));
    auto *metrics = new MetricRow(figures);
    return ViewParts::vstack({header, ViewParts::text(receipt.title, Typo::detail(), Theme::secondary()), metrics,
                              ViewParts::text(receipt.outcome, Typo::caption(), Theme::secondary())},
                             12);
}
} // namespace

// The figures are looked up in the finished widget tree, since receiptContent is a free function
// that runs before the members exist. There are two or three of them, depending on swap().
ReceiptCard::ReceiptCard(const Receipt &receipt, bool confirmed, QWidget *parent)
    : Well(receiptContent(receipt, confirmed), std::nullopt, parent)
{
    for (Metric *figure : findChildren<Metric *>())
        m_figures.append(figure);
}

// The width at which each figure has room for the widest one. With three figures and a widest of
// 100 that is 300, plus two spacings between them and the inset on both sides.
int ReceiptCard::figuresWidth() const
{
    int widest = 0;
    for (const QWidget *figure : m_figures)
        widest = std::max(widest, figure->sizeHint().width());
    const int count = int(m_figures.size());
    return count * widest + (count - 1) * MetricRow::spacing + 2 * Well::inset;
}

QString ReceiptCard::heading(const Receipt &receipt)
{
    return receipt.byAutopilot ? QStringLiteral("Autopilot receipt") : QStringLiteral("Receipt");
}

QString ReceiptCard::badge(bool confirmed)
{
    return confirmed ? QStringLiteral("Confirmed") : QStringLiteral("Confirming\u2026");
}

QString ReceiptCard::freed(const Receipt &receipt)
{
    return Display::bytes(receipt.freedBytes);
}

// An unknown amount counts as zero here, so the figure is dropped only when neither side has any
// swap. If just one side is above zero, both are shown, because the change is the point.
std::optional<QString> ReceiptCard::swap(const Receipt &receipt)
{
    if (receipt.before.swap.value_or(0) == 0 && receipt.after.swap.value_or(0) == 0)
        return std::nullopt;
    return Display::bytes(receipt.before.swap) + arrow + Display::bytes(receipt.after.swap);
}

// Equal readings give a single title instead of an arrow between two equal words.
QString ReceiptCard::pressure(const Receipt &receipt)
{
    if (receipt.before.pressure == receipt.after.pressure)
        return receipt.before.pressure.title();
    return receipt.before.pressure.title() + arrow + receipt.after.pressure.title();
}

} // namespace korvane
