// Your Computer, Autopilot and the first run across readings: what the user
// is doing (an open menu, focus, the scroll position, a row they look at)
// stays while the figures change.
#include "app/fixflow/FixFlowFixtures.h"
#include "support/TestSupport.h"

#include "app/fixflow/BudgetsSection.h"
#include "app/fixflow/LedgerCard.h"
#include "app/fixflow/RunSheet.h"
#include "kit/KitLabel.h"
#include "kit/ScrollAnchor.h"
#include "app/overview/AutopilotView.h"
#include "app/overview/OnboardingView.h"
#include "app/overview/SetupChecklist.h"
#include "app/overview/OverviewView.h"
#include "core/editor/EditorDetector.h"
#include "core/fixes/AutopilotEngine.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvane::test {
namespace {

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Your Computer with enough findings to scroll, figures varying by reading.
OverviewView::State computerAt(int reading)
{
    OverviewView::State s;
    MachineDiagnosis d(MachineState::strained, QStringLiteral("Memory is tight"), QStringLiteral("Swap is growing."),
                       GiB, 2.0 * MiB * (reading + 1), GiB, false);
    s.diagnosis = d;
    s.scans = 3 + reading;
    s.memoryLabel = QString::number(10 + reading) + QStringLiteral(" GB of 16 GiB");
    for (int i = 0; i < 12; ++i)
        s.findings.append(stopFinding(QStringLiteral("f%1").arg(i),
                                      {target(QStringLiteral("node"), 100 + i, (300 + 10 * reading + i) * MiB)}));
    s.checklist.warningsAllowed = false;
    return s;
}

AutopilotView::State autopilotAt(int reading)
{
    AutopilotView::State s;
    s.autopilot = AutopilotState(AutopilotEngine::defaultRules());
    for (int i = 0; i < 6; ++i)
        s.footprints.insert(QStringLiteral("App%1").arg(i), (2 + i) * GiB + reading * 64 * MiB);
    s.budgets = {MemoryBudget{QStringLiteral("App1"), 4 * GiB}};
    return s;
}

// One page under test, in a window-sized scroll area as the window shows it.
struct Live {
    std::function<void(int reading)> read; // sets the state for a reading and refreshes
    std::function<QWidget *()> keyedRow;  // a row kept by what it stands for, or null
    std::function<QWidget *()> focusable; // a control the user may be on
    std::function<QComboBox *()> menu;    // a menu the user may have open, or null
    bool figuresChange = true;            // whether the readings change what is shown
    QScrollArea area;
};

std::unique_ptr<Live> yourComputer()
{
    auto live = std::make_unique<Live>();
    auto state = std::make_shared<OverviewView::State>(computerAt(0));
    auto *view = new OverviewView(OverviewView::Source{[state] { return *state; }, {}});
    live->area.setWidget(view);
    live->read = [state, view](int reading) {
        *state = computerAt(reading);
        view->refreshNow();
    };
    live->keyedRow = [view] { return view->findingRow(QStringLiteral("f7")); };
    live->focusable = [view] { return buttonIn(view->findingRow(QStringLiteral("f7")), QStringLiteral("Stop f7")); };
    return live;
}

std::unique_ptr<Live> autopilot()
{
    auto live = std::make_unique<Live>();
    auto state = std::make_shared<AutopilotView::State>(autopilotAt(0));
    auto *view = new AutopilotView(AutopilotView::Source{[state] { return *state; }, {}});
    live->area.setWidget(view);
    live->read = [state, view](int reading) {
        *state = autopilotAt(reading);
        view->refreshNow();
    };
    live->keyedRow = [view] { return view->budgets()->row(QStringLiteral("App2")); };
    live->menu = [view] { return view->budgets()->row(QStringLiteral("App2"))->findChild<QComboBox *>(); };
    // The menu's own control, once the menu closes.
    live->focusable = live->menu;
    return live;
}

std::unique_ptr<Live> firstRunWatchStep()
{
    auto live = std::make_unique<Live>();
    auto state = std::make_shared<OnboardingView::State>();
    state->offersWatch = true;
    auto *view = new OnboardingView(OnboardingView::Source{[state] { return *state; }, {}}, OnboardingView::Pace{});
    buttonIn(view, QStringLiteral("Check my computer"))->click();
    live->area.setWidget(view);
    live->read = [state, view](int reading) {
        state->scans = reading;
        state->detectedTools = {QStringLiteral("node")};
        view->refreshNow();
    };
    live->focusable = [view] { return buttonIn(view, QStringLiteral("Not now")); };
    live->figuresChange = false; // the step waits for the user

    return live;
}

// Three readings that change figures leave the user where they were: the
// same row objects, the same focused control, the same scroll value and an
// open menu still open.
TEST(LivePages, ReadingsKeepRowsFocusScrollAndOpenMenus)
{
    const QList<std::pair<const char *, std::function<std::unique_ptr<Live>()>>> pages{
        {"your computer", yourComputer}, {"autopilot", autopilot}, {"first run, watcher step", firstRunWatchStep}};
    for (const auto &[name, make] : pages) {
        SCOPED_TRACE(name);
        std::unique_ptr<Live> live = make();
        live->area.setWidgetResizable(true);
        live->area.resize(980, 500);
        live->area.show();
        settle();

        QScrollBar *scroll = live->area.verticalScrollBar();
        const int scrolled = scroll->maximum() / 2;
        scroll->setValue(scrolled);
        QPointer<QWidget> row = live->keyedRow ? live->keyedRow() : nullptr;
        QPointer<QWidget> focused = live->focusable();
        ASSERT_NE(focused, nullptr);
        live->area.activateWindow();
        focused->setFocus();
        QComboBox *menu = live->menu ? live->menu() : nullptr;
        if (menu) {
            menu->showPopup();
            settle();
            ASSERT_TRUE(menu->view()->isVisible());
        }
        const QStringList before = textsOf(live->area.widget());

        for (int reading = 1; reading <= 3; ++reading) {
            live->read(reading);
            settle();
        }

        if (live->figuresChange) {
            EXPECT_NE(textsOf(live->area.widget()), before) << "the readings changed what is shown";
        }
        if (live->keyedRow) {
            EXPECT_NE(row, nullptr);
            EXPECT_EQ(live->keyedRow(), row.data());
        }
        EXPECT_EQ(scroll->value(), scrolled);
        if (menu) {
            EXPECT_TRUE(menu->view()->isVisible()) << "the budget menu stayed open";
            menu->hidePopup();
            settle();
        }
        EXPECT_EQ(live->focusable(), focused.data());
        EXPECT_EQ(QApplication::focusWidget(), focused.data());
    }
}

// Each card of Your Computer is kept for what it stands for: a reading that
// changes its figures changes them in the same card (and the same rows),
// never in a card made again.
TEST(LivePages, YourComputerCardsKeepTheirWidgetsAcrossReadings)
{
    const Receipt first = receipt(QStringLiteral("Stopped 2 dev servers"), 300 * MiB);
    const Receipt second = receipt(QStringLiteral("Quit Slack"), 500 * MiB);
    struct Case {
        const char *name;
        QString kind;
        std::function<void(OverviewView::State &, int reading)> set;
        // A row of the card kept by what it stands for, if it has rows.
        std::function<QWidget *(QWidget *card)> row = {};
    };
    const QList<Case> cases{
        {"stability", QStringLiteral("stability"),
         [](OverviewView::State &s, int reading) {
             s.stabilityIssues = {StabilityIssue(StabilityKind::heat, reading > 1, QStringLiteral("Running hot"),
                                                 QStringLiteral("%1 °C at the processor.").arg(90 + reading),
                                                 QStringLiteral("Close what you don't need."))};
         }},
        {"setup checklist", QStringLiteral("checklist"),
         [](OverviewView::State &s, int reading) { s.checklist.warningsAllowed = reading >= 2; }},
        {"so far", QStringLiteral("ledger"),
         [&](OverviewView::State &s, int reading) {
             Receipt older = first;
             older.freedBytes = (300 + 100 * reading) * MiB;
             s.ledger = ledgerOf({older, second});
         },
         [&](QWidget *card) { return static_cast<LedgerCard::View *>(card)->row(first.id.toString()); }},
        {"background items", QStringLiteral("background"),
         [](OverviewView::State &s, int reading) {
             BackgroundItem item;
             item.label = QStringLiteral("sync-agent");
             item.entryPath = QStringLiteral("/home/u/.config/autostart/sync-agent.desktop");
             item.scope = QStringLiteral("Your login");
             // Closed, the card tells how many run.
             item.running = reading < 3;
             item.memory = (100 + 50 * reading) * MiB;
             s.backgroundItems = {item};
         }},
        {"stuck window", QStringLiteral("stuck:w1"),
         [](OverviewView::State &s, int reading) {
             Finding stuck = stopFinding(QStringLiteral("w1"), {target(QStringLiteral("code"), 77)});
             stuck.detectorID = EditorDetector::busyWindowID;
             stuck.explanation = QStringLiteral("The window has not answered for %1 seconds.").arg(30 * reading);
             stuck.steps = {QStringLiteral("Save your work."), QStringLiteral("Reload the window.")};
             s.findings.append(stuck);
         }},
        {"kept copies", QStringLiteral("kept-copies"),
         [](OverviewView::State &s, int reading) {
             for (int i = 0; i < reading; ++i)
                 s.keptCopies.append(KeptCopy{QStringLiteral("file%1.json").arg(i),
                                              QStringLiteral("/p/Korvane/file%1.json.corrupt-1").arg(i), false});
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<OverviewView::State>();
        const auto read = [&](int reading) {
            *state = computerAt(reading);
            c.set(*state, reading);
        };
        read(1);
        OverviewView view(OverviewView::Source{[state] { return *state; }, {}});
        QPointer<QWidget> card = view.card(c.kind);
        ASSERT_NE(card, nullptr);
        QPointer<QWidget> row = c.row ? c.row(card) : nullptr;
        if (c.row) {
            ASSERT_NE(row, nullptr);
        }
        const QStringList before = textsOf(card);
        for (int reading = 2; reading <= 3; ++reading) {
            read(reading);
            view.refreshNow();
        }
        EXPECT_EQ(view.card(c.kind), card.data());
        if (c.row) {
            EXPECT_EQ(c.row(card), row.data());
        }
        EXPECT_NE(textsOf(card), before) << "the readings changed its figures";
    }
}

// A reading changes a finding row's figures in place and keeps it open or
// closed as the user left it.
TEST(LivePages, FindingRowUpdatesInPlaceAndKeepsItsDisclosure)
{
    auto state = std::make_shared<OverviewView::State>(computerAt(0));
    state->findings.append(manualFinding(QStringLiteral("manual"), GiB, {QStringLiteral("Quit the big app.")}));
    OverviewView view(OverviewView::Source{[state] { return *state; }, {}});
    QPointer<QWidget> row = view.findingRow(QStringLiteral("manual"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(shows(row, QStringLiteral("1. Quit the big app.")));
    row->findChild<QAbstractButton *>()->click(); // the disclosure: closed now
    EXPECT_FALSE(shows(row, QStringLiteral("1. Quit the big app.")));

    state->findings.last().estimate.bytes = 2 * GiB;
    state->findings.removeFirst();
    view.refreshNow();
    EXPECT_EQ(view.findingRow(QStringLiteral("manual")), row.data());
    EXPECT_TRUE(shows(row, QStringLiteral("2 GiB")));
    EXPECT_FALSE(shows(row, QStringLiteral("1. Quit the big app."))) << "still closed";
    EXPECT_EQ(view.findingRow(QStringLiteral("f0")), nullptr);
    EXPECT_EQ(view.card(QStringLiteral("findings")), view.card(QStringLiteral("findings")));
}

// The stability card appearing or going above what the user looks at moves
// nothing in view (the window's scroll area holds it).
TEST(LivePages, CardAppearingAboveKeepsWhatIsInViewStill)
{
    auto state = std::make_shared<OverviewView::State>(computerAt(0));
    auto *view = new OverviewView(OverviewView::Source{[state] { return *state; }, {}});
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setWidget(view);
    ScrollAnchor anchor(&area);
    area.resize(980, 700);
    area.show();
    settle();

    QPointer<QWidget> checklist = view->card(QStringLiteral("checklist"));
    ASSERT_NE(checklist, nullptr);
    area.ensureWidgetVisible(checklist, 0, 200);
    settle();
    const int seenAt = checklist->mapTo(area.viewport(), QPoint()).y();
    ASSERT_GT(area.verticalScrollBar()->value(), 0);

    *state = computerAt(1);
    state->stabilityIssues = {StabilityIssue(StabilityKind::heat, false, QStringLiteral("Running hot"),
                                             QStringLiteral("The processor is near its limit."),
                                             QStringLiteral("Close what you don't need."))};
    view->refreshNow();
    settle();
    ASSERT_NE(view->card(QStringLiteral("stability")), nullptr);
    EXPECT_EQ(view->card(QStringLiteral("checklist")), checklist.data()) << "the checklist is kept";
    EXPECT_EQ(checklist->mapTo(area.viewport(), QPoint()).y(), seenAt);

    // And when it goes again.
    state->stabilityIssues.clear();
    view->refreshNow();
    settle();
    EXPECT_EQ(view->card(QStringLiteral("stability")), nullptr);
    EXPECT_EQ(view->card(QStringLiteral("checklist")), checklist.data());
    EXPECT_EQ(checklist->mapTo(area.viewport(), QPoint()).y(), seenAt);
}

// A receipt whose swap went from nothing to nothing fits the run sheet on
// one line per figure: the sheet widens instead of breaking "0 bytes".
TEST(LivePages, RunSheetFitsItsFigures)
{
    FixRun run;
    run.finding = stopFinding(QStringLiteral("a"), {target(QStringLiteral("node"), 10)});
    run.phase = FixRun::Phase::done();
    run.receipt = receipt(QStringLiteral("Stopped 2 dev servers"), 0);
    RunSheet sheet(run, false, {});
    layOut(&sheet, sheet.maximumWidth());
    EXPECT_GE(sheet.maximumWidth(), RunSheet::width);
    for (KitLabel *label : sheet.findChildren<KitLabel *>())
        if (label->text().contains(QChar(0x2192))) {
            EXPECT_LE(label->height(), label->sizeHint().height())
                << label->text().toStdString() << " fits on one line at " << label->width();
        }
}

// The first run in a sheet sized by its hints, as the window presents it:
// every wrapping text gets all its lines, at any scale.
TEST(LivePages, FirstRunTextsWrapInTheirSheet)
{
    auto state = std::make_shared<OnboardingView::State>();
    state->offersWatch = true;
    QDialog sheet;
    auto *layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new OnboardingView(OnboardingView::Source{[state] { return *state; }, {}}, OnboardingView::Pace{});
    layout->addWidget(view);
    sheet.show();
    settle();
    const auto allLinesShown = [view] {
        int wrapped = 0;
        for (KitLabel *label : view->findChildren<KitLabel *>()) {
            if (!label->isVisibleTo(view) || !label->hasHeightForWidth())
                continue;
            ++wrapped;
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
        EXPECT_GT(wrapped, 0);
    };
    allLinesShown();
    buttonIn(view, QStringLiteral("Check my computer"))->click();
    settle();
    allLinesShown();
    EXPECT_EQ(view->step(), OnboardingView::Step::watch);
}

} // namespace
} // namespace korvane::test
