/*
 * Shows the coding agents' sessions, their MCP servers and the memory limit as a column of cards.
 * The constructor makes every card once, still empty; from then on `setValues` replaces the page's
 * whole state, decides which cards are visible and fills them through the show functions. Session
 * and server rows are kept by key between calls, so a row must take over all its values each time.
 * Choices by the user go out through the callbacks in `m_values`, which itself changes only when
 * `setValues` is called.
 */
#include "app/agents-alerts/AgentsContent.h"

#include "app/agents-alerts/AgentCopy.h"
#include "app/shared/Parts.h"
#include "kit/Card.h"
#include "kit/Divider.h"
#include "kit/Flow.h"
#include "kit/EmptyState.h"
#include "kit/HStack.h"
#include "kit/KeyedRows.h"
#include "kit/KitLabel.h"
#include "kit/MiddleCutLabel.h"
#include "kit/Meter.h"
#include "kit/Metric.h"
#include "kit/MetricRow.h"
#include "kit/Note.h"
#include "kit/Row.h"
#include "kit/RowIcon.h"
#include "kit/SectionHeader.h"
#include "kit/SymbolImage.h"
#include "kit/TextColumn.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/Typo.h"
#include "kit/Well.h"
#include "kit/ScrollAnchor.h"
#include "core/sampling/Display.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Shared by the table's header, the session rows and the server rows. The columns line up only
// while all three use the same widths in the same order.
constexpr int stateWidth = 148;
constexpr int memoryWidth = 96;
constexpr int idleWidth = 104;
constexpr int closeWidth = 52;

// A fixed-width box that holds `child` at its leading or trailing edge.
QWidget *box(QWidget *child, int width, bool trailing)
{
    auto *frame = new QWidget;
    frame->setFixedWidth(width);
    auto *line = new HStack(VerticalAlignment::center, 0, frame);
    // The spacer goes on the side away from the edge that the child should hold to.
    if (trailing)
        line->addSpacer(0);
    line->addFixed(child);
    if (!trailing)
        line->addSpacer(0);
    return frame;
}

// Keeps a column's place where a row has nothing to show. It is only 1 pixel high so that it
// doesn't make the row taller.
QWidget *blank(int width)
{
    auto *space = new QWidget;
    space->setFixedSize(width, 1);
    return space;
}

// Finished and unknown sessions share the secondary colour. The title beside the dot is what tells
// them apart.
ThemeColor stateColor(AgentState state)
{
    if (state == AgentState::working)
        return Theme::healthy();
    if (state == AgentState::waiting)
        return Theme::warning();
    return Theme::secondary();
}

// A list row's frame inside `self`: a divider over it, the row's padding, and
// the line its parts go in, at least `height` tall with the padding.
HStack *dividedLine(QWidget *self, int height)
{
    auto *column = Parts::columnLayout(self, 0);
    column->addWidget(new Divider);
    auto *row = new QWidget;
    row->setContentsMargins(16, 8, 16, 8);
    column->addWidget(row);
    auto *line = new HStack(VerticalAlignment::center, 12, row);
    // The row's margins already take 8 pixels above and 8 below, so a `height` of 44 leaves 28 for
    // the line. The divider comes on top of that.
    line->setMinimumHeight(height - 16);
    return line;
}

} // namespace

// One session: what it is, its state, memory and idle time, and Close.
class AgentsContent::SessionRow : public QWidget {
public:
    // Lays out the parts with empty texts; `setSession` has to follow before the row says
    // anything. The boxes at the end come in the order of the table header: state, memory, idle
    // time, Close.
    explicit SessionRow(std::function<void(const AgentSession &)> onClose)
    {
        HStack *line = dividedLine(this, 44);
        m_icon = new RowIcon(QStringLiteral("sparkles"));
        m_icon->setFont(Typo::rowTitle());
        line->addFixed(m_icon);

        auto *titles = new QWidget;
        QVBoxLayout *lines = Parts::columnLayout(titles, 2);
        auto *first = new QWidget;
        // The project, then the session's own name, which moves to a line
        // of its own where the row is too narrow for both.
        auto *firstLine = new Flow(8, 2, first);
        m_title = new KitLabel(QString(), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
        firstLine->addWidget(m_title);
        m_subtitle = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
        firstLine->addWidget(m_subtitle);
        lines->addWidget(first);
        // Agent, host and opening time wrap at the window's least width rather than lose the time.
        m_detail = new KitLabel(QString(), Typo::caption(), Theme::secondary(), KitLabel::Lines::wrap);
        lines->addWidget(m_detail);
        line->addFlexible(titles);
        line->addSpacer(12);

        m_state = new QWidget;
        auto *stateLine = new HStack(VerticalAlignment::center, 6, m_state);
        m_dot = new SymbolImage(QStringLiteral("circle.fill"), 6, Theme::secondary(), QSize(6, 6));
        stateLine->addFixed(m_dot);
        m_stateTitle = new KitLabel(QString(), Typo::body(), Theme::primary(), KitLabel::Lines::one);
        stateLine->addFixed(m_stateTitle);
        line->addFixed(box(m_state, stateWidth, false));
        m_bytes = new KitLabel(QString(), Typo::value(), Theme::primary(), KitLabel::Lines::one);
        line->addFixed(box(m_bytes, memoryWidth, true));
        m_idle = new KitLabel(QString(), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
        line->addFixed(box(m_idle, idleWidth, true));
        m_close = Parts::quiet(QStringLiteral("Close"), QString(), [this, onClose = std::move(onClose)] {
            // The session as this row shows it now.
            if (onClose)
                onClose(m_session);
        });
        line->addFixed(box(m_close, closeWidth, true));
    }

    // Runs for new rows and again for kept ones, so it sets each changing part every time,
    // including those to be hidden or disabled. Otherwise something from the previous reading
    // would stay.
    void setSession(const AgentSession &session, const QDateTime &readAt, bool busy)
    {
        m_session = session;
        m_icon->setColor(session.state == AgentState::working ? Theme::accent() : Theme::secondary());
        m_title->setText(AgentCopy::title(session));
        const std::optional<QString> name = AgentCopy::subtitle(session);
        m_subtitle->setText(name.value_or(QString()));
        // Hidden as well as emptied, so that no empty label stays beside the title.
        m_subtitle->setVisible(name.has_value());
        m_detail->setText(AgentCopy::detail(session));
        m_dot->setColor(stateColor(session.state));
        m_stateTitle->setText(session.state.title());
        m_state->setToolTip(stateHelp(session.state));
        m_bytes->setText(Display::bytes(session.bytes));
        m_idle->setText(idleText(session, readAt));
        // The session id in the object name lets this one button be found among the equal ones of
        // the other rows.
        m_close->setObjectName(QStringLiteral("close:") + session.id);
        // `blocked` carries the reason a session can't be closed. It disables the button here and
        // becomes its tooltip below, whereas `busy` disables the button and leaves the usual
        // tooltip.
        m_close->setEnabled(!session.blocked && !busy);
        m_close->setToolTip(session.blocked.value_or(QStringLiteral("Close this session and what it started")));
        // Every row's button reads "Close", so a screen reader needs the project or agent to tell
        // them apart.
        m_close->setAccessibleName(closeLabel(session));
    }

private:
    AgentSession m_session;
    RowIcon *m_icon;
    KitLabel *m_title;
    KitLabel *m_subtitle;
    KitLabel *m_detail;
    QWidget *m_state;
    SymbolImage *m_dot;
    KitLabel *m_stateTitle;
    KitLabel *m_bytes;
    KitLabel *m_idle;
    QPushButton *m_close;
};

// One MCP server group: its name, its copies and their memory.
class AgentsContent::ServerRow : public QWidget {
public:
    ServerRow()
    {
        HStack *line = dividedLine(this, 36);
        auto *icon = new RowIcon(QStringLiteral("server.rack"), Theme::secondary());
        icon->setFont(Typo::rowTitle());
        line->addFixed(icon);
        // npm servers share their scope: the part that tells them apart is at the end.
        m_name = new MiddleCutLabel(QString(), Typo::rowTitle(), Theme::primary());
        m_name->setObjectName(QStringLiteral("mcpServerName"));
        line->addFlexible(m_name);
        line->addSpacer(12);
        m_copies = new KitLabel(QString(), Typo::body(), Theme::secondary(), KitLabel::Lines::one);
        // The copies use the width of the state column, which puts them under "State" in line with
        // the sessions, and the memory after them under "Memory".
        line->addFixed(box(m_copies, stateWidth, false));
        m_bytes = new KitLabel(QString(), Typo::value(), Theme::primary(), KitLabel::Lines::one);
        line->addFixed(box(m_bytes, memoryWidth, true));
        // A server has neither idle time nor a Close button. The blank covers both columns and the
        // gap of 12 between them, 104 + 12 + 52 = 168 pixels, so the memory column stays in line
        // with the session rows.
        line->addFixed(blank(idleWidth + 12 + closeWidth));
    }

    void setGroup(const MCPServerGroup &group)
    {
        m_name->setText(group.name);
        m_copies->setText(AgentCopy::copies(group));
        m_bytes->setText(Display::bytes(group.bytes));
    }

private:
    MiddleCutLabel *m_name;
    KitLabel *m_copies;
    KitLabel *m_bytes;
};

// The cards stand on the page in the order they are listed here. `setValues` has to come last,
// since it uses the widgets and row lists that the make functions create.
AgentsContent::AgentsContent(Values values, QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *stack = Parts::columnLayout(this, 16);
    m_loading = new Card(new EmptyState(QStringLiteral("sparkles"), QStringLiteral("Reading your computer\u2026"),
                                        QString(), true),
                         16);
    m_none = new Card(new EmptyState(QStringLiteral("sparkles"), QStringLiteral("No agent sessions"),
                                     QStringLiteral("Claude Code and other coding agents show here while they run.")),
                      16);
    for (QWidget *card : {m_loading, m_none, makeRunOut(), makeSummary(), makeTable(), makeServers(), makeLimit()})
        stack->addWidget(card);
    setValues(std::move(values));
}

// Defined here, where `SessionRow` and `ServerRow` are complete types, because destroying the row
// lists behind the unique pointers can need them.
AgentsContent::~AgentsContent() = default;

// Before the first reading only the loading card shows. A reading without sessions shows the empty
// card, and one with sessions the summary and the table, plus warning and servers if there are
// any. The limit card depends only on a reading and a known memory size, so it can stand below the
// empty card too.
void AgentsContent::setValues(Values values)
{
    m_values = std::move(values);
    const bool loaded = m_values.loaded;
    const bool any = loaded && !m_values.sessions.isEmpty();
    m_loading->setVisible(!loaded);
    m_none->setVisible(loaded && !any);
    showKeepingPlace(m_runOut, any && m_values.runOut);
    m_summary->setVisible(any);
    m_table->setVisible(any);
    m_servers->setVisible(any && !m_values.servers.isEmpty());
    m_limit->setVisible(loaded && m_values.physical != 0);
    // `isVisibleTo` asks whether the card would show if the page did. With `isVisible` a page that
    // is itself still hidden would not be filled. The same test guards the servers and the limit
    // below.
    if (m_runOut->isVisibleTo(this))
        showRunOut();
    if (any)
        showSummary();
    // Rows go with their session even while the table is hidden, so a session
    // that comes back is a new row.
    m_sessionRows->sync(
        any ? m_values.sessions : QList<AgentSession>{}, [](const AgentSession &session) { return session.id; },
        [this](const AgentSession &) {
            // The callback is looked up in `m_values` at the click, not when the row is made, so a
            // row kept over many readings still calls the latest one.
            return new SessionRow([this](const AgentSession &session) {
                if (m_values.onClose)
                    m_values.onClose(session);
            });
        },
        [this](SessionRow *row, const AgentSession &session, int) {
            row->setSession(session, m_values.readAt, m_values.busy);
        });
    // Unlike the session rows, the server rows are left as they are while their card is hidden,
    // and are brought up to date when it shows again.
    if (m_servers->isVisibleTo(this))
        showServers();
    // The card is hidden when `physical` is 0, so `showLimit` never works out a range from a
    // memory size of 0.
    if (m_limit->isVisibleTo(this))
        showLimit();
}

QWidget *AgentsContent::sessionRow(const QString &id) const
{
    return m_sessionRows->row(id);
}

QWidget *AgentsContent::serverRow(const QString &name) const
{
    return m_serverRows->row(name);
}

// The highest limit that can be chosen, in the unit of `AgentBudget::gigabytes`; `showLimit` uses
// it as the top of the stepper's range.
qint64 AgentsContent::installed(uint64_t physical)
{
    return AgentBudget::range(physical).upperBound;
}

// Idle time is measured up to the reading, not up to now, so it fits the other values of the row.
// A dash stands for a session whose idle time isn't known.
QString AgentsContent::idleText(const AgentSession &session, const QDateTime &readAt)
{
    if (const std::optional<double> idle = session.idle(readAt))
        return Display::minutes(*idle);
    return QStringLiteral("\u2014");
}

// The unknown state leaves the switch and takes the last sentence. The switch names every state
// without a default, so the compiler can point out one that is added later.
QString AgentsContent::stateHelp(AgentState state)
{
    switch (state.value()) {
    case AgentState::Case::working:
        return QStringLiteral("It is doing something right now.");
    case AgentState::Case::waiting:
        return QStringLiteral("It has stopped to ask you something.");
    case AgentState::Case::finished:
        return QStringLiteral("It has finished and is waiting for your next message.");
    case AgentState::Case::unknown:
        break;
    }
    return QStringLiteral("This agent doesn't say what it is doing.");
}

// With a limit of 8 GiB, 10 GiB in use is reported as 2 GiB over the limit, without the total; 6
// GiB in use is reported as 6 of 8. `showSummary` asks for this line only while the limit is on.
QString AgentsContent::limitLine(uint64_t total, const AgentBudget &budget)
{
    if (const std::optional<uint64_t> excess = budget.over(total))
        return Display::bytes(*excess) + QStringLiteral(" over your limit of ") + Display::bytes(budget.limit())
            + QStringLiteral(". Close sessions you have finished with.");
    return Display::bytes(total) + QStringLiteral(" of ") + Display::bytes(budget.limit());
}

// Without a project it names the agent, because the row's title, "No project folder", would make a
// poor name for a button.
QString AgentsContent::closeLabel(const AgentSession &session)
{
    return QStringLiteral("Close ") + session.project.value_or(session.agent);
}

// Only the structure is made here. The warning colours are starting values, which `showRunOut`
// replaces on each call.
QWidget *AgentsContent::makeRunOut()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 4);
    auto *heading = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 6, heading);
    m_runOutSymbol = new SymbolImage(QStringLiteral("exclamationmark.shield.fill"), Typo::symbolPixels(Typo::bodySize),
                                     Theme::warning(), QSize(18, 18));
    m_runOutSymbol->setFont(Typo::rowTitle());
    line->addFixed(m_runOutSymbol);
    m_runOutHeadline = new KitLabel(QString(), Typo::rowTitle(), Theme::warning());
    line->addFlexible(m_runOutHeadline);
    stack->addWidget(heading);
    m_runOutDetail = new KitLabel(QString(), Typo::detail(), Theme::secondary());
    stack->addWidget(m_runOutDetail);
    m_runOut = new Well(content, Theme::warning());
    return m_runOut;
}

// Needs a warning in `m_values`, since it is read without a test. `setValues` shows the card only
// when there is one, and calls this only for a shown card.
void AgentsContent::showRunOut()
{
    const AgentRunOutWarning &warning = *m_values.runOut;
    // One tint goes to the well, the symbol and the headline, so they change together when a
    // warning becomes critical or eases again.
    const ThemeColor tint = warning.critical ? Theme::critical() : Theme::warning();
    m_runOut->setTint(tint);
    m_runOutSymbol->setColor(tint);
    m_runOutHeadline->setColor(tint);
    m_runOutHeadline->setText(warning.headline);
    m_runOutDetail->setText(AgentCopy::runOut(warning));
}

// Makes both forms of the limit line, the note for a total over the limit and the plain label for
// one within it. `showSummary` shows one of them while the limit is on and neither while it is
// off.
QWidget *AgentsContent::makeSummary()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    m_sessions = new Metric(QStringLiteral("Sessions"), QString());
    m_working = new Metric(QStringLiteral("Working"), QString());
    m_waiting = new Metric(QStringLiteral("Waiting for you"), QString());
    m_memory = new Metric(QStringLiteral("Memory"), QString());
    stack->addWidget(new MetricRow({m_sessions, m_working, m_waiting, m_memory}));
    m_meter = new Meter(0, std::nullopt, 6);
    stack->addWidget(m_meter);
    m_overNote = new Note(QStringLiteral("exclamationmark.triangle.fill"), QString(), Theme::warning());
    stack->addWidget(m_overNote);
    m_limitLine = new KitLabel(QString(), Typo::tabularDigits(Typo::caption()), Theme::secondary());
    stack->addWidget(m_limitLine);
    m_summary = new Card(content, 16);
    return m_summary;
}

void AgentsContent::showSummary()
{
    const QList<AgentSession> &sessions = m_values.sessions;
    const uint64_t total = AgentSessions::total(sessions);
    const bool over = m_values.budget.over(total).has_value();
    const auto count = [&sessions](AgentState state) {
        return QString::number(std::count_if(sessions.cbegin(), sessions.cend(),
                                             [state](const AgentSession &s) { return s.state == state; }));
    };
    // Passed on in both cases, also when empty, because the metric and the meter live on between
    // readings and a warning colour has to go once the total is back within the limit.
    const std::optional<ThemeColor> tint = over ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt;
    m_sessions->setValue(QString::number(sessions.size()));
    m_working->setValue(count(AgentState::working));
    m_waiting->setValue(count(AgentState::waiting));
    m_memory->setValue(Display::bytes(total), tint);
    const bool limited = m_values.budget.enabled;
    m_meter->setVisible(limited);
    m_overNote->setVisible(limited && over);
    m_limitLine->setVisible(limited && !over);
    // The meter and both lines are hidden by now. Stopping here also means that the limit of a
    // budget that is off is never used as a divisor.
    if (!limited)
        return;
    // Divided as doubles, since whole numbers would give 0 for every total below the limit. 6 of 8
    // GiB is 0.75, and 10 of 8 GiB is handed over as 1.25, not cut to 1.
    m_meter->setFraction(double(total) / double(m_values.budget.limit()));
    m_meter->setColor(tint);
    const QString line = limitLine(total, m_values.budget);
    // Both labels get the text although only one of them is visible, so the choice is made in one
    // place, above.
    m_overNote->textLabel()->setText(line);
    m_limitLine->setText(line);
}

// The header repeats the layout of the session rows, with the same margins, the same gap of 12 and
// the same boxes. A column changed in `SessionRow` must be changed here too.
QWidget *AgentsContent::makeTable()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 0);
    auto *header = new QWidget;
    header->setContentsMargins(16, 8, 16, 8);
    auto *line = new HStack(VerticalAlignment::center, 12, header);
    const auto caption = [](const QString &text) {
        return new KitLabel(text, Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    };
    // Stands where the rows have their icon.
    line->addFixed(blank(24));
    line->addFlexible(caption(QStringLiteral("Project")));
    line->addSpacer(0);
    line->addFixed(box(caption(QStringLiteral("State")), stateWidth, false));
    line->addFixed(box(caption(QStringLiteral("Memory")), memoryWidth, true));
    line->addFixed(box(caption(QStringLiteral("Idle")), idleWidth, true));
    line->addFixed(blank(closeWidth));
    stack->addWidget(header);
    // The header already has index 0 of the layout, so the rows begin at 1. Another widget put
    // above them would have to raise this number.
    m_sessionRows = std::make_unique<KeyedRows<QString, SessionRow>>(stack, 1);
    // No padding on the card, because the rows bring their own and their dividers run the card's
    // full width.
    m_table = new Card(content, 0);
    return m_table;
}

QWidget *AgentsContent::makeServers()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 0);
    // Handed to the section header for display, but also kept as a member so that `showServers`
    // can change its text.
    m_serversHeadline = new KitLabel(QString(), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
    auto *header = new SectionHeader(
        QStringLiteral("MCP servers"),
        QStringLiteral("Each session starts its own copy of every server. Closing a session closes its copies."),
        m_serversHeadline);
    header->setContentsMargins(16, 12, 16, 12);
    stack->addWidget(header);
    m_serverRows = std::make_unique<KeyedRows<QString, ServerRow>>(stack, 1);
    m_servers = new Card(content, 0);
    return m_servers;
}

// Rows are keyed by the group's name, which is also what `serverRow` looks up, so each name should
// stand for one group in the list.
void AgentsContent::showServers()
{
    m_serversHeadline->setText(m_values.servers.headline());
    m_serverRows->sync(
        m_values.servers.groups, [](const MCPServerGroup &group) { return group.name; },
        [](const MCPServerGroup &) { return new ServerRow; },
        [](ServerRow *row, const MCPServerGroup &group, int) { row->setGroup(group); });
}

QWidget *AgentsContent::makeLimit()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    m_limitToggle = new ToggleRow(QStringLiteral("Memory limit"),
                                  QStringLiteral("Tells you when agents use more. Nothing is closed for you."), false,
                                  std::nullopt, true);
    m_limitToggle->setObjectName(QStringLiteral("agentBudgetEnabled"));
    // Takes the gigabytes from `m_values` at the moment of the change, so switching the limit off
    // and on again keeps its size. The stepper below does the same with the on/off setting.
    connect(m_limitToggle, &ToggleRow::toggled, this,
            [this](bool on) { budgetChosen(AgentBudget(on, m_values.budget.gigabytes)); });
    stack->addWidget(m_limitToggle);
    m_limitDivider = new Divider;
    stack->addWidget(m_limitDivider);
    m_stepper = new QSpinBox;
    m_stepper->setObjectName(QStringLiteral("agentBudgetGigabytes"));
    m_stepper->setAccessibleName(QStringLiteral("Limit in GiB"));
    m_stepper->setRange(1, 1);
    // Qt sends this signal for changes made by code as well as by the user, which is why
    // `showLimit` blocks it.
    connect(m_stepper, &QSpinBox::valueChanged, this,
            [this](int value) { budgetChosen(AgentBudget(m_values.budget.enabled, value)); });
    m_limitRow = new Row(std::nullopt, std::nullopt, QString(), QString(), VerticalAlignment::center,
                         m_stepper);
    stack->addWidget(m_limitRow);
    m_limit = new Card(content, 16);
    return m_limit;
}

void AgentsContent::showLimit()
{
    const AgentBudget &budget = m_values.budget;
    m_limitToggle->setOn(budget.enabled);
    m_limitDivider->setVisible(budget.enabled);
    m_limitRow->setVisible(budget.enabled);
    // While the limit is off its row is hidden and the stepper is left alone. It takes the current
    // size when the limit is switched on and the values come back.
    if (!budget.enabled)
        return;
    // Has to be at least 1, because `std::clamp` below requires its lower bound not to exceed the
    // upper one.
    const qint64 most = installed(m_values.physical);
    m_limitRow->textColumn()->setTitle(QStringLiteral("Agents may use ") + Display::bytes(budget.limit())
                                       + QStringLiteral(" together"));
    m_limitRow->textColumn()->setDetail(QStringLiteral("This computer has ") + Display::bytes(m_values.physical)
                                        + QStringLiteral(" of memory."));
    // The page's own values coming back are not a choice; and while the user
    // types in the field, what they type stays.
    const QSignalBlocker blocker(m_stepper);
    // Done only when the maximum differs. A lower maximum pulls the spin box's value down with it,
    // even while the field has the focus, and the blocker above keeps that silent.
    if (m_stepper->maximum() != int(most))
        m_stepper->setRange(1, int(most));
    // A budget of 40 on a computer that allows 32 shows as 32. Only the number in the field is
    // limited; the budget in `m_values` stays as it is.
    const int value = int(std::clamp<qint64>(budget.gigabytes, 1, most));
    if (m_stepper->value() != value && !m_stepper->hasFocus())
        m_stepper->setValue(value);
}

// Reports the choice and stores nothing: `m_values` keeps the old budget until the owner answers
// with `setValues`. Without a callback the choice goes nowhere.
void AgentsContent::budgetChosen(const AgentBudget &budget)
{
    if (m_values.onBudget)
        m_values.onBudget(budget);
}

} // namespace korvane
