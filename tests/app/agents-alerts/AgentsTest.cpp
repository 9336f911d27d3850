// The agents model (sessions, limit, over-limit pacing, close requests) and
// the agents page's texts and states.
#include "ViewsFixture.h"

#include "app/agents-alerts/AgentCopy.h"
#include "app/agents-alerts/AgentsContent.h"
#include "app/agents-alerts/AgentsPage.h"
#include "kit/KitLabel.h"
#include "app/model/AgentsModel.h"
#include "app/shell/Sidebar.h"
#include "core/sampling/Display.h"
#include "support/WidgetLayout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>

namespace korvane::test {
namespace {

constexpr uint64_t gib = 1ull << 30;

// Builds a session by hand, without a model. The start is fixed at 15 Jan 2027, 08:00 UTC, which
// the picture test expects to read in the page text; fields not set here keep their defaults until
// a test fills them.
AgentSession session(const QString &id, AgentState state, std::optional<QString> project, uint64_t bytes)
{
    AgentSession s;
    s.id = id;
    s.agent = QStringLiteral("Claude Code");
    s.project = std::move(project);
    s.state = state;
    s.bytes = bytes;
    s.started = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return s;
}

TEST(AgentTexts, SentencesOfThePage)
{
    AgentSession unknown = session("1", AgentState::unknown, QStringLiteral("api"), 0);
    EXPECT_EQ(AgentCopy::confirm(unknown),
              QStringLiteral("Korvane can't tell whether the session in api is working. If it is, closing it stops "
                             "that work. Everything it started closes too. You can pick the conversation up again "
                             "later."));
    // With no project the question says only "This session" and the title says there is no folder.
    // The line about picking the conversation up again is expected for Claude Code above but not
    // for Codex.
    AgentSession working = session("2", AgentState::working, std::nullopt, 0);
    working.agent = QStringLiteral("Codex");
    EXPECT_EQ(AgentCopy::confirm(working), QStringLiteral("This session is working right now. Closing it stops that "
                                                          "work. Everything it started closes too."));
    EXPECT_EQ(AgentCopy::title(working), QStringLiteral("No project folder"));
    EXPECT_EQ(AgentsContent::closeLabel(working), QStringLiteral("Close Codex"));
    // A name equal to the project would only repeat the title, so there is no subtitle; a
    // different name gives one.
    AgentSession named = unknown;
    named.name = QStringLiteral("api");
    EXPECT_FALSE(AgentCopy::subtitle(named));
    named.name = QStringLiteral("refactor");
    EXPECT_EQ(AgentCopy::subtitle(named), QStringLiteral("refactor"));

    AgentRunOutWarning warning;
    warning.agent = QStringLiteral("Claude Code");
    warning.bytes = 3 * gib;
    warning.gained = 256u << 20;
    EXPECT_EQ(AgentCopy::runOut(warning), QStringLiteral("A Claude Code session is the biggest one still growing: "
                                                         "3 GiB, up 256 MiB in five minutes."));

    // The first number is copies, the second sessions. When they match, the count alone is enough;
    // otherwise both are shown, and each noun takes its singular at 1.
    const auto copies = [](int64_t c, int64_t s) { return AgentCopy::copies(MCPServerGroup{"x", c, s, 0}); };
    EXPECT_EQ(copies(1, 1), QStringLiteral("1 copy"));
    EXPECT_EQ(copies(3, 3), QStringLiteral("3 copies"));
    EXPECT_EQ(copies(4, 3), QStringLiteral("4 in 3 sessions"));
    EXPECT_EQ(copies(2, 1), QStringLiteral("2 in 1 session"));

    // Idle is measured against the reading, not the clock.
    const QDateTime read = QDateTime::fromSecsSinceEpoch(1'800'010'000, Qt::UTC);
    AgentSession finished = session("3", AgentState::finished, QStringLiteral("web"), 0);
    // Moves since back from the reading and formats the gap, so the texts don't depend on when the
    // test runs. finished is changed in place by each call.
    const auto idleAfter = [&](int seconds) {
        finished.since = read.addSecs(-seconds);
        return AgentsContent::idleText(finished, read);
    };
    EXPECT_EQ(idleAfter(90 * 60), QStringLiteral("1 h 30 min"));
    EXPECT_EQ(idleAfter(20), QStringLiteral("1 minute"));
    EXPECT_EQ(idleAfter(60 * 60), QStringLiteral("1 h"));
    EXPECT_EQ(AgentsContent::idleText(working, read), QStringLiteral("\u2014"));

    EXPECT_EQ(AgentsContent::limitLine(9 * gib, AgentBudget(true, 8)),
              QStringLiteral("1 GiB over your limit of 8 GiB. Close sessions you have finished with."));
    EXPECT_EQ(AgentsContent::limitLine(8 * gib, AgentBudget(true, 8)), QStringLiteral("8 GiB of 8 GiB"));
    EXPECT_EQ(AgentsContent::installed(16 * gib), 16);
}

TEST(AgentContent, LoadingEmptyAndLimitStates)
{
    // Default values have loaded unset, and the page then shows one text and nothing else; the
    // exact list comparison would catch an extra label.
    AgentsContent::Values values;
    AgentsContent loading(values);
    EXPECT_EQ(texts(&loading), QStringList{QStringLiteral("Reading your computer\u2026")});

    values.loaded = true;
    values.physical = 16 * gib;
    AgentsContent none(values);
    EXPECT_TRUE(texts(&none).contains(QStringLiteral("No agent sessions")));
    EXPECT_TRUE(texts(&none).contains(QStringLiteral("Memory limit")));
    // No limit, no field for it.
    ASSERT_NE(none.findChild<QSpinBox *>(), nullptr);
    // The page was never shown, so isVisible would be false for any child. isVisibleTo asks
    // whether the field would appear if the page did.
    EXPECT_FALSE(none.findChild<QSpinBox *>()->isVisibleTo(&none));

    values.budget = AgentBudget(true, 8);
    values.sessions = {session("2", AgentState::working, QStringLiteral("api"), 9 * gib)};
    values.busy = true;
    // Starts with values that differ from the expected result in both parts, so the check below
    // passes only if the callback ran.
    AgentBudget written(false, 1);
    values.onBudget = [&written](const AgentBudget &budget) { written = budget; };
    AgentsContent over(values);
    EXPECT_TRUE(texts(&over).contains(
        QStringLiteral("1 GiB over your limit of 8 GiB. Close sessions you have finished with.")));
    auto *stepper = over.findChild<QSpinBox *>();
    ASSERT_TRUE(stepper);
    EXPECT_EQ(stepper->maximum(), 16);
    EXPECT_EQ(stepper->minimum(), 1);
    // setValue emits its signal at once, so onBudget has run by the next line. The new budget
    // keeps the limit switched on.
    stepper->setValue(12);
    EXPECT_EQ(written, AgentBudget(true, 12));
    // Every Close waits while a fix runs.
    for (QPushButton *close : over.findChildren<QPushButton *>()) {
        if (close->text() == QStringLiteral("Close")) {
            EXPECT_FALSE(close->isEnabled());
        }
    }
}

// Feeds hand-made snapshots to an AgentsModel, so that the time, the memory use and the session
// are chosen by the test and not read from the machine.
class AgentsModelTest : public ViewsFixture {
protected:
    // A snapshot with one agent command line of 2 GiB in a project folder.
    Snapshot snapshot(const QDateTime &now, uint64_t bytes = 2 * gib)
    {
        ProcessRecord agent = process(900, 1, QStringLiteral("/usr/local/bin/claude"));
        agent.cwd = QStringLiteral("/home/u/src/api");
        agent.footprint = bytes;
        agent.startSec = uint64_t(now.toSecsSinceEpoch()) - 600;
        Snapshot s{{agent}, plainSample(now), {}, now, 42, 1000, Sidecars()};
        return s;
    }
};

TEST_F(AgentsModelTest, TheFirstReadingLoadsTheLimitAndTheNoticeIsPacedAndCountedWhenHidden)
{
    const auto model = start();
    // One of its own, before any reading.
    AgentsModel agents(model->recovery(), *defaults, clock.now(), folder());
    // Until the first ingest the model knows no memory size and answers with the limit off at the
    // least value, 1 GiB.
    EXPECT_FALSE(agents.loaded());
    EXPECT_EQ(agents.physical(), 0u);
    EXPECT_EQ(agents.budget(), AgentBudget(false, 1));

    // Changes before the first reading are not stored.
    agents.setBudget(AgentBudget(true, 3));
    EXPECT_FALSE(defaults->boolValue(AgentBudget::enabledKey));

    QDateTime now = clock.now();
    agents.ingest(snapshot(now), std::nullopt);
    ASSERT_TRUE(agents.loaded());
    ASSERT_EQ(agents.sessions().size(), 1);
    EXPECT_EQ(agents.sessions().first().project, QStringLiteral("api"));
    EXPECT_EQ(agents.physical(), 16 * gib);
    // Nothing stored: the limit reads as off at half the memory.
    EXPECT_EQ(agents.budget(), AgentBudget(false, 8));

    // 1 GiB against the 2 GiB of the snapshot puts the following readings over the limit, until
    // the last one lowers its bytes.
    agents.setBudget(AgentBudget(true, 1));
    EXPECT_EQ(defaults->boolValue(AgentBudget::enabledKey), true);
    EXPECT_EQ(defaults->integerValue(AgentBudget::gigabytesKey), 1);

    // Over at once: due, and counted as sent though nothing can show it here.
    agents.ingest(snapshot(now), std::nullopt);
    // The stored time is that of the reading, not of the system clock, which lets the test step
    // through an hour at once.
    EXPECT_EQ(defaults->dateValue(AgentsModel::noticeSentKey), now);
    agents.ingest(snapshot(now.addSecs(3599)), std::nullopt);
    // Notices are an hour apart: after 3,599 seconds the stored time stays, at 3,600 it moves.
    EXPECT_EQ(defaults->dateValue(AgentsModel::noticeSentKey), now);
    agents.ingest(snapshot(now.addSecs(3600)), std::nullopt);
    EXPECT_EQ(defaults->dateValue(AgentsModel::noticeSentKey), now.addSecs(3600));
    // The clock set back while over: due at the next reading.
    agents.ingest(snapshot(now.addSecs(100)), std::nullopt);
    // The stored time was now + 3,600, so this reading lies 3,500 seconds before it. Waiting for a
    // full hour to pass would keep the notice silent until now + 7,200; a negative gap therefore
    // counts as due.
    EXPECT_EQ(defaults->dateValue(AgentsModel::noticeSentKey), now.addSecs(100));

    // Exactly at the limit is not over.
    agents.ingest(snapshot(now.addSecs(200), gib), std::nullopt);
    EXPECT_FALSE(agents.notices().stillOver);
}

TEST_F(AgentsModelTest, ClosingAnyButAFinishedBackgroundSessionAsksFirst)
{
    const auto model = start();
    AgentsModel unread(model->recovery(), *defaults, clock.now(), folder());
    unread.close(session("x", AgentState::working, std::nullopt, 0));
    EXPECT_FALSE(unread.confirming()); // no reading yet

    AgentsModel &agents = model->agents();

    agents.ingest(snapshot(clock.now()), std::nullopt);
    ASSERT_EQ(agents.sessions().size(), 1);
    const AgentSession live = agents.sessions().first();
    // An unknown state might still be work in progress, so close only records the session as
    // confirming and waits for an answer.
    EXPECT_EQ(live.state, AgentState::unknown);
    agents.close(live);
    ASSERT_TRUE(agents.confirming());
    EXPECT_EQ(agents.confirming()->id, live.id);

    // Cancelling (the window's question sheet) forgets the session and closes nothing.
    agents.clearConfirming();
    // Lets queued work run first, so that a close that was merely posted would show up in the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(agents.confirming());
    EXPECT_FALSE(model->recovery().run());
}

// Readings that change the figures leave the page as the user has it: the
// limit field keeps the focus and what is typed in it, each session keeps
// its row, and the scroll position stays.
TEST_F(AgentsModelTest, ReadingsKeepTheLimitFieldTheRowsAndTheScroll)
{
    const auto model = start();
    AgentsModel &agents = model->agents();
    // The reading comes first: a limit set before it would not be stored.
    agents.ingest(snapshot(clock.now()), std::nullopt);
    agents.setBudget(AgentBudget(true, 8));
    ASSERT_EQ(agents.sessions().size(), 1);
    const QString id = agents.sessions().first().id;

    // Declared after the model, so it is destroyed first. The scroll area owns the page, and the
    // page works on the model.
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *page = new AgentsPage(*model);
    area.setWidget(page);
    area.resize(980, 300); // shorter than the page: it scrolls
    area.show();
    // focusWidget reports a widget only in the active window, so without this the focus check at
    // the end could not pass.
    area.activateWindow();
    QCoreApplication::processEvents();

    // A QPointer turns null when its widget is deleted. If a reading rebuilt the row or the field,
    // the comparisons below would then see null against a new widget and fail.
    QPointer<QWidget> row = page->content()->sessionRow(id);
    ASSERT_NE(row, nullptr);
    QPointer<QSpinBox> field = page->findChild<QSpinBox *>(QStringLiteral("agentBudgetGigabytes"));
    ASSERT_NE(field, nullptr);
    QScrollBar *scroll = area.verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    // From the bottom, a page that shrank even briefly during an update would push the bar up, and
    // it would not come back by itself.
    scroll->setValue(scroll->maximum());
    const int scrolled = scroll->value();
    field->setFocus();
    // The user has cleared the field and not yet typed the new limit.
    auto *edit = field->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    // An empty field is an unfinished entry to a spin box, so no new limit goes out. A page that
    // wrote the model's 8 back on each reading would wipe this state.
    edit->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QCoreApplication::sendEvent(field, &erase);
    ASSERT_EQ(edit->text(), QString());

    const QString before = Display::bytes(2 * gib);
    ASSERT_TRUE(texts(page).contains(before));
    // Readings of 3, 4 and 5 GiB, five seconds apart. Events run after each, so a delayed refresh
    // gets its chance to disturb the page three times.
    for (int reading = 1; reading <= 3; ++reading) {
        clock.advance(5);
        agents.ingest(snapshot(clock.now(), (2 + reading) * gib), std::nullopt);
        QCoreApplication::processEvents();
    }

    const QStringList shown = texts(page);
    // Proves that updates arrived; otherwise the checks that follow would pass on a page that
    // ignored them.
    EXPECT_TRUE(shown.contains(Display::bytes(5 * gib))) << "the figures followed the readings";
    EXPECT_FALSE(shown.contains(before));
    EXPECT_EQ(page->content()->sessionRow(id), row.data());
    EXPECT_EQ(page->findChild<QSpinBox *>(QStringLiteral("agentBudgetGigabytes")), field.data());
    EXPECT_EQ(QApplication::focusWidget(), field.data());
    EXPECT_EQ(edit->text(), QString()) << "what the user typed stays";
    EXPECT_EQ(scroll->value(), scrolled);

    // The field still takes the limit the user types.
    QKeyEvent six(QEvent::KeyPress, Qt::Key_6, Qt::NoModifier, QStringLiteral("6"));
    // The line edit inserts the text carried by the event, which is why six has one. The limit
    // reaches the model during this call, before events are processed.
    QCoreApplication::sendEvent(field, &six);
    EXPECT_EQ(agents.budget(), AgentBudget(true, 6));
    QCoreApplication::processEvents();
    // The change comes back to the page as an update; it must not rewrite the typed text.
    EXPECT_EQ(edit->text(), QStringLiteral("6"));
    EXPECT_TRUE(texts(page).contains(QStringLiteral("Agents may use 6 GiB together")));
}

TEST_F(AgentsModelTest, PicturesOfTheAgentsPage)
{
    const QDateTime read = clock.now();
    // The four sessions cover one state each: working, waiting, finished and unknown. The last
    // also has no project and a reason set in blocked.
    AgentSession api = session("900:1:0", AgentState::working, QStringLiteral("korvane"), 3 * gib + (400u << 20));
    api.name = QStringLiteral("alert pipeline");
    api.host = QStringLiteral("Terminal");
    AgentSession web = session("901:1:0", AgentState::waiting, QStringLiteral("website"), 1 * gib + (200u << 20));
    web.since = read.addSecs(-600);
    AgentSession old = session("902:1:0", AgentState::finished, QStringLiteral("infra-scripts"), 700u << 20);
    old.since = read.addSecs(-5400);
    AgentSession loose = session("903:1:0", AgentState::unknown, std::nullopt, 300u << 20);
    loose.agent = QStringLiteral("Codex");
    loose.blocked = AgentSessions::blockedProtected;

    AgentsContent::Values values;
    values.loaded = true;
    values.sessions = {api, web, old, loose};
    // Two servers of one npm scope: cut in the middle, they still read apart.
    values.servers.groups = {MCPServerGroup{"github-mcp", 3, 3, 540u << 20}, MCPServerGroup{"filesystem", 4, 3, 210u << 20},
                             MCPServerGroup{"@modelcontextprotocol/server-sequential-thinking", 3, 3, 150u << 20},
                             MCPServerGroup{"@modelcontextprotocol/server-everything-everywhere", 3, 3, 120u << 20}};
    values.servers.sessions = 3;
    values.servers.bytes = 750u << 20;
    // The four sessions hold 3,472 + 1,224 + 700 + 300 = 5,696 MiB, about 5.56 GiB, so together
    // they are over a limit of 5.
    values.budget = AgentBudget(true, 5);
    values.physical = 32 * gib;
    AgentRunOutWarning warning;
    warning.headline = QStringLiteral("Memory may run out in about 12 minutes");
    warning.agent = QStringLiteral("Claude Code");
    warning.project = QStringLiteral("korvane");
    warning.bytes = api.bytes;
    warning.gained = 420u << 20;
    values.runOut = warning;
    values.readAt = read;

    // Wide, and as narrow as the page gets beside the sidebar in the least
    // window (980 wide): every line is whole.
    const int narrowest = 980 - Sidebar::idealWidth - 2 * 24;
    // The two long server names are cut in the middle by design.
    const QStringList longNames{values.servers.groups[2].name, values.servers.groups[3].name};
    for (const int width : {860, narrowest})
        for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, QStringLiteral("light")},
                                             std::pair{ColorScheme::dark, QStringLiteral("dark")}}) {
            SCOPED_TRACE(width);
            // A fresh page for each width and scheme, four in all, so no layout or colour carries
            // over.
            AgentsContent page(values);
            const QImage image = picture(&page, scheme, width);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.pixelColor(2, 2).lightnessF() < 0.5, scheme == ColorScheme::dark);
            for (const KitLabel *label : page.findChildren<KitLabel *>())
                if (label->isVisible() && label->lines() == KitLabel::Lines::wrap) {
                    // A wrapping label lower than the height its width calls for would lose its
                    // last lines.
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                }
            const QString name = QStringLiteral("agents-") + (width == narrowest ? QStringLiteral("narrow-") : QString()) + suffix;
            // longNames goes in twice: among the texts looked for, and alone as the ones allowed
            // to be cut.
            expectDrawnWhole(&page, name,
                             QStringList{warning.headline, QStringLiteral("alert pipeline"), QStringLiteral("website"),
                                         QStringLiteral("infra-scripts"), QStringLiteral("Waiting for you"),
                                         QStringLiteral("Codex · opened 15 Jan, 08:00"), QStringLiteral("github-mcp"),
                                         QStringLiteral("filesystem"), QStringLiteral("Agents may use 5 GiB together")}
                                 + longNames,
                             longNames);
            keep(image, name + QStringLiteral(".png"));
        }
}

} // namespace
} // namespace korvane::test
