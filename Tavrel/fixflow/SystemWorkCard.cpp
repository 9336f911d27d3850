/*
 * Lists busy system services in a card, with a text column and an optional settings button for
 * each. make builds a row per activity and asks figures for the line of numbers and settingsLink
 * for the button's target; where either returns nothing, that part of the row is left out. The
 * button passes its link to the open callback.
 */
#include "Tavrel/fixflow/SystemWorkCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"

#include <QPushButton>
#include <QUrl>

#include <cmath>

namespace korvane {

std::optional<QString> SystemWorkCard::figures(const SystemActivity &activity)
{
    // The two parts are independent, and the separator appears when both are there. A cpu of 45.9
    // with 2 reports reads "45% CPU now · 2 problem reports this week"; a cpu of 0.4 still yields
    // "0% CPU now", because the test is for a reading, not for a load.
    QStringList parts;
    if (activity.cpu)
        parts.append(QString::number(qint64(std::trunc(*activity.cpu))) + QStringLiteral("% CPU now"));
    if (activity.reports >= 1)
        parts.append(QString::number(activity.reports) + QStringLiteral(" problem report")
                     + (activity.reports == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" this week"));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" \u00b7 "));
}

std::optional<QString> SystemWorkCard::settingsLink(const SystemActivity &activity)
{
    if (!activity.info.settingsURL)
        return std::nullopt;
    // Strict parsing rejects malformed text instead of repairing it. The scheme is checked as well
    // because a relative reference such as "settings/power" is a valid QUrl but names nothing to
    // open. The original string is returned, not the parsed form.
    const QUrl url(*activity.info.settingsURL, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return *activity.info.settingsURL;
}

QWidget *SystemWorkCard::make(const QList<SystemActivity> &activities, std::function<void(const QString &)> open,
                              QWidget *parent)
{
    if (activities.isEmpty())
        return nullptr;
    using namespace ViewParts;
    // The first activitiesShown entries are taken in the order given, so the caller's order
    // decides which ones appear.
    auto *rows = new Rows(
        activities.mid(0, activitiesShown), [](const SystemActivity &a) { return a.id(); },
        [&open](const SystemActivity &a) -> QWidget * {
            QFont mono = Typo::caption();
            mono.setFamilies({QStringLiteral("monospace")});
            // The hint lets Qt pick another fixed-width font if the family name finds no match.
            mono.setStyleHint(QFont::Monospace);
            auto *process = text(a.info.process, mono, Theme::tertiary(), KitLabel::Lines::one);
            QList<QWidget *> lines{
                hstack({text(a.info.title, Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one), process},
                       VerticalAlignment::firstTextBaseline, 8),
                text(a.info.what + QLatin1Char(' ') + a.info.normal, Typo::detail(), Theme::secondary())};
            // The colour depends on the report count alone: 5 reports turn the line to the warning
            // colour, while a high processor load does not.
            if (const auto line = figures(a))
                lines.append(topPadded(text(*line, Typo::tabularDigits(Typo::caption()),
                                            a.reports >= warningReports ? Theme::warning() : Theme::secondary()),
                                       2));
            if (a.info.fix)
                lines.append(topPadded(text(*a.info.fix, Typo::detail()), 2));
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::top, 12, row);
            stack->addFixed(new RowIcon(QStringLiteral("gearshape.2"), Theme::secondary()));
            stack->addFlexible(vstack(lines, 2));
            stack->addSpacer(12);
            if (const auto link = settingsLink(a)) {
                // The callback is copied into the handler, so the button doesn't depend on make's
                // parameter after the call.
                auto *settings = button(QStringLiteral("Open Settings"), [open, url = *link] {
                    if (open)
                        open(url);
                });
                quietButton(settings);
                stack->addFixed(settings);
            }
            return row;
        });
    auto *content = vstack({new SectionHeader(QStringLiteral("Linux activity")), rows}, 8);
    return new Card(content, Card::ordinaryPadding, parent);
}

} // namespace korvane
