// Pictures of the fix flow and the Your Computer page in light and dark,
// drawn offscreen from fixture states, for people to look at. Each checks
// that the picture was drawn in its scheme, that the texts it must show are
// there, and that nothing in it is cut or overlaps.
#include "app/fixflow/FixFlowFixtures.h"
#include "support/TestSupport.h"
#include "support/WidgetLayout.h"

#include "app/fixflow/FixReviewSheet.h"
#include "app/fixflow/HoldCard.h"
#include "app/fixflow/LedgerCard.h"
#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/RescueSheet.h"
#include "app/fixflow/RunSheet.h"
#include "app/fixflow/ShareCardView.h"
#include "kit/Theme.h"
#include "app/overview/AutopilotView.h"
#include "app/overview/OnboardingView.h"
#include "app/overview/OverviewView.h"
#include "core/fixes/AutopilotRules.h"
#include "core/fixes/HoldBook.h"
#include "core/fixes/HoldTexts.h"
#include "platform/AtomicFile.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace korvane::test {
namespace {

// The view on the window's canvas, padded like a page.
void picture(QWidget *view, const QString &name, int width, const QStringList &expected = {})
{
    // One view is drawn in both schemes, light first and then dark. Only the frame around it is
    // new each time, so the second picture also shows that the view follows a palette changed
    // after it was first drawn.
    for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, "light"}, std::pair{ColorScheme::dark, "dark"}}) {
        auto frame = std::make_unique<QWidget>();
        frame->setPalette(Theme::palette(scheme, Accent::lagoon));
        frame->setAutoFillBackground(true);
        frame->setBackgroundRole(QPalette::Window);
        auto *layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(20, 20, 20, 20);
        view->setParent(frame.get());
        layout->addWidget(view);
        // The extra 40 covers the two side margins of 20, so the view itself gets the asked width:
        // 900 makes a frame of 940.
        layOut(frame.get(), width + 40);
        const QImage image = frame->grab().toImage();
        // A failed ASSERT returns from this helper only, and the calling test goes on. The view
        // still has the frame as its parent then, so the frame's destructor frees it.
        ASSERT_FALSE(image.isNull());
        // Pixel (2, 2) lies inside the 20 pixel margin, so it shows the frame's own background and
        // not the view. It must be darker than half exactly when the scheme is dark.
        EXPECT_EQ(image.pixelColor(2, 2).lightnessF() < 0.5, scheme == ColorScheme::dark);
        expectDrawnWhole(frame.get(), name + QLatin1Char('-') + QLatin1String(suffix), expected);
        ASSERT_TRUE(image.save(shotPath(name + QLatin1Char('-') + QLatin1String(suffix))));
        // A QWidget deletes its children, so the view has to leave the frame before the frame goes
        // out of scope; otherwise the dark pass would use a freed widget.
        view->setParent(nullptr);
    }
    // The helper owns the view it is given. Callers pass one made with new and must finish their
    // own checks on it before the call.
    delete view;
}

// The view as a sheet of the window: a dialog sized by the view's hints.
void sheetPicture(QWidget *view, const QString &name, const QStringList &expected = {})
{
    for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, "light"}, std::pair{ColorScheme::dark, "dark"}}) {
        QDialog sheet;
        sheet.setPalette(Theme::palette(scheme, Accent::lagoon));
        sheet.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&sheet);
        // Without margins the size hints of the view alone decide the size of the sheet. Pixel (2,
        // 2) below then falls within the view's area, so the scheme check covers what shows there.
        layout->setContentsMargins(0, 0, 0, 0);
        view->setParent(&sheet);
        layout->addWidget(view);
        sheet.setAttribute(Qt::WA_DontShowOnScreen, false);
        // The sheet is shown before it is sized, so that styles and fonts are applied when the
        // hints are read. The events are then run so that the new layout has settled before the
        // grab.
        sheet.show();
        sheet.adjustSize();
        QApplication::processEvents();
        const QImage image = sheet.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.pixelColor(2, 2).lightnessF() < 0.5, scheme == ColorScheme::dark);
        expectDrawnWhole(&sheet, name + QLatin1Char('-') + QLatin1String(suffix), expected);
        ASSERT_TRUE(image.save(shotPath(name + QLatin1Char('-') + QLatin1String(suffix))));
        // The dialog lives on the stack and would delete the view with itself at the end of this
        // pass.
        view->setParent(nullptr);
    }
    delete view;
}

// The busy machine that most tests here start from. Each call builds a new state with the current
// time in its sample, so a test may change its copy without touching another's.
OverviewView::State richState()
{
    OverviewView::State s;
    MachineDiagnosis d(MachineState::strained, QStringLiteral("Your computer is short on memory"),
                       QStringLiteral("Apps need more memory than is free, so Linux keeps moving some of it to disk."),
                       3 * GiB, 4.0 * MiB, 2 * GiB, false);
    d.byHand = 3 * GiB;
    // The figure fits the targets of the two fixable findings below: 1200 MiB for the server and
    // 800 + 200 MiB for the helpers make 2200 MiB, a little over 2 GiB.
    d.summary = QStringLiteral("Korvane can safely free about 2 GiB.");
    s.diagnosis = d;
    s.memoryLabel = QStringLiteral("Short on memory");
    Sample sample = plainSample(QDateTime::currentDateTimeUtc());
    sample.pressure = Pressure::warning;
    sample.physical = 16 * GiB;
    sample.freeDisk = 80 * GiB;
    s.sample = sample;
    s.scans = 5;
    Finding server = stopFinding(QStringLiteral("server"), {target(QStringLiteral("node"), 10, 1200 * MiB)});
    server.title = QStringLiteral("A dev server left running");
    server.explanation = QStringLiteral("node (vite) has been idle for 3 hours in ~/src/shop.");
    // The fix is reached without a check, so stopFinding has to return a finding that has one.
    server.fix->label = QStringLiteral("Stop server");
    server.steps = {QStringLiteral("It restarts with npm run dev.")};
    Finding mcp = stopFinding(QStringLiteral("mcp"), {target(QStringLiteral("mcp-server"), 11, 800 * MiB),
                                                      target(QStringLiteral("mcp-server"), 12, 200 * MiB)});
    mcp.title = QStringLiteral("AI-tool helpers left behind");
    mcp.explanation = QStringLiteral("Two helpers outlived the editor that started them.");
    mcp.fix->label = QStringLiteral("Stop helpers");
    // This finding carries steps for the user and gets no button label, which puts a row without a
    // one-click fix next to the two that have one.
    Finding heavy = manualFinding(QStringLiteral("browser"), 2 * GiB,
                                  {QStringLiteral("Close tabs you are not using."), QStringLiteral("Restart the browser.")});
    heavy.title = QStringLiteral("Your browser holds 2 GiB");
    heavy.explanation = QStringLiteral("Korvane cannot close tabs for you here.");
    // The order matters: SheetsAndCards takes the server as findings[0] and the helpers as
    // findings[1].
    s.findings = {server, mcp, heavy};
    // The browser finding stays out, since it has only steps to do by hand. The rescue sheet is
    // drawn from this list.
    s.rescuable = {server, mcp};
    s.shield.findings = s.findings;
    s.shield.shieldWarnings = true;
    s.shield.warningsAllowed = true;
    // The receipt of 0 bytes puts a fix that freed nothing beside two that freed memory, so the
    // ledger is drawn with both kinds.
    s.ledger = ledgerOf({receipt(QStringLiteral("Stopped a leftover server"), 620 * MiB, false, 4000),
                         receipt(QStringLiteral("Unloaded an idle model"), 3 * GiB, true, 2000),
                         receipt(QStringLiteral("Restarted code helpers"), 0, false, 300)});
    EditorWindow w;
    w.id = QStringLiteral("code:shop");
    w.editor = QStringLiteral("Code");
    // The long name strains the width of the row; a short one would fit anywhere and could not
    // reveal cut or overlapping text.
    w.name = QStringLiteral("shop-frontend-with-a-rather-long-project-name");
    w.bytes = 1500 * MiB;
    w.agentSessions = 1;
    w.agentName = QStringLiteral("Claude");
    // The window is given the finding only now, after its title, label and steps are set, so it
    // matches the one in the list.
    w.finding = server;
    s.editorWindows = {w};
    // Kept equal to the three receipts put in the ledger above.
    s.checklist.ledgerFixes = 3;
    return s;
}

TEST(Pictures, YourComputerPage)
{
    // The browser finding is expected by its title alone, as it has no fix button. The same list
    // must fit at 900 pixels and at 980 - 224 - 48 = 708.
    const QStringList findings{QStringLiteral("A dev server left running"), QStringLiteral("Stop server"),
                               QStringLiteral("AI-tool helpers left behind"), QStringLiteral("Stop helpers"),
                               QStringLiteral("Your browser holds 2 GiB")};
    picture(new OverviewView(OverviewView::Source{[] { return richState(); }, {}}), QStringLiteral("your-computer"), 900,
            findings);
    // In the smallest window: 980 less the sidebar and the page's margins.
    picture(new OverviewView(OverviewView::Source{[] { return richState(); }, {}}), QStringLiteral("your-computer-980"),
            980 - 224 - 48, findings);
    // The forecast is laid over the full state, so the urgent page still has all its findings to
    // fit in below the warning.
    OverviewView::State urgent = richState();
    MemoryForecast f;
    f.risk = MemoryRisk::critical;
    f.headline = QStringLiteral("Memory runs out in about 4 minutes");
    f.detail = QStringLiteral("Swap is growing by 60 MiB a second and the disk is nearly full.");
    f.diskLimitsSwap = true;
    urgent.forecast = f;
    // The page and its shield each have a forecast field. Both get the same one, so that the two
    // parts cannot contradict each other in the picture.
    urgent.shield.forecast = f;
    picture(new OverviewView(OverviewView::Source{[urgent] { return urgent; }, {}}), QStringLiteral("your-computer-urgent"),
            900, {f.headline});
}

// The page right after a damaged ledger was set aside: the notice names the
// kept copy; the history it held is gone from the page until it is restored.
TEST(Pictures, DamagedLedgerNotice)
{
    OverviewView::State state = richState();
    state.ledger = RecoveryLedger();
    state.keptCopies = {KeptCopy{QStringLiteral("ledger.json"),
                                 QStringLiteral("/home/u/.local/share/Korvane/ledger.json.corrupt-1765929600"), false}};
    // No texts are listed here, so this picture is checked for its scheme and for cut or
    // overlapping parts, but not for the wording of the notice.
    picture(new OverviewView(OverviewView::Source{[state] { return state; }, {}}), QStringLiteral("damaged-ledger"), 900);
}

// The hold card says why a hold or a resume asked from it failed, in the
// book's own words: here another program keeps the book locked, and the book
// is a symbolic link.
TEST(Pictures, HoldAndResumeFailuresSayWhy)
{
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("a/holds.json"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
    // The lock must be taken before the update below and is held until the test ends. The update
    // gets a deadline of 100 ms, so it gives up instead of waiting for a lock that will not be
    // released.
    AtomicFile::Lock other(locked);
    ASSERT_TRUE(other.isHeld());
    const auto resumed = HoldBook::updateBefore(locked, QDeadlineTimer(100),
                                                [](HoldBook &book) { return book.resume(QStringLiteral("x")); });
    ASSERT_FALSE(resumed.ran);
    const QString linked = dir.filePath(QStringLiteral("holds.json"));
    // The target of the link is never created, and the link lies outside the folder of the locked
    // book, so this failure cannot be mixed up with the one above.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), linked));
    HoldCandidate candidate;
    candidate.id = QStringLiteral("c9");
    candidate.label = QStringLiteral("jest in ~/src/shop");
    candidate.targets = {Target(QStringLiteral("9:1:0"), 9, 1, 0, 1000, QStringLiteral("/usr/bin/node"),
                                QStringLiteral("node"), 0, QString())};
    const auto held = HoldBook::holdRecorded(linked, candidate, QDateTime::currentDateTimeUtc(), 1200, {});
    ASSERT_FALSE(held.result);

    HeldItem claude;
    claude.id = QStringLiteral("4242:1:0");
    claude.label = QStringLiteral("claude");
    claude.bytes = 1800 * MiB;
    claude.since = QDateTime::currentDateTimeUtc();
    // Counted from the current time, so the hold still has about 12 minutes (720 seconds) left
    // when the card is drawn.
    claude.until = claude.since.addSecs(720);
    // The messages are built from the errors the book really returned, not from fixed text. The
    // first of each pair names the picture and also decides in the loop whether an item is held.
    const QList<std::pair<QString, QString>> problems{
        {QStringLiteral("resume-failed"), HoldCopy::resumeFailed(QStringLiteral("claude"), resumed.error)},
        {QStringLiteral("hold-failed"), HoldCopy::holdFailed(candidate.label, held.error)}};
    EXPECT_TRUE(problems[0].second.contains(QStringLiteral("another program kept it locked")));
    EXPECT_TRUE(problems[1].second.contains(QStringLiteral("it is a symbolic link")));
    for (const auto &[name, problem] : problems) {
        // The resume failed on a held item; the hold left nothing held.
        const QList<HeldItem> held = name == QStringLiteral("resume-failed") ? QList<HeldItem>{claude} : QList<HeldItem>{};
        // For the failed hold the list is empty, so this also requires that a problem alone is
        // enough to make the card appear.
        EXPECT_TRUE(HoldCard::View::shows(held, {}, problem));
        auto *card = new HoldCard::View({}, {});
        card->setState(held, {}, std::nullopt, problem);
        // Checked before the picture is taken, because picture() deletes the card.
        EXPECT_EQ(card->problemText(), problem);
        picture(card, name, 900, {problem});
    }
}

TEST(Pictures, SheetsAndCards)
{
    const OverviewView::State s = richState();
    // A copy, so the caution added here stays out of the state that the later sheets use.
    Finding reviewed = s.findings[1];
    reviewed.fix->caution = QStringLiteral("An editor window using them may need a reload.");
    picture(new FixReviewSheet(reviewed), QStringLiteral("review-sheet"), FixReviewSheet::width,
            {reviewed.title, reviewed.fix->label});

    FixRun run;
    run.finding = s.findings[0];
    // 1180 MiB divided by 1024 is 1.152, which is where the expected "1.15 GiB" below comes from.
    run.receipt = receipt(QStringLiteral("Stopped node (vite) in ~/src/shop"), 1180 * MiB);
    const QString failure = QStringLiteral("It changed since you looked, so nothing was touched.");
    const QStringList receiptLines{run.receipt.title, QStringLiteral("Freed"), QStringLiteral("1.15 GiB"),
                                   QStringLiteral("Share result")};
    // The receipt is set on the run in every phase, but its lines are required only while
    // confirming and when done. The failed phase must show the reason it was given.
    const QList<std::tuple<FixRun::Phase, QString, QStringList>> phases{
        {FixRun::Phase::acting(), QStringLiteral("run-acting"), {QStringLiteral("Fixing…")}},
        {FixRun::Phase::measuring(), QStringLiteral("run-measuring"), {QStringLiteral("Measuring…")}},
        {FixRun::Phase::confirming(), QStringLiteral("run-confirming"), QStringList{QStringLiteral("Confirming…")} + receiptLines},
        {FixRun::Phase::done(), QStringLiteral("run-done"), QStringList{QStringLiteral("Confirmed")} + receiptLines},
        {FixRun::Phase::failed(failure), QStringLiteral("run-failed"), {QStringLiteral("Nothing was changed"), failure}}};
    for (const auto &[phase, name, shows] : phases) {
        run.phase = phase;
        picture(new RunSheet(run, false, {}), name, RunSheet::width, shows);
    }
    // The first three lines are the title, "Freed" and the amount; "Share result" is required only
    // on the run sheet.
    picture(new ReceiptCard(run.receipt, true), QStringLiteral("receipt-card"), 520, receiptLines.mid(0, 3));
    picture(LedgerCard::make(s.ledger, {}), QStringLiteral("ledger-card"), 760);
    picture(new RescueSheet({s.rescuable, std::nullopt, 5, false}), QStringLiteral("rescue-sheet"), RescueSheet::width,
            {s.rescuable[0].title, s.rescuable[1].title});

    // The share card comes back as a finished image and not as a widget, so it is saved directly,
    // once, without the checks that picture() makes.
    const QImage card = ShareCardView::picture(run.receipt, 16 * GiB, QStringLiteral("https://example.org/apps/korvane"));
    ASSERT_TRUE(card.save(shotPath(QStringLiteral("share-card"))));
}

TEST(Pictures, AutopilotPage)
{
    AutopilotView::State state;
    state.autopilot = AutopilotState(AutopilotEngine::defaultRules());
    // Relies on the default rules having at least six entries; a shorter list would put this index
    // out of range.
    state.autopilot.rules[5].enabled = true;
    state.receipts = {receipt(QStringLiteral("Unloaded an idle model"), 3 * GiB, true)};
    state.footprints = {{QStringLiteral("Firefox"), 3 * GiB}, {QStringLiteral("Code"), 2 * GiB}};
    // The budget names the same app as the first footprint and lies above it, 4 GiB against 3 GiB.
    // Code has no budget, so both cases are in the picture.
    state.budgets = {MemoryBudget{QStringLiteral("Firefox"), 4 * GiB}};
    state.delivery = {true, true, true, true, false};
    picture(new AutopilotView(AutopilotView::Source{[state] { return state; }, {}}), QStringLiteral("autopilot"), 900,
            {QStringLiteral("Unloaded an idle model")});
}

TEST(Pictures, Onboarding)
{
    OnboardingView::State state;
    state.detectedTools = {QStringLiteral("Claude Code"), QStringLiteral("Docker"), QStringLiteral("node")};
    state.offersWatch = true;
    picture(new OnboardingView({[state] { return state; }, {}}, {}), QStringLiteral("onboarding-welcome"),
            OnboardingView::width, {QStringLiteral("Check my computer")});
    auto *watch = new OnboardingView({[state] { return state; }, {}}, {});
    // The click takes effect at once, so the step can be checked on the next line without running
    // events.
    buttonIn(watch, QStringLiteral("Check my computer"))->click();
    ASSERT_EQ(watch->step(), OnboardingView::Step::watch);
    sheetPicture(watch, QStringLiteral("onboarding-watch-sheet"));
    OnboardingView::State found = state;
    found.scans = 3;
    found.findings = richState().findings;
    found.diagnosis = richState().diagnosis;
    auto *view = new OnboardingView({[found] { return found; }, {}}, {5, 5, 10});
    // The order of the clicks is fixed: the first leads to the watch step, as the state offers it,
    // and "Not now" is the button pressed there.
    buttonIn(view, QStringLiteral("Check my computer"))->click();
    buttonIn(view, QStringLiteral("Not now"))->click();
    QDeadlineTimer deadline(3000);
    // The view reaches the diagnosis through events, so they are run in short turns of up to 5 ms.
    // After 3 seconds the loop ends anyway, and the ASSERT below reports the step where it
    // stopped.
    while (view->step() != OnboardingView::Step::diagnosis && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(view->step(), OnboardingView::Step::diagnosis);
    picture(view, QStringLiteral("onboarding-diagnosis"), OnboardingView::width, {found.diagnosis->headline});
}

} // namespace
} // namespace korvane::test
