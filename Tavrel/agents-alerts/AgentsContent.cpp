/*
 * Builds the agents page as a tree of cards from one snapshot of values, all in the constructor.
 * The page shows either a loading card, an empty card or the sessions with their summary and
 * servers, and below the last two a card for the memory limit. The building methods read the same
 * stored snapshot, so figures on different cards agree with each other. User input leaves through
 * two callbacks, one to close a session and one to change the budget; the widgets here do not
 * change the snapshot themselves.
 */
#include "Tavrel/agents-alerts/AgentsContent.h"

#include "Tavrel/agents-alerts/AgentCopy.h"
#include "Tavrel/agents-alerts/Parts.h"
#include "Tavrel/kit/Card.h"
#include "Tavrel/kit/Divider.h"
#include "Tavrel/kit/EmptyState.h"
#include "Tavrel/kit/HStack.h"
#include "Tavrel/kit/KitLabel.h"
#include "Tavrel/kit/MiddleCutLabel.h"
#include "Tavrel/kit/Meter.h"
#include "Tavrel/kit/Metric.h"
#include "Tavrel/kit/MetricRow.h"
#include "Tavrel/kit/Note.h"
#include "Tavrel/kit/Row.h"
#include "Tavrel/kit/RowIcon.h"
#include "Tavrel/kit/SectionHeader.h"
#include "Tavrel/kit/SymbolImage.h"
#include "Tavrel/kit/Theme.h"
#include "Tavrel/kit/ToggleRow.h"
#include "Tavrel/kit/Typo.h"
#include "Tavrel/kit/Well.h"
#include "TavrelCore/sampling/Display.h"

#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// The header, the session rows and the server rows are separate layouts, so their columns line up
// only because they use these same widths. Changing one here moves the column in all of them.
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
    // The spacer takes up the free width: before the child it pushes it to the trailing edge,
    // after it to the leading edge.
    if (trailing)
        line->addSpacer(0);
    line->addFixed(child);
    if (!trailing)
        line->addSpacer(0);
    return frame;
}

// Keeps a column's place where a row has nothing to show. One pixel of height keeps it from making
// the row taller. It has no parent yet, so the caller must add it to a layout.
QWidget *blank(int width)
{
    auto *space = new QWidget;
    space->setFixedSize(width, 1);
    return space;
}

// Finished and unknown sessions share the quiet colour; colour is kept for work in progress and
// for sessions waiting on the user.
ThemeColor stateColor(AgentState state)
{
    if (state == AgentState::working)
        return Theme::healthy();
    if (state == AgentState::waiting)
        return Theme::warning();
    return Theme::secondary();
}

} // namespace

AgentsContent::AgentsContent(Values values, QWidget *parent) : QWidget(parent), m_values(std::move(values))
{
    QVBoxLayout *stack = Parts::columnLayout(this, 16);
    // Returning here also leaves out the limit card, so the budget cannot be changed before the
    // first reading is in.
    if (!m_values.loaded) {
        stack->addWidget(new Card(new EmptyState(QStringLiteral("sparkles"), QStringLiteral("Reading your computer\u2026"),
                                                 QString(), true),
                                  16));
        return;
    }
    if (m_values.sessions.isEmpty()) {
        stack->addWidget(new Card(new EmptyState(QStringLiteral("sparkles"), QStringLiteral("No agent sessions"),
                                                 QStringLiteral("Claude Code and other coding agents show here while "
                                                                "they run.")),
                                  16));
    } else {
        if (m_values.runOut)
            stack->addWidget(runOutNote(*m_values.runOut));
        stack->addWidget(summary());
        stack->addWidget(table());
        if (!m_values.servers.isEmpty())
            stack->addWidget(serverTable());
    }
    // The stepper's upper bound comes from the physical memory, so with 0 there is no range to
    // offer and the card is left out. It does appear when there are no sessions.
    if (m_values.physical != 0)
        stack->addWidget(limitCard());
}

// The top of the range a budget may take. limitCard() uses it both as the stepper's maximum and as
// the size it names for the computer, so the two agree.
qint64 AgentsContent::installed(uint64_t physical)
{
    return AgentBudget::range(physical).upperBound;
}

// Idle time is measured up to the moment of the reading, not the moment of drawing, so all rows
// refer to the same instant. A session without an idle time shows a dash.
QString AgentsContent::idleText(const AgentSession &session, const QDateTime &readAt)
{
    if (const std::optional<double> idle = session.idle(readAt))
        return Display::minutes(*idle);
    return QStringLiteral("\u2014");
}

// Unknown breaks out to the last return, which also answers for a value outside the listed cases.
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

// budget.over() picks the wording. With a limit of 16 GB, a total 2 GB above it names the 2 GB
// excess and asks to close sessions, while a total of 12 GB is simply set against the 16.
QString AgentsContent::limitLine(uint64_t total, const AgentBudget &budget)
{
    if (const std::optional<uint64_t> excess = budget.over(total))
        return Display::bytes(*excess) + QStringLiteral(" over your limit of ") + QString::number(budget.gigabytes)
            + QStringLiteral(" GB. Close sessions you have finished with.");
    return Display::bytes(total) + QStringLiteral(" of ") + QString::number(budget.gigabytes) + QStringLiteral(" GB");
}

// Used as the button's accessible name, because the visible text is "Close" on every row. A
// session without a project is named after its agent.
QString AgentsContent::closeLabel(const AgentSession &session)
{
    return QStringLiteral("Close ") + session.project.value_or(session.agent);
}

// One tint, chosen by how urgent the warning is, colours the symbol, the headline and the
// surrounding well, so they cannot disagree.
QWidget *AgentsContent::runOutNote(const AgentRunOutWarning &warning)
{
    const ThemeColor tint = warning.critical ? Theme::critical() : Theme::warning();
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 4);
    auto *heading = new QWidget;
    auto *line = new HStack(VerticalAlignment::firstTextBaseline, 6, heading);
    auto *symbol = new SymbolImage(QStringLiteral("exclamationmark.shield.fill"), Typo::symbolPixels(Typo::bodySize),
                                   tint, QSize(18, 18));
    symbol->setFont(Typo::rowTitle());
    line->addFixed(symbol);
    line->addFlexible(new KitLabel(warning.headline, Typo::rowTitle(), tint));
    stack->addWidget(heading);
    stack->addWidget(new KitLabel(AgentCopy::runOut(warning), Typo::detail(), Theme::secondary()));
    return new Well(content, tint);
}

QWidget *AgentsContent::summary()
{
    const QList<AgentSession> &sessions = m_values.sessions;
    const uint64_t total = AgentSessions::total(sessions);
    // Worked out once and used for the memory figure, the meter and the choice between note and
    // plain caption, so they change together.
    const bool over = m_values.budget.over(total).has_value();
    // Finished and unknown sessions have no figure of their own, so the parts need not add up to
    // the total: five sessions with two working and one waiting show as 5, 2 and 1.
    const auto count = [&sessions](AgentState state) {
        return QString::number(std::count_if(sessions.cbegin(), sessions.cend(),
                                             [state](const AgentSession &s) { return s.state == state; }));
    };
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 12);
    stack->addWidget(new MetricRow(
        {new Metric(QStringLiteral("Sessions"), QString::number(sessions.size())),
         new Metric(QStringLiteral("Working"), count(AgentState::working)),
         new Metric(QStringLiteral("Waiting for you"), count(AgentState::waiting)),
         new Metric(QStringLiteral("Memory"), Display::bytes(total),
                    over ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt)}));
    if (m_values.budget.enabled) {
        // Both sides are converted first, since whole-number division would give 0 for any total
        // below the limit. The result is not capped: 18 GB against a limit of 16 GB gives 1.125,
        // and the meter receives that value.
        const double fraction = double(total) / double(m_values.budget.limit());
        stack->addWidget(new Meter(fraction, over ? std::optional<ThemeColor>(Theme::warning()) : std::nullopt, 6));
        if (over)
            stack->addWidget(new Note(QStringLiteral("exclamationmark.triangle.fill"),
                                      limitLine(total, m_values.budget), Theme::warning()));
        else
            stack->addWidget(new KitLabel(limitLine(total, m_values.budget), Typo::tabularDigits(Typo::caption()),
                                          Theme::secondary()));
    }
    return new Card(content, 16);
}

// The header repeats the margins of 16 and 8 and the spacing of 12 used by sessionRow(); they have
// to stay equal for the captions to sit above their columns.
QWidget *AgentsContent::table()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 0);
    auto *header = new QWidget;
    header->setContentsMargins(16, 8, 16, 8);
    auto *line = new HStack(VerticalAlignment::center, 12, header);
    const auto caption = [](const QString &text) {
        return new KitLabel(text, Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
    };
    // Stands in for the icon that begins each session row, so that "Project" starts where the
    // titles do.
    line->addFixed(blank(24));
    line->addFlexible(caption(QStringLiteral("Project")));
    line->addSpacer(0);
    line->addFixed(box(caption(QStringLiteral("State")), stateWidth, false));
    line->addFixed(box(caption(QStringLiteral("Memory")), memoryWidth, true));
    line->addFixed(box(caption(QStringLiteral("Idle")), idleWidth, true));
    // The column of close buttons has no caption but still needs its width, or the captions before
    // it would shift to the right.
    line->addFixed(blank(closeWidth));
    stack->addWidget(header);
    for (const AgentSession &session : m_values.sessions) {
        // The divider goes before each row, which puts one under the header and none after the
        // last row.
        stack->addWidget(new Divider);
        stack->addWidget(sessionRow(session));
    }
    // No padding on the card, so the dividers reach its edges; the header and the rows bring their
    // own margins.
    return new Card(content, 0);
}

QWidget *AgentsContent::sessionRow(const AgentSession &session)
{
    auto *row = new QWidget;
    row->setContentsMargins(16, 8, 16, 8);
    auto *line = new HStack(VerticalAlignment::center, 12, row);
    // The row is meant to be at least 44 high. Its top and bottom margins of 8 take 16 of that,
    // which leaves 28 for the layout inside.
    line->setMinimumHeight(44 - 16);
    // Passing no colour leaves the choice to RowIcon, so a working session stands out from the
    // others, which are drawn in the secondary colour.
    auto *icon = new RowIcon(QStringLiteral("sparkles"), session.state == AgentState::working
                                                            ? std::nullopt
                                                            : std::optional<ThemeColor>(Theme::secondary()));
    icon->setFont(Typo::rowTitle());
    line->addFixed(icon);

    auto *titles = new QWidget;
    QVBoxLayout *lines = Parts::columnLayout(titles, 2);
    auto *first = new QWidget;
    auto *firstLine = new HStack(VerticalAlignment::firstTextBaseline, 8, first);
    auto *title = new KitLabel(AgentCopy::title(session), Typo::rowTitle(), Theme::primary(), KitLabel::Lines::one);
    firstLine->addFlexible(title);
    if (const std::optional<QString> name = AgentCopy::subtitle(session)) {
        auto *label = new KitLabel(*name, Typo::caption(), Theme::secondary(), KitLabel::Lines::one);
        firstLine->addFixed(label);
    }
    firstLine->addSpacer(0);
    lines->addWidget(first);
    lines->addWidget(new KitLabel(AgentCopy::detail(session), Typo::caption(), Theme::secondary(), KitLabel::Lines::one));
    line->addFlexible(titles);
    line->addSpacer(12);

    auto *state = new QWidget;
    auto *stateLine = new HStack(VerticalAlignment::center, 6, state);
    auto *dot = new SymbolImage(QStringLiteral("circle.fill"), 6, stateColor(session.state), QSize(6, 6));
    stateLine->addFixed(dot);
    stateLine->addFixed(new KitLabel(session.state.title(), Typo::body(), Theme::primary(), KitLabel::Lines::one));
    // Set on the widget around both dot and word, so the explanation shows over either of them.
    state->setToolTip(stateHelp(session.state));
    line->addFixed(box(state, stateWidth, false));
    line->addFixed(box(new KitLabel(Display::bytes(session.bytes), Typo::value(), Theme::primary(), KitLabel::Lines::one),
                       memoryWidth, true));
    line->addFixed(box(new KitLabel(idleText(session, m_values.readAt), Typo::value(), Theme::secondary(),
                                    KitLabel::Lines::one),
                       idleWidth, true));

    // The callback and the session are copied into the click handler. `session` is a reference
    // here, and the copy lets a later click work without depending on the list it came from.
    const auto onClose = m_values.onClose;
    QPushButton *close = Parts::quiet(QStringLiteral("Close"), QStringLiteral("close:") + session.id, [onClose, session] {
        if (onClose)
            onClose(session);
    });
    // `blocked` holds the reason a session can't be closed. When it is set, the button is disabled
    // and the reason replaces the usual tooltip. `busy` disables the buttons of all rows at once
    // and leaves the tooltip as it is.
    close->setEnabled(!session.blocked && !m_values.busy);
    close->setToolTip(session.blocked.value_or(QStringLiteral("Close this session and what it started")));
    close->setAccessibleName(closeLabel(session));
    line->addFixed(box(close, closeWidth, true));
    return row;
}

// Called when there is at least one server, so the card is not drawn with a header alone. Its rows
// follow the session table's columns, with the number of copies in the place of the state.
QWidget *AgentsContent::serverTable()
{
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 0);
    auto *headline = new KitLabel(m_values.servers.headline(), Typo::value(), Theme::secondary(), KitLabel::Lines::one);
    auto *header = new SectionHeader(
        QStringLiteral("MCP servers"),
        QStringLiteral("Each session starts its own copy of every server. Closing a session closes its copies."),
        headline);
    header->setContentsMargins(16, 12, 16, 12);
    stack->addWidget(header);
    for (const MCPServerGroup &group : m_values.servers.groups) {
        stack->addWidget(new Divider);
        auto *row = new QWidget;
        row->setContentsMargins(16, 8, 16, 8);
        auto *line = new HStack(VerticalAlignment::center, 12, row);
        // A minimum row height of 36, less the two margins of 8, leaves 20 for the layout.
        line->setMinimumHeight(36 - 16);
        auto *icon = new RowIcon(QStringLiteral("server.rack"), Theme::secondary());
        icon->setFont(Typo::rowTitle());
        line->addFixed(icon);
        // npm servers share their scope: the part that tells them apart is at the end.
        auto *name = new MiddleCutLabel(group.name, Typo::rowTitle(), Theme::primary());
        name->setObjectName(QStringLiteral("mcpServerName"));
        line->addFlexible(name);
        line->addSpacer(12);
        line->addFixed(box(new KitLabel(AgentCopy::copies(group), Typo::body(), Theme::secondary(), KitLabel::Lines::one),
                           stateWidth, false));
        line->addFixed(box(new KitLabel(Display::bytes(group.bytes), Typo::value(), Theme::primary(),
                                        KitLabel::Lines::one),
                           memoryWidth, true));
        // One blank covers two columns and the gap between them: 104 + 12 + 52 = 168. The 12 is
        // the spacing of the HStack and must follow it, or the memory figures would no longer line
        // up with those in the session table.
        line->addFixed(blank(idleWidth + 12 + closeWidth));
        stack->addWidget(row);
    }
    return new Card(content, 0);
}

// Both handlers hold the budget as it was when the card was built and hand over a complete new
// one. The card therefore has to be built again after a change, so that the next change starts
// from the current values.
QWidget *AgentsContent::limitCard()
{
    const AgentBudget budget = m_values.budget;
    const auto onBudget = m_values.onBudget;
    auto *content = new QWidget;
    QVBoxLayout *stack = Parts::columnLayout(content, 8);
    auto *toggle = new ToggleRow(QStringLiteral("Memory limit"),
                                 QStringLiteral("Tells you when agents use more. Nothing is closed for you."),
                                 budget.enabled, std::nullopt, true);
    toggle->setObjectName(QStringLiteral("agentBudgetEnabled"));
    // Switching the limit off passes the gigabytes along unchanged, so the chosen amount is still
    // there when it is switched on again.
    connect(toggle, &ToggleRow::toggled, this, [budget, onBudget](bool on) {
        if (onBudget)
            onBudget(AgentBudget(on, budget.gigabytes));
    });
    stack->addWidget(toggle);
    // The amount can be edited only while the limit is on; otherwise the card ends with the
    // switch.
    if (budget.enabled) {
        stack->addWidget(new Divider);
        const qint64 most = installed(m_values.physical);
        auto *stepper = new QSpinBox;
        stepper->setObjectName(QStringLiteral("agentBudgetGigabytes"));
        stepper->setAccessibleName(QStringLiteral("Limit in gigabytes"));
        // The range must be set before the value. A QSpinBox starts with a maximum of 99, so a
        // limit of 128 set first would be cut to 99.
        stepper->setRange(1, int(most));
        // A stored limit can be above what this computer allows: with 32 stored and a maximum of
        // 16, the stepper starts at 16. std::clamp needs its lower bound not to exceed the upper
        // one, so installed() has to be at least 1.
        stepper->setValue(int(std::clamp<qint64>(budget.gigabytes, 1, most)));
        // Connected after the starting value is set, so building the card does not report a budget
        // change the user didn't make.
        connect(stepper, &QSpinBox::valueChanged, this, [budget, onBudget](int value) {
            if (onBudget)
                onBudget(AgentBudget(budget.enabled, value));
        });
        stack->addWidget(new Row(std::nullopt, std::nullopt,
                                 QStringLiteral("Agents may use ") + QString::number(budget.gigabytes)
                                     + QStringLiteral(" GB together"),
                                 QStringLiteral("This computer has ") + QString::number(most) + QStringLiteral(" GB."),
                                 VerticalAlignment::center, stepper));
    }
    return new Card(content, 16);
}

} // namespace korvane
