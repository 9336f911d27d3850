/*
 * Builds panel states from fixture sources or by hand, gives them to a PanelModel and checks the
 * texts, controls, callbacks and drawing of a WatchPanelView made on that model. Data runs from
 * PanelSources through PanelRules::panelState into a PanelState and then through
 * PanelModel::setState to the view, while clicks come back through the model's callbacks. Widgets
 * are found by object name, so renaming one in the view breaks these tests. Checks on laid-out
 * widgets first resize and show the view and let pending events run. Some tests also save pictures
 * to one shared folder.
 */
#include "KorvaneWatch/PanelComponents.h"
#include "KorvaneWatch/PanelStyle.h"
#include "KorvaneWatch/PanelView.h"
#include "PanelFixtures.h"
#include "kit/Theme.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldTexts.h"
#include "core/sampling/Display.h"
#include "support/WidgetLayout.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The icon lookup is replaced by one that returns an empty QIcon, so a state does not depend on
// which applications or icon themes the test machine has.
PanelState stateOf(const PanelSources &sources)
{
    return PanelRules::panelState(sources, [](const QString &) { return QIcon(); });
}

// The temporary folder is used only when KORVANE_SHOTS is not set. mkpath also succeeds for a
// folder that exists, so tests can call this in any order; if it fails, the save checks of the
// callers report it.
QString shotsFolder()
{
    const QString folder = qEnvironmentVariable("KORVANE_SHOTS", QDir::temp().filePath(QStringLiteral("korvane-watchpanel")));
    QDir().mkpath(folder);
    return folder;
}

// Searches the whole tree below root and gives nullptr when no child has both this name and type
// T. Tests use that result to prove a control is absent; a direct click() on the result relies on
// the control being there.
template <typename T>
T *named(QWidget &root, const QString &name)
{
    return root.findChild<T *>(name);
}


} // namespace

TEST(WatchPanelView, TitleMinutesAndRingTexts)
{
    // One state is changed step by step, so each check also depends on what earlier lines left in
    // it. At watch level a verdict replaces the standard title; at warning and critical the fixed
    // title wins although the verdict is still "Swapping".
    PanelState s;
    s.risk = MemoryRisk::watch;
    EXPECT_EQ(WatchPanelView::title(s), QStringLiteral("Filling up"));
    s.verdict = QStringLiteral("Swapping");
    EXPECT_EQ(WatchPanelView::title(s), QStringLiteral("Swapping"));
    s.risk = MemoryRisk::warning;
    EXPECT_EQ(WatchPanelView::title(s), QStringLiteral("Freeze ahead"));
    s.risk = MemoryRisk::critical;
    EXPECT_EQ(WatchPanelView::title(s), QStringLiteral("About to freeze"));
    s.risk = MemoryRisk::calm;
    s.verdict.clear();
    EXPECT_EQ(WatchPanelView::title(s), QStringLiteral("All good"));

    // Minutes are rounded to the nearest whole one: 12.5 becomes 13 and 12.4 becomes 12.
    EXPECT_EQ(WatchPanelView::minutesText(12.5), QStringLiteral("~13 min"));
    EXPECT_EQ(WatchPanelView::minutesText(12.4), QStringLiteral("~12 min"));
    // The share is cut down, not rounded: 0.999 is 99.9 percent and reads 99%, so memory that is
    // not quite full does not read as 100%.
    s.usedFraction = 0.999;
    s.physical = 16 * GiB;
    EXPECT_EQ(WatchPanelView::ringHelp(s), QStringLiteral("99% of 16 GiB in use"));

    // The limit is exclusive: exactly 32212254720 bytes (30 × 1024³) is not low, one byte less is.
    EXPECT_FALSE(WatchPanelView::diskIsLow(32212254720));
    EXPECT_TRUE(WatchPanelView::diskIsLow(32212254719));

    // Actions only when memory is at risk and something can be freed.
    s.rescuable = GiB;
    // The risk is still calm from the title checks, so this is the case of a GiB to free without
    // any pressure.
    EXPECT_FALSE(WatchPanelView::showsActions(s));
    s.risk = MemoryRisk::critical;
    EXPECT_TRUE(WatchPanelView::showsActions(s));
    s.rescuable = 0;
    EXPECT_FALSE(WatchPanelView::showsActions(s));

    // The short text names the first blocker and counts the others, 3 - 1 = 2. The help has one
    // line for each blocker with its last field as the reason; an empty reason still leaves "vlc:
    // " with its colon and space. The middle field appears in neither text.
    const QList<SleepBlocker> blockers{{"caffeinate", "PreventSystemSleep", "build"},
                                       {"zoom", "NoDisplaySleepAssertion", "call"},
                                       {"vlc", "NoIdleSleepAssertion", ""}};
    EXPECT_EQ(WatchPanelView::blockerText(blockers), QStringLiteral("caffeinate keeps your computer awake +2"));
    EXPECT_EQ(WatchPanelView::blockerHelp(blockers), QStringLiteral("caffeinate: build\nzoom: call\nvlc: "));
}

TEST(WatchPanelView, HeldRowsAreNeverCutAndCandidatesFillUpToFour)
{
    PanelState s;
    for (int i = 0; i < 5; ++i)
        s.agents.append(fixtureCandidate(QString::number(i), QStringLiteral("agent"), GiB, false));
    for (int i = 0; i < 3; ++i)
        s.held.append(fixtureHeld(QStringLiteral("h%1").arg(i), QStringLiteral("held"), GiB, fixtureNow()));
    // Held agents use up the four rows first: with three held, 4 - 3 = 1 row is left for the five
    // candidates.
    EXPECT_EQ(WatchPanelView::candidateRows(s), 1);
    for (int i = 3; i < 6; ++i)
        s.held.append(fixtureHeld(QStringLiteral("h%1").arg(i), QStringLiteral("held"), GiB, fixtureNow()));
    // Six held agents are more than four rows, and the count stops at 0 instead of going to -2.
    EXPECT_EQ(WatchPanelView::candidateRows(s), 0);

    PanelModel model;
    model.setState(s);
    WatchPanelView view(model);
    // All six held agents get a row and no candidate does, which ties the rule checked above to
    // the widgets really made.
    EXPECT_EQ(view.findChildren<panel::AgentRow *>().size(), 6);
}

TEST(WatchPanelView, ControlsCallTheirCallbacks)
{
    // The callbacks capture these locals by reference. The view is declared last and so destroyed
    // first, which keeps the model and the captured variables alive for as long as a button could
    // call them.
    PanelModel model;
    model.setState(stateOf(pressureSources()));
    std::optional<HoldCandidate> held;
    QString resumed;
    int free = 0, open = 0, disk = 0, snooze = 0, quit = 0;
    model.onHold = [&](const HoldCandidate &c) { held = c; };
    model.onResume = [&](const QString &id) { resumed = id; };
    model.onFree = [&] { ++free; };
    model.onOpen = [&] { ++open; };
    model.onDisk = [&] { ++disk; };
    model.onSnooze = [&] { ++snooze; };
    model.onQuit = [&] { ++quit; };
    WatchPanelView view(model);

    // click() emits its signal directly, so the counters can be read at once without running the
    // event loop.
    named<QAbstractButton>(view, "free")->click();
    // Seven chips are offered, three are shown; each frees.
    EXPECT_NE(named<QAbstractButton>(view, "fix:f3"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(view, "fix:f4"), nullptr);
    named<QAbstractButton>(view, "fix:f1")->click();
    EXPECT_EQ(free, 2);
    named<QAbstractButton>(view, "disk")->click();
    EXPECT_EQ(disk, 1);
    // A top app, an issue and the footer button all lead to onOpen, hence the count of three.
    named<QAbstractButton>(view, "app:Firefox")->click();
    named<QAbstractButton>(view, "issue:heat")->click();
    named<QAbstractButton>(view, "footer.open")->click();
    EXPECT_EQ(open, 3);
    named<QAbstractButton>(view, "footer.snooze")->click();
    named<QAbstractButton>(view, "footer.quit")->click();
    EXPECT_EQ(snooze, 1);
    EXPECT_EQ(quit, 1);
    // Two issues of the state are shown; the severe one first.
    EXPECT_NE(named<QAbstractButton>(view, "issue:growth"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(view, "free")->text(), QStringLiteral("Free 4.1 GiB"));

    // The same view gets a new state here, so the controls are looked up again by name instead of
    // being kept from before.
    model.setState(stateOf(holdsSources()));
    named<QAbstractButton>(view, "hold:c2")->click();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->label, QStringLiteral("pytest"));
    named<QAbstractButton>(view, "resume:h2")->click();
    EXPECT_EQ(resumed, QStringLiteral("h2"));
    // Watch-level risk with nothing rescuable: no free button.
    EXPECT_EQ(named<QAbstractButton>(view, "free"), nullptr);
}

TEST(WatchPanelView, ChipsTilesAndFooterFollowTheState)
{
    PanelState s = stateOf(pressureSources());
    // The view gets this same palette, so the label colours can be compared with the tints
    // computed from it, whatever theme the desktop uses.
    const QPalette palette = Theme::palette(ColorScheme::light, Accent::lagoon);
    s.cpu = 84.9;
    s.thermal = QStringLiteral("Warm");
    PanelModel model;
    model.setState(s);
    WatchPanelView view(model);
    view.setPalette(palette);
    QStringList texts = labelTexts(view);
    // The load is cut down to a whole number: 84.9 reads "84%" and keeps the ordinary colour,
    // while 85.0 further down turns orange.
    EXPECT_TRUE(texts.contains(QStringLiteral("84%")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Warm")));
    EXPECT_TRUE(texts.contains(QStringLiteral("23.62 GB free")));
    EXPECT_EQ(named<QAbstractButton>(view, "disk")->toolTip(), panel::diskHelp(true));
    EXPECT_TRUE(named<QWidget>(view, "chip:swap")->toolTip().endsWith(QStringLiteral(" of 8 GiB set aside")));
    // Takes the first label with this text and looks it up afresh on each call, so it also works
    // after a new state. A missing label gives an invalid colour, which equals no tint and fails
    // the comparison.
    auto colorOf = [&](const QString &text) {
        for (QLabel *label : view.findChildren<QLabel *>())
            if (label->text() == text)
                return label->palette().color(QPalette::WindowText);
        return QColor();
    };
    EXPECT_EQ(colorOf(QStringLiteral("84%")), panel::Tint::primary(palette));
    EXPECT_EQ(colorOf(QStringLiteral("Warm")), panel::Tint::yellow(palette));

    // Each change takes one value over an edge: the load reaches 85, the thermal chip goes away
    // for "Unavailable", free disk sits exactly on the limit and so is no longer low, and without
    // an own footprint the footer leaves that widget out.
    s.cpu = 85.0;
    s.thermal = QStringLiteral("Unavailable");
    s.freeDisk = 32212254720;
    s.ownFootprint.reset();
    model.setState(s);
    texts = labelTexts(view);
    EXPECT_EQ(colorOf(QStringLiteral("85%")), panel::Tint::orange(palette));
    EXPECT_EQ(named<QWidget>(view, "chip:thermal"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(view, "disk")->toolTip(), panel::diskHelp(false));
    EXPECT_EQ(named<QWidget>(view, "footer.own"), nullptr);
    // Week: "0 bytes" freed, one "fix", no restarts: the green shield tile.
    std::vector<QString> captions;
    // The captions are compared as a list, so the order of the tiles counts as well as the
    // singular "fix" beside the plural "restarts".
    for (panel::Stat *stat : view.findChildren<panel::Stat *>())
        captions.push_back(stat->accessibleName());
    EXPECT_EQ(captions, (std::vector<QString>{"0 bytes freed this week", "1 fix this week", "0 restarts this week"}));
}

// The week tiles share the panel's width in three: a caption the desktop's
// font makes too wide takes a second line rather than being cut.
TEST(WatchPanelView, WeekTileCaptionsAreNeverCut)
{
    const QPalette palette = Theme::palette(ColorScheme::light, Accent::lagoon);
    panel::Stat stat(QStringLiteral("shield"), QStringLiteral("0"), QStringLiteral("restarts"), Qt::green,
                     panel::Tint::fill(palette), panel::Tint::primary(palette), panel::Tint::secondary(palette));
    // At its preferred width the tile needs just its preferred height. At 80 pixels the caption
    // has to wrap, so heightForWidth must ask for more.
    EXPECT_EQ(stat.heightForWidth(stat.sizeHint().width()), stat.sizeHint().height());
    EXPECT_GT(stat.heightForWidth(80), stat.sizeHint().height());

    PanelModel model;
    model.setState(stateOf(calmSources()));
    WatchPanelView view(model);
    // The tiles have their real width and height only after the view is shown and the layout has
    // run; without these steps the comparison below would read sizes nobody sees.
    view.resize(view.sizeHint());
    view.show();
    QApplication::processEvents();
    const QList<panel::Stat *> tiles = view.findChildren<panel::Stat *>();
    // Stops the test when tiles are missing, since the loop would otherwise pass without checking
    // anything.
    ASSERT_EQ(tiles.size(), 3);
    for (const panel::Stat *tile : tiles)
        EXPECT_GE(tile->height(), tile->heightForWidth(tile->width())) << tile->accessibleName().toStdString();
}

TEST(WatchPanelView, ChartModeStartsAtSwapEachTimeAViewIsMade)
{
    PanelModel model;
    model.setState(stateOf(calmSources()));
    {
        // The inner block ends the life of this view while the model lives on. The choice of chart
        // belongs to the view, so the second view on the same model starts at swap again.
        WatchPanelView view(model);
        EXPECT_NE(named<QWidget>(view, "chart:swap"), nullptr);
        named<QAbstractButton>(view, "chart.cpu")->click();
        QApplication::processEvents();
        EXPECT_EQ(view.chart(), WatchPanelView::ChartMode::cpu);
        EXPECT_NE(named<QWidget>(view, "chart:cpu"), nullptr);
        // A new state keeps the user's choice while the panel is open.
        model.setState(stateOf(holdsSources()));
        EXPECT_NE(named<QWidget>(view, "chart:cpu"), nullptr);
    }
    WatchPanelView reopened(model);
    EXPECT_EQ(reopened.chart(), WatchPanelView::ChartMode::swap);
}

// A machine without swap: the panel charts CPU alone, with no picker and no
// flat swap line, and three-digit figures in the Top apps and AI agents
// rows keep every digit (run at QT_SCALE_FACTOR=2 too).
TEST(WatchPanelView, WithoutSwapTheChartIsCpuAndThreeDigitFiguresAreWhole)
{
    PanelSources sources = agentsSources();
    // Swap is cleared in every sample and not just in the latest, so no older point of the history
    // can bring the swap chart back.
    for (Sample &sample : sources.history) {
        sample.swap = 0;
        sample.swapTotal = 0;
    }
    // The same amount is given to one top app and one agent, so its text must appear exactly
    // twice. The other app has a different amount and is not counted.
    const uint64_t figure = uint64_t(313.1 * double(MiB));
    sources.footprints = {{QStringLiteral("Firefox"), figure}, {QStringLiteral("Code"), 308 * MiB}};
    sources.agents[0].bytes = figure;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        PanelModel model;
        model.setState(stateOf(sources));
        WatchPanelView view(model);
        view.setPalette(Theme::palette(scheme, Accent::lagoon));
        view.resize(view.sizeHint());
        view.show();
        QApplication::processEvents();
        EXPECT_EQ(named<QWidget>(view, "chart:swap"), nullptr);
        EXPECT_NE(named<QWidget>(view, "chart:cpu"), nullptr);
        EXPECT_EQ(named<QWidget>(view, "chartPicker"), nullptr);
        int figures = 0;
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->text() != Display::bytes(figure))
                continue;
            ++figures;
            // The width is measured with the label as paint device, so the metrics follow its own
            // scaling. A label narrower than its text would lose part of a digit.
            EXPECT_GE(label->contentsRect().width(), QFontMetricsF(label->font(), label).horizontalAdvance(label->text()))
                << "a digit of " << label->text().toStdString() << " is cut";
        }
        // Guards against an empty pass: had the figure been written in another way, the loop would
        // have skipped every label.
        EXPECT_EQ(figures, 2) << "one in Top apps, one in AI agents";
        const QString file = QStringLiteral("%1/noswap-%2.png")
                                 .arg(shotsFolder(), scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
        EXPECT_TRUE(view.grab().toImage().save(file)) << file.toStdString();
    }
}

// The four fixture states, drawn light and dark, for a person to look at:
// each shows its texts whole, with nothing cut or overlapping.
TEST(WatchPanelView, RendersFixtureStatesLightAndDark)
{
    // The name goes into messages and picture files; the texts are those expectDrawnWhole is given
    // for that state.
    struct Fixture {
        const char *name;
        PanelSources sources;
        QStringList texts;
    };
    const Fixture fixtures[] = {
        {"calm", calmSources(), {QStringLiteral("Comfortable"), QStringLiteral("Top apps"), QStringLiteral("Firefox")}},
        {"pressure", pressureSources(),
         {QStringLiteral("About to freeze"), QStringLiteral("Your computer is overheating"),
          QStringLiteral("Code keeps growing")}},
        {"holds", holdsSources(), {QStringLiteral("Short on memory"), QStringLiteral("AI agents")}},
        {"agents", agentsSources(), {QStringLiteral("AI agents"), QStringLiteral("Claude Code")}}};
    const QString folder = shotsFolder();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto &[name, sources, texts] : fixtures) {
            PanelModel model;
            PanelState state = stateOf(sources);
            // For this fixture the held list is set straight from the book's items, in place of
            // what panelState put there. It must happen before setState hands the state to the
            // model.
            if (QString::fromLatin1(name) == QStringLiteral("holds"))
                state.held = sources.holds.items;
            model.setState(state);
            WatchPanelView view(model);
            view.setPalette(Theme::palette(scheme, Accent::lagoon));
            view.resize(view.sizeHint());
            view.show();
            QApplication::processEvents();
            // The width is fixed, while the height may follow the content up to the maximum.
            EXPECT_EQ(view.width(), WatchPanelView::panelWidth);
            EXPECT_LE(view.height(), WatchPanelView::maximumHeight);
            expectDrawnWhole(&view, QString::fromLatin1(name) + (scheme == ColorScheme::light ? "-light" : "-dark"), texts);
            const QImage image = view.grab().toImage();
            EXPECT_FALSE(image.isNull());
            const QString file = QStringLiteral("%1/%2-%3.png")
                                     .arg(folder, QString::fromLatin1(name),
                                          scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
            EXPECT_TRUE(image.save(file)) << file.toStdString();
        }
    }
}

// A hold or resume that fails says why beside the agents it was asked from,
// in the book's own words (here: the book is a symbolic link).
TEST(WatchPanelView, AFailedHoldOrResumeSaysWhyBesideTheAgents)
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("holds.json"));
    // The link's target is never created; being a link is enough for the book to be refused. It
    // lies in the temporary folder and goes away with it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere.json")), book));
    // The change is passed in as a function. `ran` is false because the book was refused before
    // the function could be applied, and `error` holds the reason shown later.
    const auto resumed = HoldBook::update(book, [](HoldBook &held) { return held.resume(QStringLiteral("h2")); });
    ASSERT_FALSE(resumed.ran);
    HoldCandidate candidate;
    candidate.id = QStringLiteral("c9");
    candidate.label = QStringLiteral("pytest");
    candidate.targets = {Target(QStringLiteral("9:1:0"), 9, 1, 0, 1000, QStringLiteral("/usr/bin/python3"),
                                QStringLiteral("python3"), 0, QString())};
    const auto held = HoldBook::holdRecorded(book, candidate, fixtureNow(), 1200, {});
    ASSERT_FALSE(held.result);
    const QList<std::pair<const char *, QString>> problems{
        {"resume-failed", HoldCopy::resumeFailed(QStringLiteral("vitest"), resumed.error)},
        {"hold-failed", HoldCopy::holdFailed(candidate.label, held.error)}};
    for (const auto &[name, problem] : problems) {
        // Shows that both failures come from the book itself, and not from the made-up candidate
        // or an unknown hold id.
        EXPECT_TRUE(problem.contains(QStringLiteral("it is a symbolic link"))) << problem.toStdString();
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            PanelModel model;
            PanelSources sources = holdsSources();
            // The message takes the ordinary way through the sources and panelState to the label,
            // so this covers passing it on as well as drawing it.
            sources.holdProblem = problem;
            model.setState(stateOf(sources));
            WatchPanelView view(model);
            view.setPalette(Theme::palette(scheme, Accent::lagoon));
            view.resize(view.sizeHint());
            view.show();
            QApplication::processEvents();
            QLabel *shown = named<QLabel>(view, QStringLiteral("holdProblem"));
            ASSERT_NE(shown, nullptr) << name;
            EXPECT_EQ(shown->text(), problem);
            EXPECT_FALSE(shown->isHidden());
            expectDrawnWhole(&view, QString::fromLatin1(name), {problem});
            const QString file = QStringLiteral("%1/panel-%2-%3.png")
                                     .arg(shotsFolder(), QString::fromLatin1(name),
                                          scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
            EXPECT_TRUE(view.grab().toImage().save(file)) << file.toStdString();
        }
    }
}
