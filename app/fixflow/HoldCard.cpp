/*
 * Builds and refreshes the card that offers to freeze agents or builds and lists what is frozen.
 * The static functions filter candidates and word the texts, while the View keeps the widgets. A
 * reading enters through View::setState, which filters the candidates, syncs two keyed row lists
 * and then shows or hides the parts around them. Clicks go the other way: a row passes its stored
 * id or candidate to the view's Actions, and the card itself waits for the next setState to show
 * the result. Between readings only the held rows' countdown moves, on a timer in each row.
 */
#include "app/fixflow/HoldCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/QuietButtonStyle.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SymbolImage.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/Typo.h"
#include "kit/ValueText.h"
#include "core/sampling/Display.h"

#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace korvane {

// The list is cut from the front and not sorted here, so the caller's order decides who is
// offered: five candidates give the first three, two give both. A missing forecast counts as no
// risk and offers nothing.
QList<HoldCandidate> HoldCard::offered(const QList<HoldCandidate> &candidates,
                                       const std::optional<MemoryForecast> &forecast)
{
    if (!forecast || forecast->risk == MemoryRisk::calm)
        return {};
    return candidates.mid(0, candidatesShown);
}

// Below a minute the text counts seconds, above it whole minutes rounded up: 59 gives "59
// seconds", 60 "1 minute", 61 "2 minutes" and 1200 "20 minutes". A time already past reads
// "resumes now", and so does an invalid one, for which secsTo gives 0.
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
    // Dividing by 60.0 keeps the fraction for ceil; a whole-number division would turn 119 seconds
    // into 1 minute.
    return QStringLiteral("resumes in ") + plural(qint64(std::ceil(seconds / 60.0)), QStringLiteral("minute"));
}

QString HoldCard::holdHelp(const HoldCandidate &candidate)
{
    return QStringLiteral("Freezes ") + candidate.label + QStringLiteral(" and everything it started. Resume any time.");
}

// Tests the offers as filtered, so candidates alone make no card while memory is calm. Later
// readings belong in the returned view's setState, since another call here builds a second card.
HoldCard::View *HoldCard::make(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                               const std::optional<MemoryForecast> &forecast, std::function<QDateTime()> now,
                               Actions actions, QWidget *parent)
{
    if (!View::shows(held, offered(candidates, forecast)))
        return nullptr;
    auto *view = new View(std::move(now), std::move(actions), parent);
    view->setState(held, candidates, forecast);
    return view;
}

namespace {
// An empty function falls back to the system clock. The fallback is in UTC, which is fine for any
// `until`, because secsTo compares instants and not clock faces.
QDateTime nowOf(const std::function<QDateTime()> &now)
{
    return now ? now() : QDateTime::currentDateTimeUtc();
}

// Returns the box and fills `rows` with the KeyedRows made for the box's layout. The two belong
// together: setState syncs the rows and shows or hides the box. The box has no parent until the
// caller adds it to a layout.
QWidget *listBox(std::unique_ptr<KeyedRows<QString, QWidget>> &rows)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rows = std::make_unique<KeyedRows<QString, QWidget>>(layout);
    return box;
}
} // namespace

// A held item's row, built empty and filled by setState. The timer works the text out anew from
// m_until instead of counting down a number, so a late or missed tick can't make it drift.
class HoldCard::View::HeldRow : public QWidget {
public:
    HeldRow(View *view)
    {
        using namespace ViewParts;
        m_left = text(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary(), KitLabel::Lines::one);
        // The time left counts down while the card is on screen.
        auto *tick = new QTimer(this);
        tick->setInterval(1000);
        // The view is captured as a plain pointer, so a row must not outlive its view. With `this`
        // as the context, the connection ends with the row.
        connect(tick, &QTimer::timeout, this, [this, view] { m_left->setText(resumes(m_until, nowOf(view->m_now))); });
        tick->start();
        auto *b = button(QStringLiteral("Resume"), [this, view] {
            // An action left empty makes the click do nothing; calling an empty std::function
            // would throw.
            if (view->m_actions.resume)
                view->m_actions.resume(m_id);
        });
        quietButton(b);
        m_label = middleText(QString(), Typo::rowTitle());
        m_bytes = new ValueText(QString(), Theme::primary(), 88);
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setMinimumHeight(28);
        stack->addFixed(new RowIcon(QStringLiteral("pause.fill")));
        stack->addFlexible(m_label);
        stack->addSpacer(12);
        stack->addFixed(m_left);
        stack->addFixed(m_bytes);
        stack->addFixed(trailingFrame(b, 88));
    }

    // Sets the time left at once, from the instant shared by the whole refresh, so a new end time
    // doesn't wait up to a second for the next tick.
    void setState(const HeldItem &item, const QDateTime &now)
    {
        m_id = item.id;
        m_until = item.until;
        m_label->setText(item.label);
        m_left->setText(resumes(item.until, now));
        m_bytes->setText(Display::bytes(item.bytes));
    }

private:
    QString m_id;
    QDateTime m_until;
    KitLabel *m_label;
    KitLabel *m_left;
    ValueText *m_bytes;
};

// A candidate's row. The figure and the button come last and use the same 88 as in HeldRow; change
// both classes together, or the columns of the two lists may stop lining up.
class HoldCard::View::OfferRow : public QWidget {
public:
    OfferRow(View *view)
    {
        using namespace ViewParts;
        // Holds the candidate as last read.
        m_hold = button(QStringLiteral("Hold 20 min"), [this, view] {
            if (view->m_actions.hold)
                view->m_actions.hold(m_candidate);
        });
        quietButton(m_hold);
        m_icon = new RowIcon(QStringLiteral("terminal"), Theme::secondary());
        m_label = middleText(QString(), Typo::rowTitle());
        QFont medium = Typo::caption();
        medium.setWeight(QFont::Medium);
        m_working = text(QStringLiteral("working now"), medium, Theme::warning(), KitLabel::Lines::one);
        m_bytes = new ValueText(QString(), Theme::primary(), 88);
        auto *stack = new HStack(VerticalAlignment::center, 12, this);
        stack->setMinimumHeight(28);
        stack->addFixed(m_icon);
        stack->addFlexible(m_label);
        stack->addFixed(m_working);
        stack->addSpacer(12);
        stack->addFixed(m_bytes);
        stack->addFixed(trailingFrame(m_hold, 88));
    }

    // The row is reused between readings, so whatever can differ is set again here, the tooltip
    // included. Any kind other than an agent gets the hammer.
    void setState(const HoldCandidate &candidate)
    {
        m_candidate = candidate;
        m_icon->setSymbol(candidate.kind == HoldCandidate::Kind::agent ? QStringLiteral("terminal")
                                                                       : QStringLiteral("hammer"));
        m_label->setText(candidate.label);
        m_working->setVisible(candidate.workingNow);
        m_bytes->setText(Display::bytes(candidate.bytes));
        m_hold->setToolTip(holdHelp(candidate));
    }

private:
    HoldCandidate m_candidate;
    QPushButton *m_hold;
    RowIcon *m_icon;
    KitLabel *m_label;
    KitLabel *m_working;
    ValueText *m_bytes;
};

// Creates the parts once, in their final order; setState later changes texts, symbols, visibility
// and rows. Both lists start empty, so the card needs a setState before it is shown.
HoldCard::View::View(std::function<QDateTime()> now, Actions actions, QWidget *parent)
    : Card(new QWidget, Card::ordinaryPadding, parent), m_now(std::move(now)), m_actions(std::move(actions))
{
    using namespace ViewParts;
    auto *column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // "Resume all" always acts on the page's current holds.
    m_resumeAll = button(QStringLiteral("Resume all"), [this] {
        if (m_actions.resumeAll)
            m_actions.resumeAll();
    });
    quietButton(m_resumeAll);
    m_header = new Row(QStringLiteral("pause.circle"), std::nullopt, QString(), QString(), VerticalAlignment::top,
                       m_resumeAll);
    // Why the last hold or resume failed, beside the rows it was asked from.
    m_problem = text(QString(), Typo::caption(), Theme::critical());
    m_problem->setObjectName(QStringLiteral("holdProblem"));
    // Under the header's text, past its icon.
    m_problemBox = new QWidget;
    auto *problemLayout = new QVBoxLayout(m_problemBox);
    problemLayout->setContentsMargins(RowIcon::box + 12, 0, 0, 0);
    problemLayout->addWidget(m_problem);
    m_problemBox->setVisible(false);
    m_topDivider = new Divider;
    m_heldBox = listBox(m_held);
    m_between = new Divider;
    m_offersBox = listBox(m_offers);
    m_caption = topPadded(text(QStringLiteral("A held agent may need its last request repeated if a server timed "
                                              "out while it was frozen."),
                               Typo::caption(), Theme::secondary()),
                          4);
    for (QWidget *part :
         std::initializer_list<QWidget *>{m_header, m_problemBox, m_topDivider, m_heldBox, m_between, m_offersBox, m_caption})
        column->addWidget(part);
}

HoldCard::View::~View() = default;

// Expects offers that have already been through offered(). Raw candidates would count as something
// to show even while memory is calm. A problem is enough by itself, so a failure can still be read
// when no row is left.
bool HoldCard::View::shows(const QList<HeldItem> &held, const QList<HoldCandidate> &offers, const QString &problem)
{
    return !held.isEmpty() || !offers.isEmpty() || !problem.isEmpty();
}

// Asks isHidden and not isVisible, because isVisible is also false while a parent is off screen,
// and the problem would then seem to be gone.
QString HoldCard::View::problemText() const
{
    return m_problemBox->isHidden() ? QString() : m_problem->text();
}

// The cast relies on setState wrapping each HeldRow in a DividedRow. An id without a row gives
// null.
QWidget *HoldCard::View::heldRow(const QString &id) const
{
    auto *holder = static_cast<ViewParts::DividedRow *>(m_held->row(id));
    return holder ? holder->row() : nullptr;
}

QWidget *HoldCard::View::offerRow(const QString &id) const
{
    auto *holder = static_cast<ViewParts::DividedRow *>(m_offers->row(id));
    return holder ? holder->row() : nullptr;
}

// Brings the whole card to one reading. Leaving out `problem` clears the last one, as its default
// is empty. With nothing to show, the header still stays visible, which is why the owner has to
// hide the card itself.
void HoldCard::View::setState(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                              const std::optional<MemoryForecast> &forecast, const QString &problem)
{
    using namespace ViewParts;
    m_problem->setText(problem);
    m_problemBox->setVisible(!problem.isEmpty());
    const QList<HoldCandidate> offers = offered(candidates, forecast);
    const bool holding = !held.isEmpty();
    // A single hold has its own Resume button in its row, so this one appears from two holds on.
    m_resumeAll->setVisible(held.size() >= 2);
    m_header->rowIcon()->setSymbol(holding ? QStringLiteral("pause.circle.fill") : QStringLiteral("pause.circle"));
    m_header->textColumn()->setTitle(holding ? QStringLiteral("On hold") : QStringLiteral("Hold an agent or build"));
    m_header->textColumn()->setDetail(
        holding ? QStringLiteral("Held processes keep their memory but stop using more. Each one resumes on its own "
                                 "when its time is up.")
                : QStringLiteral("Hold freezes an AI agent or a build for up to 20 minutes. Nothing is closed. It "
                                 "doesn't free memory, but it stops it growing while you save and close things. One "
                                 "running in a terminal needs fg typed there after it resumes."));
    // Read once, so the rows of one refresh count from the same instant.
    const QDateTime now = nowOf(m_now);
    // Rows are keyed by id. The second function builds an empty row and ignores the item; the
    // third fills it, so anything that depends on the item belongs there. The first-row flag is
    // set again each time because the order can change.
    m_held->sync(
        held, [](const HeldItem &item) { return item.id; },
        [this](const HeldItem &) -> QWidget * { return new DividedRow(new HeldRow(this)); },
        [&now](QWidget *holder, const HeldItem &item, int index) {
            auto *divided = static_cast<DividedRow *>(holder);
            divided->setFirst(index == 0);
            static_cast<HeldRow *>(divided->row())->setState(item, now);
        });
    m_offers->sync(
        offers, [](const HoldCandidate &c) { return c.id; },
        [this](const HoldCandidate &) -> QWidget * { return new DividedRow(new OfferRow(this)); },
        [](QWidget *holder, const HoldCandidate &c, int index) {
            auto *divided = static_cast<DividedRow *>(holder);
            divided->setFirst(index == 0);
            static_cast<OfferRow *>(divided->row())->setState(c);
        });
    // The dividers follow the lists: holds alone show the top one, holds and offers show both, and
    // a problem alone shows neither.
    m_topDivider->setVisible(holding || !offers.isEmpty());
    m_heldBox->setVisible(holding);
    m_between->setVisible(holding && !offers.isEmpty());
    m_offersBox->setVisible(!offers.isEmpty());
    m_caption->setVisible(!offers.isEmpty());
}

} // namespace korvane
