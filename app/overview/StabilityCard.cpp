/*
 * Shows stability issues as a list of rows and, below them, recent unexpected restarts behind a
 * header that opens and closes. make() builds a card only when there is something to show, and
 * setState then syncs both lists by key, so a row stays with its issue or restart from one reading
 * to the next. Whether the history is open lives in m_historyOpen, which a click on the header
 * changes and a reading leaves alone. Rows are created blank and get their contents in the update
 * step of the sync.
 */
#include "app/overview/StabilityCard.h"

#include "app/fixflow/ViewParts.h"
#include "kit/Card.h"
#include "kit/DisclosureChevron.h"
#include "kit/Divider.h"
#include "kit/ListItem.h"
#include "kit/RowIcon.h"
#include "kit/Rows.h"
#include "kit/SectionHeader.h"
#include "kit/Theme.h"
#include "kit/Typo.h"

#include <QAbstractButton>
#include <QVBoxLayout>

namespace korvane {

// Cuts the 16 characters of the prefix and capitalises what follows: "Open Korvane to free some
// space." becomes "Free some space." Advice that starts in another way comes back as it is.
QString StabilityCard::adviceInside(const QString &advice)
{
    static const QString outside = QStringLiteral("Open Korvane to ");
    // The size check keeps the remainder from being empty, which inside[0] below relies on.
    if (!advice.startsWith(outside) || advice.size() == outside.size())
        return advice;
    QString inside = advice.mid(outside.size());
    inside[0] = inside[0].toUpper();
    return inside;
}

QString StabilityCard::symbol(StabilityKind kind)
{
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The return after the switch covers a value outside the list.
    switch (kind) {
    case StabilityKind::heat: return QStringLiteral("thermometer.high");
    case StabilityKind::cpuSaturated: return QStringLiteral("cpu");
    case StabilityKind::lowDisk: return QStringLiteral("externaldrive.badge.exclamationmark");
    case StabilityKind::repeatedRestarts: return QStringLiteral("arrow.clockwise.circle");
    case StabilityKind::lidClosedWork: return QStringLiteral("laptopcomputer");
    case StabilityKind::growth: return QStringLiteral("chart.line.uptrend.xyaxis");
    case StabilityKind::budget: return QStringLiteral("gauge.with.dots.needle.67percent");
    case StabilityKind::stuckWindow: return QStringLiteral("exclamationmark.arrow.circlepath");
    }
    return QStringLiteral("exclamationmark.triangle");
}

// 1 gives "1 unexpected restart", while 0 and 3 take the plural. The 7 days are fixed text: the
// caller must pass a count that already covers that span.
QString StabilityCard::historyLabel(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" unexpected restart") + (count == 1 ? QString() : QStringLiteral("s"))
           + QStringLiteral(" in the last 7 days");
}

QString StabilityCard::restartLine(const UnexpectedRestart &restart)
{
    return ViewParts::abbreviatedDateTime(restart.boot) + QStringLiteral(": ") + phrase(restart.cause);
}

// One issue: its symbol, headline, detail and advice, and the disk
// hand-off for a low disk.
class StabilityCard::IssueRow : public QWidget {
public:
    // Starts with a placeholder symbol and empty texts, which setIssue replaces.
    explicit IssueRow(const Actions &actions) : m_actions(actions)
    {
        using namespace ViewParts;
        m_stack = new HStack(VerticalAlignment::top, 12, this);
        m_icon = new RowIcon(QStringLiteral("exclamationmark.triangle"), Theme::warning());
        m_stack->addFixed(m_icon);
        m_headline = text(QString(), Typo::rowTitle());
        m_detail = text(QString(), Typo::detail(), Theme::secondary());
        m_advice = text(QString(), Typo::detail());
        m_stack->addFlexible(vstack({m_headline, m_detail, topPadded(m_advice, 2)}, 2));
        m_stack->addSpacer(12);
    }

    void setIssue(const StabilityIssue &issue)
    {
        m_icon->setSymbol(symbol(issue.kind));
        // Set on each update, because an issue can turn severe, or stop being so, while it keeps
        // its row.
        m_icon->setColor(issue.severe ? Theme::critical() : Theme::warning());
        m_headline->setText(issue.headline);
        m_detail->setText(issue.detail);
        m_advice->setText(StabilityCard::adviceInside(issue.advice));
        const bool disk = issue.kind == StabilityKind::lowDisk;
        // Made once for the row: a later reading finds m_handoff set and adds no second button.
        // When the callback returns null, the next low-disk update asks again.
        if (disk && !m_handoff && m_actions.diskHandoff)
            if ((m_handoff = m_actions.diskHandoff()))
                m_stack->addFixed(m_handoff);
    }

private:
    // A reference to the card's own m_actions, so a row must not be used apart from its card.
    const Actions &m_actions;
    HStack *m_stack;
    RowIcon *m_icon;
    KitLabel *m_headline;
    KitLabel *m_detail;
    KitLabel *m_advice;
    QWidget *m_handoff = nullptr;
};

// One unexpected restart: when and why, and what points there.
class StabilityCard::RestartRow : public QWidget {
public:
    RestartRow()
    {
        using namespace ViewParts;
        m_line = text(QString(), Typo::rowTitle());
        m_evidence = text(QString(), Typo::detail(), Theme::secondary());
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(m_line);
        column->addWidget(m_evidence);
    }

    void setRestart(const UnexpectedRestart &restart)
    {
        m_line->setText(restartLine(restart));
        const QString evidence = restart.evidence();
        m_evidence->setText(evidence);
        // Hidden when empty, so that no blank line is left under the restart.
        m_evidence->setVisible(!evidence.isEmpty());
    }

private:
    KitLabel *m_line;
    KitLabel *m_evidence;
};

StabilityCard::StabilityCard(Actions actions, bool showHistory, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions)), m_historyOpen(showHistory)
{
    using namespace ViewParts;
    m_issuesBox = new QWidget;
    auto *issues = new QVBoxLayout(m_issuesBox);
    issues->setContentsMargins(0, 0, 0, 0);
    issues->setSpacing(0);
    m_issues = std::make_unique<KeyedRows<QString, QWidget>>(issues);
    m_between = new Divider;

    // Its accessible name is empty here because the label depends on the number of restarts;
    // setState supplies it.
    m_chevron = new DisclosureChevron(showHistory, QString());
    // The chevron is only a picture of the state. Mouse presses pass through it to the header
    // button around it, and without focus of its own the keyboard has one stop here instead of
    // two.
    m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chevron->setFocusPolicy(Qt::NoFocus);
    m_historyLabel = text(QString(), Typo::body(), Theme::primary(), KitLabel::Lines::one);
    m_historyHeader = plainButton(hstack({m_chevron, m_historyLabel, nullptr}, VerticalAlignment::center, 4));
    connect(m_historyHeader, &QAbstractButton::clicked, this, [this] {
        // The state flips first, so historyChanged receives the new value. The callback is called
        // here and not in setHistoryOpen, so the constructor's call to that method does not report
        // a change the user never made.
        setHistoryOpen(!m_historyOpen);
        if (m_actions.historyChanged)
            m_actions.historyChanged(m_historyOpen);
    });
    auto *entries = new QWidget;
    auto *entryColumn = new QVBoxLayout(entries);
    entryColumn->setContentsMargins(0, 0, 0, 0);
    entryColumn->setSpacing(8);
    m_restarts = std::make_unique<KeyedRows<QString, QWidget>>(entryColumn);
    // m_history is the padded wrapper, not the entries widget, so hiding it takes the 8 pixels of
    // padding away too.
    m_history = topPadded(entries, 8);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Card(vstack({new SectionHeader(QStringLiteral("Stability")), m_issuesBox, m_between,
                                       m_historyHeader, m_history},
                                      8),
                               Card::ordinaryPadding));
    setHistoryOpen(showHistory);
}

StabilityCard::~StabilityCard() = default;

bool StabilityCard::shows(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts)
{
    return !issues.isEmpty() || !restarts.isEmpty();
}

// Does not ask whether there are restarts. The header that leads here is hidden without them, and
// setState combines both conditions.
void StabilityCard::setHistoryOpen(bool open)
{
    m_historyOpen = open;
    m_history->setVisible(open);
    m_chevron->setExpanded(open);
}

void StabilityCard::setState(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts)
{
    // The key is the issue's id, so an issue that is still there at the next reading is updated in
    // its old row, along with any hand-off button it holds.
    m_issues->sync(
        issues, [](const StabilityIssue &issue) { return issue.id(); },
        [this](const StabilityIssue &) -> QWidget * { return new ListItem(new IssueRow(m_actions)); },
        [](QWidget *holder, const StabilityIssue &issue, int index) {
            // Both casts rely on the creating step above, which wraps an IssueRow in a ListItem;
            // change the two together.
            auto *item = static_cast<ListItem *>(holder);
            // Set on each sync, because a row can become the first, or stop being it, as other
            // issues come and go.
            item->setFirst(index == 0);
            static_cast<IssueRow *>(item->row())->setIssue(issue);
        });
    m_issuesBox->setVisible(!issues.isEmpty());
    // The divider needs something on both sides.
    m_between->setVisible(!issues.isEmpty() && !restarts.isEmpty());

    const bool any = !restarts.isEmpty();
    m_historyHeader->setVisible(any);
    // m_historyOpen is kept while there are no restarts, so a history left open shows again as
    // open when one arrives.
    m_history->setVisible(any && m_historyOpen);
    const QString label = historyLabel(restarts.size());
    m_historyLabel->setText(label);
    m_chevron->setAccessibleName(label);
    m_historyHeader->setAccessibleName(label);
    // The key is the boot time down to the millisecond, so two boots within the same second still
    // get separate rows.
    m_restarts->sync(
        restarts, [](const UnexpectedRestart &restart) { return restart.boot.toString(Qt::ISODateWithMs); },
        [](const UnexpectedRestart &) -> QWidget * { return new RestartRow; },
        [](QWidget *row, const UnexpectedRestart &restart, int) {
            static_cast<RestartRow *>(row)->setRestart(restart);
        });
}

QWidget *StabilityCard::make(const QList<StabilityIssue> &issues, const QList<UnexpectedRestart> &restarts,
                             bool showHistory, Actions actions, QWidget *parent)
{
    // Null means that there is no card to place, so callers must check the result.
    if (!shows(issues, restarts))
        return nullptr;
    auto *card = new StabilityCard(std::move(actions), showHistory, parent);
    card->setState(issues, restarts);
    return card;
}

} // namespace korvane
