/*
 * Builds the card for pausing agents and builds. make() combines two lists: what is held now, with
 * a live countdown and Resume buttons, and what could be held, as filtered by offered(). Either
 * list alone is enough for a card, and the heading follows the held one. The card pauses and
 * resumes nothing itself; clicks go to the callbacks in Actions.
 */
#include "Tavrel/fixflow/HoldCard.h"

#include "Tavrel/fixflow/ViewParts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/QuietButtonStyle.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/Rows.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/ValueText.h"
#include "TavrelCore/sampling/Display.h"

#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace korvane {

// Returns nothing without a forecast or when its risk is calm. Otherwise the first candidatesShown
// are taken in the caller's order, with no sorting here.
QList<HoldCandidate> HoldCard::offered(const QList<HoldCandidate> &candidates,
                                       const std::optional<MemoryForecast> &forecast)
{
    if (!forecast || forecast->risk == MemoryRisk::calm)
        return {};
    return candidates.mid(0, candidatesShown);
}

// Under a minute the time left is counted in seconds; from 60 on it is rounded up to minutes, so
// 60 gives "1 minute", 61 gives "2 minutes" and 1200 gives "20 minutes". A time already past reads
// "resumes now", and so does an invalid one, for which secsTo() returns 0.
QString HoldCard::resumes(const QDateTime &until, const QDateTime &now)
{
    const qint64 seconds = now.secsTo(until);
    if (seconds <= 0)
        return QStringLiteral("resumes now");
    auto plural = [](qint64 n, const QString &unit) {
        return QString::number(n) + QLatin1Char(' ') + unit + (n == 1 ? QString() : QStringLiteral("s"));
    };
    if (seconds < 60)
        return QStringLiteral("resumes in ") + plural(seconds, QStringLiteral("second"));
    // Dividing by 60.0 keeps the fraction that ceil needs; integer division would turn 119 seconds
    // into 1 minute.
    return QStringLiteral("resumes in ") + plural(qint64(std::ceil(seconds / 60.0)), QStringLiteral("minute"));
}

QString HoldCard::holdHelp(const HoldCandidate &candidate)
{
    return QStringLiteral("Freezes ") + candidate.label + QStringLiteral(" and everything it started. Resume any time.");
}

// Held items are listed in full whatever the forecast says, so a hold can still be ended after
// memory has recovered; only the offers depend on it. An empty now falls back to the current UTC
// time.
QWidget *HoldCard::make(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                        const std::optional<MemoryForecast> &forecast, std::function<QDateTime()> now, Actions actions,
                        QWidget *parent)
{
    const QList<HoldCandidate> offers = offered(candidates, forecast);
    if (held.isEmpty() && offers.isEmpty())
        return nullptr;
    using namespace ViewParts;

    QWidget *resumeAll = nullptr;
    // A single held item has its own Resume button, so the shared one starts at two.
    if (held.size() >= 2) {
        auto *b = button(QStringLiteral("Resume all"), actions.resumeAll);
        quietButton(b);
        resumeAll = b;
    }
    const bool holding = !held.isEmpty();
    QList<QWidget *> parts{
        holding ? new Row(QStringLiteral("pause.circle.fill"), std::nullopt, QStringLiteral("On hold"),
                          QStringLiteral("Held processes keep their memory but stop using more. Each one resumes on "
                                         "its own when its time is up."),
                          VerticalAlignment::top, resumeAll)
                : new Row(QStringLiteral("pause.circle"), std::nullopt, QStringLiteral("Hold an agent or build"),
                          QStringLiteral("Hold freezes an AI agent or a build for up to 20 minutes. Nothing is closed. "
                                         "It doesn't free memory, but it stops it growing while you save and close "
                                         "things. One running in a terminal needs fg typed there after it resumes."),
                          VerticalAlignment::top, resumeAll),
        new Divider};

    auto resume = actions.resume;
    // The handlers in a row copy the callback, the id and the end time, since they run after
    // make() has returned.
    parts.append(new Rows(
        held, [](const HeldItem &item) { return item.id; },
        [resume, now](const HeldItem &item) -> QWidget * {
            auto *left = text(resumes(item.until, now ? now() : QDateTime::currentDateTimeUtc()),
                              Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
            // The time left counts down while the card is on screen.
            auto *tick = new QTimer(left);
            // The label is both the timer's parent and the connection's context, so the countdown
            // ends with the label and can't write to a destroyed one.
            tick->setInterval(1000);
            // The text is worked out afresh from the fixed end time, so late ticks don't add up to
            // an error. Past that time the tick goes on writing "resumes now"; it doesn't remove
            // the row.
            QObject::connect(tick, &QTimer::timeout, left, [left, until = item.until, now] {
                left->setText(resumes(until, now ? now() : QDateTime::currentDateTimeUtc()));
            });
            tick->start();
            auto *b = button(QStringLiteral("Resume"), [resume, id = item.id] {
                if (resume)
                    resume(id);
            });
            quietButton(b);
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->setMinimumHeight(28);
            stack->addFixed(new RowIcon(QStringLiteral("pause.fill")));
            stack->addFlexible(middleText(item.label, Typo::rowTitle()));
            stack->addSpacer(12);
            stack->addFixed(left);
            stack->addFixed(new ValueText(Display::bytes(item.bytes), Theme::primary(), 88));
            stack->addFixed(trailingFrame(b, 88));
            return row;
        }));
    // Separates the two lists; with one of them empty the divider under the heading is enough.
    if (holding && !offers.isEmpty())
        parts.append(new Divider);
    auto hold = actions.hold;
    parts.append(new Rows(
        offers, [](const HoldCandidate &c) { return c.id; },
        [hold](const HoldCandidate &c) -> QWidget * {
            // Copies the whole candidate, because the hold callback takes it rather than an id.
            auto *b = button(QStringLiteral("Hold 20 min"), [hold, c] {
                if (hold)
                    hold(c);
            });
            quietButton(b);
            b->setToolTip(holdHelp(c));
            auto *row = new QWidget;
            auto *stack = new HStack(VerticalAlignment::center, 12, row);
            stack->setMinimumHeight(28);
            stack->addFixed(new RowIcon(c.kind == HoldCandidate::Kind::agent ? QStringLiteral("terminal")
                                                                             : QStringLiteral("hammer"),
                                        Theme::secondary()));
            stack->addFlexible(middleText(c.label, Typo::rowTitle()));
            // Marks a candidate that is busy; its Hold button stays enabled, so the choice is left
            // to the user.
            if (c.workingNow) {
                QFont medium = Typo::caption();
                medium.setWeight(QFont::Medium);
                stack->addFixed(text(QStringLiteral("working now"), medium, Theme::warning(), KitLabel::Lines::one));
            }
            stack->addSpacer(12);
            stack->addFixed(new ValueText(Display::bytes(c.bytes), Theme::primary(), 88));
            stack->addFixed(trailingFrame(b, 88));
            return row;
        }));
    // Concerns holds yet to be made, so it goes with the offers and is absent when only held items
    // are listed.
    if (!offers.isEmpty())
        parts.append(topPadded(text(QStringLiteral("A held agent may need its last request repeated if a server timed "
                                                   "out while it was frozen."),
                                    Typo::caption(), Theme::secondary()),
                               4));
    return new Card(vstack(parts, 8), Card::ordinaryPadding, parent);
}

} // namespace korvane
