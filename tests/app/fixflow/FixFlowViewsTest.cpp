// The fix-flow views' rules, each checked on the built widget from fixture
// states: what shows, in which order, with which words, and when a view
// produces nothing at all.
#include "FixFlowFixtures.h"

#include "app/fixflow/BackgroundItemsCard.h"
#include "app/fixflow/BudgetsSection.h"
#include "app/fixflow/EditorWindowsCard.h"
#include "app/fixflow/FixReviewSheet.h"
#include "app/fixflow/HoldCard.h"
#include "app/fixflow/LedgerCard.h"
#include "app/fixflow/ReceiptCard.h"
#include "app/fixflow/RescueSheet.h"
#include "app/fixflow/RunSheet.h"
#include "app/fixflow/ShareCardView.h"
#include "app/fixflow/ShareReceiptButton.h"
#include "app/fixflow/SystemWorkCard.h"
#include "kit/KitLabel.h"
#include "kit/Rows.h"
#include "kit/Theme.h"
#include "app/fixflow/EstimateText.h"
#include "core/sampling/Display.h"

#include <QClipboard>
#include <QComboBox>
#include <QPointer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace korvane::test {
namespace {

// Joins a before and an after figure. The spaces are part of it, so expected strings are built by
// plain concatenation.
const QString arrow = QStringLiteral(" \u2192 ");

// Zero bytes is tested before confidence: measured and possible give the same wording at 0, and a
// single byte is already enough to bring the "Frees" prefix back.
TEST(EstimateWording, PrefixFollowsConfidenceAndNothingReadsAsBackgroundWork)
{
    struct Case {
        uint64_t bytes;
        Confidence confidence;
        QString expected;
    };
    // 3 * GiB / 2 is evaluated from the left, giving 1.5 GiB. Written as 3 / 2 * GiB, the integer
    // division would come first and leave 1 GiB.
    const QList<Case> cases{
        {0, Confidence::measured, QStringLiteral("Less background work")},
        {0, Confidence::possible, QStringLiteral("Less background work")},
        {1, Confidence::measured, QStringLiteral("Frees ") + Display::bytes(1)},
        {3 * GiB / 2, Confidence::measured, QStringLiteral("Frees 1.5 GiB")},
        {3 * GiB / 2, Confidence::upTo, QStringLiteral("Frees up to 1.5 GiB")},
        {3 * GiB / 2, Confidence::possible, QStringLiteral("Could free 1.5 GiB")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(estimateText({c.bytes, c.confidence}), c.expected) << c.bytes;
}

// Covers the built card and its static helpers. The card must print a placeholder for a missing
// swap side, but drop the swap figure altogether when both sides are zero.
TEST(ReceiptCard, WordsFreedSwapAndPressure)
{
    // The fixture receipt starts at Elevated pressure and 2 GiB of swap and ends at Normal and 1
    // GiB. The test bends single fields of it to reach each case.
    Receipt r = receipt(QStringLiteral("Stopped node"), 0);
    // With both sides equal, the card shows the one word instead of "Elevated → Elevated".
    r.after.pressure = r.before.pressure;
    // Clears only the after side. The before side still holds 2 GiB, so the figure stays and the
    // missing half becomes the placeholder.
    r.after.swap.reset();
    // The second argument says whether the result is confirmed: false gives the "Confirming…"
    // badge here, and badge(true) gives "Confirmed" further down.
    ReceiptCard card(r, false);
    const QStringList texts = textsOf(&card);
    EXPECT_TRUE(texts.contains(QStringLiteral("Receipt")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Confirming\u2026")));
    EXPECT_TRUE(texts.contains(QStringLiteral("0 bytes")));                            // nothing freed
    EXPECT_TRUE(texts.contains(QStringLiteral("2 GiB") + arrow + Display::absent));      // missing side
    EXPECT_TRUE(texts.contains(QStringLiteral("Elevated")));                           // equal: once
    EXPECT_TRUE(texts.contains(QStringLiteral("Outcome of Stopped node")));

    // The third fixture argument marks the receipt as Autopilot's, which changes the heading. The
    // freed amount does not affect it.
    const Receipt freed = receipt(QStringLiteral("x"), 600 * MiB, true);
    EXPECT_EQ(ReceiptCard::heading(freed), QStringLiteral("Autopilot receipt"));
    EXPECT_EQ(ReceiptCard::badge(true), QStringLiteral("Confirmed"));
    EXPECT_EQ(ReceiptCard::freed(freed), QStringLiteral("600 MiB"));
    EXPECT_EQ(ReceiptCard::pressure(freed), QStringLiteral("Elevated") + arrow + QStringLiteral("Normal"));

    // A machine without swap: no swap figure at all, rather than "0 bytes → 0 bytes".
    Receipt noSwap = receipt(QStringLiteral("y"), 0);
    // Zero is a known value, unlike the reset optional above. Both sides must be set to 0, because
    // the fixture's own swap figures would otherwise be shown.
    noSwap.before.swap = 0;
    noSwap.after.swap = 0;
    EXPECT_FALSE(ReceiptCard::swap(noSwap));
    ReceiptCard plain(noSwap, true);
    EXPECT_FALSE(textsOf(&plain).contains(QStringLiteral("Swap")));
    // The share card keeps the same rule, so a receipt without a swap figure on screen has none in
    // the shared picture either.
    EXPECT_FALSE(ShareCardView::swap(noSwap));
}

// The share card words some cases differently from the receipt card: its pressure line repeats
// both sides even when they are equal.
TEST(ShareCard, LinesAndPictureSize)
{
    Receipt r = receipt(QStringLiteral("x"), 0);
    r.after.pressure = r.before.pressure;
    EXPECT_EQ(ShareCardView::freed(r), QStringLiteral("Freed 0 bytes"));
    EXPECT_EQ(ShareCardView::pressure(r), QStringLiteral("Memory pressure: Elevated") + arrow + QStringLiteral("Elevated"));
    EXPECT_EQ(ShareCardView::swap(r), QStringLiteral("Swap 2 GiB") + arrow + QStringLiteral("1 GiB"));
    // Without a before figure the share card drops the whole swap line and prints no placeholder.
    // The picture below is drawn from this same receipt, so drawing has to work without that line.
    r.before.swap.reset();
    EXPECT_FALSE(ShareCardView::swap(r));
    EXPECT_EQ(ShareCardView::machine(0), QStringLiteral("0 bytes computer"));
    // Only the scheme is cut from the address; the host and the path stay.
    EXPECT_EQ(ShareCardView::address(QStringLiteral("https://example.org/apps/korvane")),
              QStringLiteral("example.org/apps/korvane"));

    const QImage picture = ShareCardView::picture(r, 16 * GiB, QStringLiteral("https://example.org/apps/korvane"));
    // Dividing by the pixel ratio gives the logical size, which must be 600 by 330. Together with
    // the two pixel checks below this pins the ratio at 2: 1200 / 2 * 2 = 1200, while a ratio of 1
    // would give 2400 here.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio() * 2, QSize(1200, 660));
    EXPECT_EQ(picture.width(), 1200);
    EXPECT_EQ(picture.height(), 660);
}

// share() takes the file question as a callback, so the test can answer it without a dialog. The
// callback gets the suggested path and returns the chosen one; an empty string means cancelled.
TEST(ShareReceipt, SavesThePictureAndCopiesTheTextOrDoesNothing)
{
    // The folder and the saved picture in it are removed when this object goes out of scope.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Receipt r = receipt(QStringLiteral("x"), 600 * MiB);
    const QString site = QStringLiteral("https://example.org/apps/korvane");
    QWidget window;

    // No window to ask over: nothing happens.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // ADD_FAILURE records the failure without leaving the lambda, so the lambda still has to
    // return a string to match the callback's type.
    EXPECT_FALSE(ShareReceiptButton::share(r, GiB, site, nullptr, [](QWidget *, const QString &) {
                     ADD_FAILURE() << "asked without a window";
                     return QString();
                 }).saved);
    // Cancelled: nothing saved, clipboard untouched.
    EXPECT_FALSE(ShareReceiptButton::share(r, GiB, site, &window, [](QWidget *, const QString &) { return QString(); })
                     .saved);
    // The marker text was set before both refused calls, so this one check shows that neither of
    // them touched the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

    const QString path = folder.filePath(QStringLiteral("receipt.png"));
    QString suggested;
    // The answer differs from the offered name on purpose: the file must land where the callback
    // says, not at the suggestion. Capturing by reference works because the callback runs before
    // share() returns.
    const auto outcome = ShareReceiptButton::share(r, GiB, site, &window, [&](QWidget *, const QString &offered) {
        suggested = offered;
        return path;
    });
    EXPECT_TRUE(outcome.saved);
    // Compares only the end, since the suggestion may begin with a folder that depends on the
    // machine.
    EXPECT_TRUE(suggested.endsWith(QStringLiteral("Korvane receipt.png")));
    // Reads the file back from disk. An image that fails to load has size 0 by 0, so a missing or
    // broken file fails here too.
    EXPECT_EQ(QImage(path).size(), QSize(1200, 660));
    // The copied text is a fixed sentence plus the site; the receipt's title and figures are not
    // in it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("My computer just got its memory back with Korvane: ") + site);
}

// The totals cover the whole ledger while the list shows three entries, so the checks keep the two
// apart.
TEST(LedgerCard, NoFixNoCardElseTotalsAndTheNewestThree)
{
    // An empty ledger gives a null pointer, not an empty card, so callers must test the result
    // before adding it to a layout.
    EXPECT_EQ(LedgerCard::make(RecoveryLedger{}, {}), nullptr);

    QList<Receipt> receipts;
    // Fixes 1 to 3 free 100, 200 and 300 MiB, fixes 4 and 5 free nothing, and only Fix 2 is
    // Autopilot's. The last argument falls from 599 to 595 as i rises, which makes Fix 5 the
    // newest although it was appended last.
    for (int i = 1; i <= 5; ++i)
        receipts.append(receipt(QStringLiteral("Fix %1").arg(i), i == 5 || i == 4 ? 0 : i * 100 * MiB, i == 2, 600 - i));
    const RecoveryLedger ledger = ledgerOf(receipts);
    const auto newest = LedgerCard::latest(ledger);
    // Must be an ASSERT: the lines below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(newest.size(), 3);
    EXPECT_EQ(newest[0].title, QStringLiteral("Fix 5"));
    EXPECT_EQ(newest[2].title, QStringLiteral("Fix 3"));
    // The newest two freed nothing: the third newest is the one to share.
    EXPECT_EQ(LedgerCard::shareable(ledger)->title, QStringLiteral("Fix 3"));
    // A ledger row prints the placeholder for a fix that freed nothing, where the receipt card
    // says "0 bytes".
    EXPECT_EQ(LedgerCard::freed(newest[0]), Display::absent);

    // make() hands back a raw pointer and no parent is given, so the unique_ptr has to own the
    // card.
    std::unique_ptr<QWidget> card(LedgerCard::make(ledger, {}));
    ASSERT_NE(card, nullptr);
    const QStringList texts = textsOf(card.get());
    // "5" is the number of fixes and "1" the Autopilot share of them. That one is Fix 2, which is
    // too old to be listed, so the totals cannot have been counted from the visible rows.
    for (const QString &shown : {QStringLiteral("So far"), QStringLiteral("Memory freed"), QStringLiteral("Fixes"),
                                 QStringLiteral("By Autopilot"), QStringLiteral("5"), QStringLiteral("1")})
        EXPECT_TRUE(texts.contains(shown)) << shown.toStdString();
    EXPECT_LT(texts.indexOf(QStringLiteral("Fix 5")), texts.indexOf(QStringLiteral("Fix 3")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Fix 2")));
    EXPECT_NE(buttonIn(card.get(), QStringLiteral("Share result")), nullptr);

    // One fix is enough for a card even if it freed nothing, but there is then no receipt to share
    // and the button is left out.
    const RecoveryLedger nothingFreed = ledgerOf({receipt(QStringLiteral("a"), 0)});
    std::unique_ptr<QWidget> plain(LedgerCard::make(nothingFreed, {}));
    EXPECT_EQ(buttonIn(plain.get(), QStringLiteral("Share result")), nullptr);
}

// Builds a run in the given phase around one finding with one target. The freed amount decides
// whether there is anything to share, and the note stays absent unless passed.
FixRun runIn(FixRun::Phase phase, uint64_t freed, std::optional<QString> note = std::nullopt)
{
    FixRun run;
    run.finding = stopFinding(QStringLiteral("a"), {target(QStringLiteral("node"), 10)});
    run.receipt = receipt(QStringLiteral("Stopped node"), freed);
    run.phase = phase;
    run.note = note;
    return run;
}

TEST(RunSheet, EachPhaseShowsItsBlockAndItsControls)
{
    using P = FixRun::Phase;
    // The texts in shown must be present among others, while buttons must match the sheet's whole
    // list, in order.
    struct Case {
        P phase;
        QStringList shown;
        QStringList buttons;
    };
    // Acting and measuring have no buttons, so the run cannot be dismissed while it is in
    // progress. Confirming already offers both final buttons, and a failure carries its reason in
    // the phase value and shows it as text.
    const QList<Case> cases{
        {P::acting(), {QStringLiteral("Fixing\u2026"), QStringLiteral("Re-checking each process, then asking it to close.")}, {}},
        {P::measuring(), {QStringLiteral("Measuring\u2026"), QStringLiteral("About 10 seconds.")}, {}},
        {P::confirming(), {QStringLiteral("Confirming\u2026"), QStringLiteral("Stopped node")},
         {QStringLiteral("Share result"), QStringLiteral("Done")}},
        {P::done(), {QStringLiteral("Confirmed"), QStringLiteral("Stopped node")},
         {QStringLiteral("Share result"), QStringLiteral("Done")}},
        {P::failed(QStringLiteral("It had already quit.")),
         {QStringLiteral("Nothing was changed"), QStringLiteral("It had already quit.")}, {QStringLiteral("OK")}},
    };
    for (const Case &c : cases) {
        int dismissed = 0;
        // The first callback is called on dismissal. It counts instead of setting a flag, so a
        // second call would be noticed.
        RunSheet sheet(runIn(c.phase, 600 * MiB), false, {[&] { ++dismissed; }, {}});
        const QStringList texts = textsOf(&sheet);
        for (const QString &shown : c.shown)
            EXPECT_TRUE(texts.contains(shown)) << int(c.phase.value) << " " << shown.toStdString();
        EXPECT_EQ(ViewParts::buttonTitles(&sheet), c.buttons) << int(c.phase.value);
        // Return presses the default button, which dismisses the run.
        for (QPushButton *b : sheet.findChildren<QPushButton *>())
            if (b->isDefault())
                b->click();
        // Phases without buttons have no default one, so the count stays 0. In the others it must
        // be exactly 1, which also shows that "Share result" is not the default button.
        EXPECT_EQ(dismissed, c.buttons.isEmpty() ? 0 : 1) << int(c.phase.value);
    }
}

TEST(RunSheet, NoShareForNothingFreedNoteOnlyWhenPresentAndEmbeddedTakesItsContainer)
{
    // The empty braces pass no callbacks at all; the sheet must still build without them.
    RunSheet zero(runIn(FixRun::Phase::done(), 0), false, {});
    EXPECT_EQ(ViewParts::buttonTitles(&zero), QStringList{QStringLiteral("Done")});
    // 520 wide, or wider where its figures need it on one line.
    EXPECT_GE(zero.maximumWidth(), RunSheet::width);
    // Equal minimum and maximum make the width fixed, whatever value the figures lead to.
    EXPECT_EQ(zero.minimumWidth(), zero.maximumWidth());
    EXPECT_EQ(zero.layout()->contentsMargins(), QMargins(24, 24, 24, 24));

    // The third argument turns embedding on. The sheet then drops its own margins and its width
    // limit, QWIDGETSIZE_MAX being Qt's value for no limit, and the container decides both.
    RunSheet noted(runIn(FixRun::Phase::done(), MiB, QStringLiteral("Restarted by its service.")), true, {});
    EXPECT_TRUE(shows(&noted, QStringLiteral("Restarted by its service.")));
    EXPECT_EQ(noted.layout()->contentsMargins(), QMargins());
    EXPECT_EQ(noted.maximumWidth(), QWIDGETSIZE_MAX);

    // The undo button shows only while an undo is on offer.
    ReceiptServices services;
    // The service is asked with the receipt and answers with an optional undo. An empty answer, or
    // no callback as in the runs above, gives no button; the button's words come from the undo's
    // own name, here "Editor".
    services.undoAvailable = [](const Receipt &) {
        return std::optional<Undo>(Undo(Undo::ReopenApp{std::nullopt, QStringLiteral("/opt/Editor"), QStringLiteral("Editor")}));
    };
    RunSheet undoable(runIn(FixRun::Phase::done(), MiB), false, {{}, services});
    EXPECT_TRUE(ViewParts::buttonTitles(&undoable).contains(QStringLiteral("Reopen Editor")));
}

// Checks the sheet's content first, then the order of its signals, then a finding that brings no
// fix details.
TEST(FixReviewSheet, ShowsTheFindingItsFixAndWhatItAffects)
{
    // Three targets share a name but carry the numbers 10 to 12. The sheet folds them into one
    // "node ×3" entry instead of listing the name three times.
    QList<Target> targets;
    for (int i = 0; i < 3; ++i)
        targets.append(target(QStringLiteral("node"), 10 + i));
    Finding f = stopFinding(QStringLiteral("a"), targets);
    // The caution is optional and is set here so that its line has something to show.
    f.fix->caution = QStringLiteral("Unsaved work is lost.");
    FixReviewSheet sheet(f);
    const QStringList texts = textsOf(&sheet);
    const QStringList expected{QStringLiteral("Stop a"), QStringLiteral("Title of a"), QStringLiteral("Explanation of a"),
                               QStringLiteral("Stops it."), QStringLiteral("Unsaved work is lost."),
                               QStringLiteral("Affects: node \u00d73"), QStringLiteral("Frees 300 MiB")};
    for (const QString &t : expected)
        EXPECT_TRUE(texts.contains(t)) << t.toStdString();
    // In the sheet's order, title above the estimate.
    EXPECT_LT(texts.indexOf(QStringLiteral("Title of a")), texts.indexOf(QStringLiteral("Frees 300 MiB")));
    // The confirming button takes the fix's own label, so the same words appear both as a text and
    // on the button.
    EXPECT_EQ(ViewParts::buttonTitles(&sheet), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Stop a")}));

    // Confirming asks to close first, then hands on the finding.
    QStringList order;
    // Both slots append to one list, which keeps the order of the two signals. They run directly
    // inside click(), so the list is complete as soon as it returns.
    QObject::connect(&sheet, &FixReviewSheet::closeRequested, [&] { order << QStringLiteral("close"); });
    QObject::connect(&sheet, &FixReviewSheet::confirmed, [&](const Finding &g) { order << g.id; });
    buttonIn(&sheet, QStringLiteral("Stop a"))->click();
    EXPECT_EQ(order, (QStringList{QStringLiteral("close"), QStringLiteral("a")}));

    // A manual finding brings no fix label, so the generic "Fix" is used, and with nothing
    // affected the "Affects" line is absent.
    Finding bare = manualFinding(QStringLiteral("b"), GiB, {});
    EXPECT_EQ(FixReviewSheet::fixLabel(bare), QStringLiteral("Fix"));
    EXPECT_FALSE(FixReviewSheet::affects(bare));
    FixReviewSheet plain(bare);
    EXPECT_FALSE(shows(&plain, QStringLiteral("Stops it.")));
}

TEST(RescueSheet, ChecksThenListsAndOffersFreeingTheSafeOnesTogether)
{
    // The third State field separates two kinds of empty list: at 1 the sheet still says it is
    // checking, and from the next value, 2, it says that nothing was found.
    EXPECT_TRUE(shows(std::make_unique<RescueSheet>(RescueSheet::State{{}, std::nullopt, 1, false}).get(),
                      QStringLiteral("Checking\u2026")));
    EXPECT_TRUE(shows(std::make_unique<RescueSheet>(RescueSheet::State{{}, std::nullopt, 2, false}).get(),
                      QStringLiteral("Nothing Korvane can safely free right now. Quitting apps you aren't using helps most.")));

    MemoryForecast forecast;
    forecast.detail = QStringLiteral("Memory runs out in about 4 minutes.");
    // The comparison below relies on the enumerators being declared in rising order. Calm and
    // watch give no line, warning and critical do. The loop leaves the forecast at critical, and
    // the busy sheet further down uses it in that state.
    for (MemoryRisk risk : {MemoryRisk::calm, MemoryRisk::watch, MemoryRisk::warning, MemoryRisk::critical}) {
        forecast.risk = risk;
        EXPECT_EQ(RescueSheet::forecastLine(forecast).has_value(), risk >= MemoryRisk::warning);
    }

    // This target sits in both a and b. Freeing both gives 300 + 200 = 500 MiB, where adding up
    // the findings would give 800. The finding "asks" needs the user's OK and adds nothing to the
    // amount.
    const Target shared = target(QStringLiteral("node"), 20, 300 * MiB);
    const Finding a = stopFinding(QStringLiteral("a"), {shared, target(QStringLiteral("vite"), 21, 200 * MiB)});
    const Finding b = stopFinding(QStringLiteral("b"), {shared});
    const Finding asks = stopFinding(QStringLiteral("c"), {target(QStringLiteral("java"), 22)}, true);

    // One safe and one needing the OK: two rows and no main button.
    RescueSheet single({{a, asks}, std::nullopt, 3, false});
    // Only a counts as safe here, and a single safe finding has its own button already, so there
    // is no title for freeing them all.
    EXPECT_FALSE(RescueSheet::freeAllTitle({a, asks}));
    EXPECT_TRUE(shows(&single, QStringLiteral("Safe to do now")));
    EXPECT_TRUE(shows(&single, QStringLiteral("Needs your OK")));

    // Two safe ones sharing a process: the amount counts it once.
    EXPECT_EQ(RescueSheet::freeAllTitle({a, b, asks}), QStringLiteral("Free 500 MiB safely, one at a time"));
    // The last State field means a fix is running. It disables the main button only; the buttons
    // of the single findings stay enabled.
    RescueSheet busy({{a, b, asks}, forecast, 3, true});
    QPushButton *all = buttonIn(&busy, QStringLiteral("Free 500 MiB safely, one at a time"));
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(all->isEnabled());
    EXPECT_TRUE(buttonIn(&busy, QStringLiteral("Stop a"))->isEnabled());

    RescueSheet idle({{a, b}, std::nullopt, 3, false});
    // Closing must be requested before the fixes are handed over, and the request carries the
    // whole safe list, here two findings, in one signal.
    QStringList order;
    QObject::connect(&idle, &RescueSheet::closeRequested, [&] { order << QStringLiteral("close"); });
    QObject::connect(&idle, &RescueSheet::fixAllSafeRequested,
                     [&](const QList<Finding> &findings) { order << QString::number(findings.size()); });
    buttonIn(&idle, QStringLiteral("Free 500 MiB safely, one at a time"))->click();
    EXPECT_EQ(order, (QStringList{QStringLiteral("close"), QStringLiteral("2")}));
}

// The index goes into the id, the name and the target's number, so windows built with different
// indexes never share a key or a process. The id doubles as the finding's id.
EditorWindow window(int i, int sessions, bool withFinding)
{
    EditorWindow w;
    w.id = QStringLiteral("code:%1").arg(i);
    w.editor = QStringLiteral("Code");
    w.name = QStringLiteral("project-%1").arg(i);
    w.bytes = GiB;
    w.agentSessions = sessions;
    w.agentName = QStringLiteral("Claude");
    if (withFinding)
        w.finding = stopFinding(w.id, {target(QStringLiteral("code"), 100 + i)});
    return w;
}

TEST(EditorWindowsCard, FirstEightWindowsWithSessionsAndTheirAction)
{
    // No windows means no card, as with the other cards here.
    EXPECT_EQ(EditorWindowsCard::make({}, false, 56, {}), nullptr);

    struct Case {
        int sessions;
        QString detail;
        QString help;
    };
    const QString tail = QStringLiteral(". The window stays open; other windows are untouched.");
    // The session count decides both texts: 0 leaves sessions out, 1 uses the singular, 2 the
    // plural. The closing sentence is the same in each case.
    const QList<Case> cases{
        {0, QStringLiteral("Code"), QStringLiteral("Restarts this window's extensions") + tail},
        {1, QStringLiteral("Code \u00b7 1 Claude session"),
         QStringLiteral("Restarts this window's extensions and ends its Claude session") + tail},
        {2, QStringLiteral("Code \u00b7 2 Claude sessions"),
         QStringLiteral("Restarts this window's extensions and ends its Claude sessions") + tail},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EditorWindowsCard::detail(window(0, c.sessions, true)), c.detail);
        EXPECT_EQ(EditorWindowsCard::freeHelp(window(0, c.sessions, true)), c.help);
    }

    // Window 1 is the only one without a finding. Of the first eight windows, 0 to 7, that leaves
    // seven with a Free button.
    QList<EditorWindow> windows;
    for (int i = 0; i < 9; ++i)
        windows.append(window(i, 0, i != 1));
    std::unique_ptr<QWidget> card(EditorWindowsCard::make(windows, true, 56, {}));
    const QStringList texts = textsOf(card.get());
    EXPECT_TRUE(texts.contains(QStringLiteral("project-7")));
    EXPECT_FALSE(texts.contains(QStringLiteral("project-8")));
    EXPECT_TRUE(texts.contains(QStringLiteral("In use")));
    QList<QPushButton *> frees;
    // The card is never shown, so isVisible() would be false for every button. isVisibleTo() asks
    // whether the button would appear along with the card, which sorts out those hidden on
    // purpose.
    for (QPushButton *b : card->findChildren<QPushButton *>())
        if (b->isVisibleTo(card.get()))
            frees.append(b);
    EXPECT_EQ(frees.size(), 7);
    for (QPushButton *b : frees)
        EXPECT_FALSE(b->isEnabled()); // a fix is running
    // The accessible name includes the window's name, since several buttons with the same caption
    // could not be told apart by a screen reader.
    EXPECT_EQ(frees.first()->accessibleName(), QStringLiteral("Free the project-0 window"));
}

// The process name also serves as the row's key in the update test at the end. CPU and settings
// are optional, and a report count of 0 means there is nothing to mention.
SystemActivity activity(const QString &process, std::optional<double> cpu, int reports,
                        std::optional<QString> settings = std::nullopt)
{
    SystemActivity a;
    a.info.process = process;
    a.info.title = process + QStringLiteral(" title");
    a.info.what = QStringLiteral("Indexes files.");
    a.info.normal = QStringLiteral("Busy after updates.");
    a.info.settingsURL = settings;
    a.cpu = cpu;
    a.reports = reports;
    return a;
}

TEST(SystemWorkCard, FiguresLinksAndTheFirstFour)
{
    EXPECT_EQ(SystemWorkCard::make({}, {}), nullptr);
    struct Case {
        std::optional<double> cpu;
        int reports;
        std::optional<QString> figures;
    };
    // The percentage is cut, not rounded: 45.9 reads as 45%. With neither figure there is no text
    // at all, and with both they are joined by a dot, CPU first.
    const QList<Case> cases{
        {std::nullopt, 0, std::nullopt},
        {45.9, 0, QStringLiteral("45% CPU now")},
        {std::nullopt, 1, QStringLiteral("1 problem report this week")},
        {12.0, 5, QStringLiteral("12% CPU now \u00b7 5 problem reports this week")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SystemWorkCard::figures(activity(QStringLiteral("p"), c.cpu, c.reports)), c.figures);
    // A settings text that cannot serve as a link gives an empty result, so no button would lead
    // nowhere.
    EXPECT_FALSE(SystemWorkCard::settingsLink(activity(QStringLiteral("p"), {}, 0, QStringLiteral("not a url"))));
    EXPECT_TRUE(SystemWorkCard::settingsLink(activity(QStringLiteral("p"), {}, 0, QStringLiteral("settings://privacy"))));

    QList<SystemActivity> list;
    // Only svc0 has a settings link, so the button check below expects exactly one entry for four
    // visible rows. std::optional is spelled out because a plain QString and std::nullopt have no
    // common type for the conditional.
    for (int i = 0; i < 5; ++i)
        list.append(activity(QStringLiteral("svc%1").arg(i), 40, 0, i == 0 ? std::optional(QStringLiteral("settings://x")) : std::nullopt));
    std::unique_ptr<QWidget> card(SystemWorkCard::make(list, {}));
    EXPECT_TRUE(shows(card.get(), QStringLiteral("Linux activity")));
    EXPECT_TRUE(shows(card.get(), QStringLiteral("svc3")));
    EXPECT_FALSE(shows(card.get(), QStringLiteral("svc4")));
    EXPECT_EQ(ViewParts::buttonTitles(card.get()), QStringList{QStringLiteral("Open Settings")});
}

// Memory is separate from running, so a test can build an item that runs with no known memory
// figure.
BackgroundItem item(int i, bool orphaned, bool running, std::optional<uint64_t> memory = std::nullopt)
{
    BackgroundItem b;
    b.label = QStringLiteral("org.example.item%1").arg(i);
    b.entryPath = QStringLiteral("/home/u/.config/autostart/item%1.desktop").arg(i);
    b.scope = QStringLiteral("Autostart");
    b.orphaned = orphaned;
    b.running = running;
    b.memory = memory;
    return b;
}

TEST(BackgroundItemsCard, SummaryCountsAllAndOpenListsThirty)
{
    EXPECT_EQ(BackgroundItemsCard::make({}, false, {}), nullptr);
    // "App removed" takes precedence: the item is running and has a memory figure, and neither is
    // mentioned.
    EXPECT_EQ(BackgroundItemsCard::itemDetail(item(0, true, true, GiB)), QStringLiteral("Autostart \u00b7 app removed"));
    EXPECT_EQ(BackgroundItemsCard::itemSymbol(item(0, true, true)), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(BackgroundItemsCard::itemDetail(item(0, false, true)), QStringLiteral("Autostart \u00b7 running"));
    // The memory figure is appended only if there is one; the line above it covers a running item
    // without.
    EXPECT_EQ(BackgroundItemsCard::itemDetail(item(0, false, true, GiB)), QStringLiteral("Autostart \u00b7 running, 1 GiB private memory"));
    EXPECT_EQ(BackgroundItemsCard::itemDetail(item(0, false, false)), QStringLiteral("Autostart \u00b7 not running"));

    // Items 0 to 2 run and item 0 is also left over, so it counts under both headings: 31 items, 3
    // running, 1 removed. The list stops at 30, but the summary counts the 31st as well.
    QList<BackgroundItem> items;
    for (int i = 0; i < 31; ++i)
        items.append(item(i, i == 0, i < 3));
    EXPECT_EQ(BackgroundItemsCard::summary(items), QStringLiteral("31 items, 3 running, 1 from removed apps"));
    EXPECT_TRUE(BackgroundItemsCard::summaryWarns(items));
    // The part about removed apps vanishes at zero, while the running count is still written out
    // as 0.
    EXPECT_EQ(BackgroundItemsCard::summary({item(0, false, false)}), QStringLiteral("1 item, 0 running"));
    EXPECT_FALSE(BackgroundItemsCard::summaryWarns({item(0, false, true)}));

    bool reported = false;
    std::unique_ptr<BackgroundItemsCard> card(
        BackgroundItemsCard::make(items, false, {{}, {}, [&](bool open) { reported = open; }}));
    // isVisible() is true only when all ancestors are shown too, so the card needs this step
    // before its rows can be checked for being collapsed or open.
    layOut(card.get());
    QWidget *rows = card->list();
    ASSERT_NE(rows, nullptr);
    // The rows exist although the card is collapsed; opening it only makes them visible.
    EXPECT_EQ(card->rowCount(), 30);
    EXPECT_FALSE(rows->isVisible()); // collapsed
    auto *header = card->findChildren<QAbstractButton *>().constFirst();
    header->click();
    EXPECT_TRUE(card->expanded());
    EXPECT_TRUE(reported);
    EXPECT_TRUE(rows->isVisible());
    // The summary under the title takes the warning colour while an item is
    // left over, and draws in it inside the header's button.
    bool warned = false;
    // The summary label is found by its text. If no label matches, warned stays false, so a
    // missing summary fails just like a wrong colour. The palette is compared as well, because the
    // stored colour alone does not show what is drawn.
    for (auto *label : card->findChildren<KitLabel *>()) {
        if (label->text() != BackgroundItemsCard::summary(items))
            continue;
        warned = label->color() == Theme::warning()
                 && label->palette().color(label->foregroundRole()) == Theme::warning().resolve(card->palette());
    }
    EXPECT_TRUE(warned);
}

// Deleting is advised for the user's own leftovers only, never for a file in
// a system folder.
TEST(BackgroundItemsCard, FooterAdvisesDeletingOnlyTheUsersOwnFiles)
{
    // Takes an ordinary item that is not running and replaces its scope, since scope and being
    // left over are what this test varies.
    auto scoped = [](bool orphaned, const QString &scope) {
        BackgroundItem b = item(0, orphaned, false);
        b.scope = scope;
        return b;
    };
    const QString own = BackgroundItems::yourLogin, every = BackgroundItems::everyUser,
                  system = BackgroundItems::systemWide;
    const QString base = QStringLiteral("Turn items off in your desktop's startup settings.");
    const QString deleteOwn = QStringLiteral(" Delete your own leftovers from the folder Show opens.");
    // Starts with a space, like the sentence before it, so the footer can be put together by
    // appending parts to the base text.
    const QString ask = QStringLiteral(
        " Leftovers in system folders go with the package that installed them, or ask your administrator.");
    // Each sentence appears once, if some leftover calls for it. System-wide and every-user
    // leftovers both lead to the administrator sentence. In the last case the every-user item
    // comes first, yet the advice on own files still precedes it.
    const std::pair<QList<BackgroundItem>, QString> cases[] = {
        {{scoped(false, own), scoped(false, system)}, base},
        {{scoped(true, own)}, base + deleteOwn},
        {{scoped(true, system)}, base + ask},
        {{scoped(true, every), scoped(true, own)}, base + deleteOwn + ask},
    };
    for (const auto &[items, text] : cases)
        EXPECT_EQ(BackgroundItemsCard::footer(items), text);
}

TEST(BudgetsSection, RowsMenusAndTheDeliveryHint)
{
    QMap<QString, uint64_t> footprints;
    // The threshold includes its own value: an app exactly at it is heavy enough to be listed, and
    // one byte less is not.
    footprints.insert(QStringLiteral("Exact"), BudgetsSection::heavy);
    footprints.insert(QStringLiteral("Below"), BudgetsSection::heavy - 1);
    // Twelve apps at 1 GiB plus 0 to 11 MiB, so no two are equal. The number is padded to two
    // digits, which makes the heaviest one "Heavy11".
    for (int i = 0; i < 12; ++i)
        footprints.insert(QStringLiteral("Heavy%1").arg(i, 2, 10, QLatin1Char('0')), GiB + i * MiB);
    // This app has a budget but no footprint, so its row shows 0 bytes used and the section marks
    // it as not running.
    MemoryBudget gone{QStringLiteral("Gone"), 4 * GiB};
    // 3 GiB is not among the menu's presets, and the app itself lies one byte below the threshold:
    // it gets a row only because it has a budget.
    MemoryBudget odd{QStringLiteral("Below"), 3 * GiB};
    const auto rows = BudgetsSection::rows(footprints, {gone, odd});
    // Eight running apps come first, heaviest on top, followed by the budgeted apps not among
    // them, in the order of their budgets. Budgets therefore stay reachable however many heavy
    // apps are running.
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows[0].app, QStringLiteral("Heavy11"));
    EXPECT_EQ(rows[8], (BudgetsSection::Row{QStringLiteral("Gone"), 0}));
    EXPECT_EQ(rows[9], (BudgetsSection::Row{QStringLiteral("Below"), BudgetsSection::heavy - 1}));
    EXPECT_EQ(BudgetsSection::rows({{QStringLiteral("Exact"), BudgetsSection::heavy}}, {}).size(), 1);

    // Choosing: removal is always assigned, a preset is then appended.
    EXPECT_EQ(BudgetsSection::choose(QStringLiteral("New"), 0, {gone}), (QList<QList<MemoryBudget>>{{gone}}));
    // The result is a series of budget lists to assign in turn: first the one without Gone's old 4
    // GiB entry, then the one with the new 8 GiB entry at its end. A choice of 0 stops after the
    // first step.
    const auto replaced = BudgetsSection::choose(QStringLiteral("Gone"), 8 * GiB, {gone, odd});
    ASSERT_EQ(replaced.size(), 2);
    EXPECT_EQ(replaced[0], QList<MemoryBudget>{odd});
    EXPECT_EQ(replaced[1], (QList<MemoryBudget>{odd, MemoryBudget{QStringLiteral("Gone"), 8 * GiB}}));

    std::unique_ptr<QWidget> section(BudgetsSection::make(footprints, {gone, odd}, {}, {}));
    QComboBox *gonesMenu = nullptr, *oddMenu = nullptr;
    // The menus are picked by accessible name, so the test does not depend on the order of the
    // rows.
    for (QComboBox *menu : section->findChildren<QComboBox *>()) {
        if (menu->accessibleName() == QStringLiteral("Budget for Gone"))
            gonesMenu = menu;
        if (menu->accessibleName() == QStringLiteral("Budget for Below"))
            oddMenu = menu;
    }
    ASSERT_TRUE(gonesMenu && oddMenu);
    EXPECT_EQ(gonesMenu->currentText(), QStringLiteral("Warn above 4 GiB"));
    // An index of -1 means no entry is selected. Selecting the nearest preset instead would
    // misstate the budget that is really set.
    EXPECT_EQ(oddMenu->currentIndex(), -1); // not a preset
    EXPECT_TRUE(shows(section.get(), QStringLiteral("not running")));

    using D = BudgetsSection::Delivery;
    using H = BudgetsSection::Hint;
    using B = BudgetsSection::HintButton;
    struct Case {
        D delivery;
        H hint;
        B button;
    };
    // Either of the first two flags being off means warnings are off, whatever the rest say. After
    // that the last flag alone decides whether a hint is needed, and the fourth and then the third
    // pick the button. hintButton() ignores the hint: it answers startWatch even where the hint is
    // none, so the hint has to be asked first.
    const QList<Case> cases{
        {{false, true, true, true, true}, H::warningsOff, B::turnOnWarnings},
        {{true, false, false, false, false}, H::warningsOff, B::turnOnWarnings},
        {{true, true, true, true, true}, H::none, B::startWatch},
        {{true, true, true, true, false}, H::watcherMissing, B::startWatch},
        {{true, true, true, false, false}, H::watcherMissing, B::turnOnWatch},
        {{true, true, false, false, false}, H::watcherMissing, B::none},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BudgetsSection::hint({gone}, c.delivery), c.hint);
        EXPECT_EQ(BudgetsSection::hintButton(c.delivery), c.button);
    }
    // Without budgets there is nothing to deliver, so no hint appears even with warnings off. The
    // flags not given here keep their defaults.
    EXPECT_EQ(BudgetsSection::hint({}, {false, false}), H::none);

    // With no footprints and no budgets the section is still built, unlike the cards that return
    // null, and explains itself in one line without buttons.
    std::unique_ptr<QWidget> empty(BudgetsSection::make({}, {}, {}, {}));
    EXPECT_TRUE(shows(empty.get(), QStringLiteral("No app is using much memory right now.")));
    EXPECT_TRUE(ViewParts::buttonTitles(empty.get()).isEmpty());
}

// The hold ends ten minutes from now, so it is still running when the card is built.
HeldItem held(int i)
{
    HeldItem h;
    h.id = QStringLiteral("held%1").arg(i);
    h.label = QStringLiteral("cargo build %1").arg(i);
    h.bytes = GiB;
    h.until = QDateTime::currentDateTimeUtc().addSecs(600);
    return h;
}

// Even indexes are agents and odd ones tools, so a list of several covers both kinds.
HoldCandidate candidate(int i, bool working = false)
{
    HoldCandidate c;
    c.id = QStringLiteral("cand%1").arg(i);
    c.kind = i % 2 ? HoldCandidate::Kind::tool : HoldCandidate::Kind::agent;
    c.label = QStringLiteral("agent %1").arg(i);
    c.bytes = GiB;
    c.workingNow = working;
    return c;
}

// Two things can bring the card up: a forecast at risk with candidates to offer, or something
// already held. The cases take these one at a time, then together.
TEST(HoldCard, OffersOnlyWhileAtRiskAndListsWhatIsHeld)
{
    MemoryForecast watch;
    watch.risk = MemoryRisk::watch;
    // Left at its default risk, which must not count as being at risk.
    MemoryForecast calm;
    const QList<HoldCandidate> five{candidate(0, true), candidate(1), candidate(2), candidate(3), candidate(4)};
    // Five candidates alone are not enough: both a missing forecast and a calm one give no card
    // while nothing is held.
    EXPECT_EQ(HoldCard::make({}, five, std::nullopt, {}, {}), nullptr);
    EXPECT_EQ(HoldCard::make({}, five, calm, {}, {}), nullptr);
    // Offers are limited to three, and the card below must show exactly that many "Hold 20 min"
    // buttons.
    EXPECT_EQ(HoldCard::offered(five, watch).size(), 3);

    const QString note = QStringLiteral("A held agent may need its last request repeated if a server timed out while it was frozen.");
    std::unique_ptr<QWidget> offers(HoldCard::make({}, five, watch, {}, {}));
    EXPECT_TRUE(shows(offers.get(), QStringLiteral("Hold an agent or build")));
    EXPECT_TRUE(shows(offers.get(), QStringLiteral("working now")));
    EXPECT_TRUE(shows(offers.get(), note));
    EXPECT_EQ(ViewParts::buttonTitles(offers.get()).count(QStringLiteral("Hold 20 min")), 3);
    EXPECT_FALSE(ViewParts::buttonTitles(offers.get()).contains(QStringLiteral("Resume all")));

    // The held item keeps the card up at calm so it can still be resumed. The offers disappear,
    // and the note with them, since it belongs to the decision to hold. One item gets no "Resume
    // all".
    std::unique_ptr<QWidget> one(HoldCard::make({held(0)}, five, calm, {}, {}));
    EXPECT_TRUE(shows(one.get(), QStringLiteral("On hold")));
    EXPECT_FALSE(shows(one.get(), note));
    EXPECT_EQ(ViewParts::buttonTitles(one.get()), QStringList{QStringLiteral("Resume")});

    // From two held items on, "Resume all" appears and comes before every other button.
    std::unique_ptr<QWidget> both(HoldCard::make({held(0), held(1)}, five, watch, {}, {}));
    EXPECT_EQ(ViewParts::buttonTitles(both.get()).first(), QStringLiteral("Resume all"));
    EXPECT_TRUE(shows(both.get(), note));

    // The current time is passed in, so both sides use the same instant and the result does not
    // depend on how long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(HoldCard::resumes(now.addSecs(1200), now), QStringLiteral("resumes in 20 minutes"));
    // Minutes are rounded up: 61 seconds read as 2 minutes, so the text never promises an earlier
    // end than the real one. One second is given in seconds.
    EXPECT_EQ(HoldCard::resumes(now.addSecs(61), now), QStringLiteral("resumes in 2 minutes"));
    EXPECT_EQ(HoldCard::resumes(now.addSecs(1), now), QStringLiteral("resumes in 1 second"));
    EXPECT_EQ(HoldCard::holdHelp(candidate(7)), QStringLiteral("Freezes agent 7 and everything it started. Resume any time."));
}


// The cards a reading updates in place keep each row while its key stays:
// the figures change in the same widget, a row whose key went is gone.
TEST(LiveCards, RowsAreKeptPerKeyWhileTheirFiguresChange)
{
    MemoryForecast watch;
    watch.risk = MemoryRisk::watch;
    // One table row per card type. show(0) builds the card and show(1) updates it; row() looks a
    // row up by key. kept stays in both readings, gone is only in the first, and figure is what
    // the kept row reads after the second.
    struct Case {
        const char *name;
        std::function<QWidget *(int reading)> show; // makes or updates the card for a reading
        std::function<QWidget *(const QString &key)> row;
        QString kept, gone, figure;
    };
    // Declared before the table because its lambdas hold references to these pointers, and kept
    // outside them so that a card survives from one reading to the next.
    std::unique_ptr<HoldCard::View> hold;
    std::unique_ptr<EditorWindowsCard::View> editor;
    std::unique_ptr<SystemWorkCard::View> work;
    const QList<Case> cases{
        {"hold",
         [&](int reading) -> QWidget * {
             QList<HeldItem> items{held(0), held(1)};
             // Reading 0 gives 1 GiB and reading 1 gives 1.5 GiB, the expected figure. This must
             // come before the removal below, which moves the item from index 1 to 0.
             items[1].bytes = GiB + reading * 512 * MiB;
             if (reading > 0)
                 items.removeFirst();
             // The first reading creates the card and later ones go through setState(). Calling
             // make() again would yield new rows and defeat the test.
             if (!hold)
                 hold.reset(HoldCard::make(items, {candidate(0)}, watch, {}, {}));
             else
                 hold->setState(items, {candidate(0)}, watch);
             return hold.get();
         },
         [&](const QString &key) { return hold->heldRow(key); }, QStringLiteral("held1"), QStringLiteral("held0"),
         QStringLiteral("1.5 GiB")},
        {"editor windows",
         [&](int reading) -> QWidget * {
             // The kept window has a session but no finding, so its row must survive the update
             // without a fix to offer.
             QList<EditorWindow> windows{window(0, 0, true), window(1, 1, false)};
             windows[1].bytes = GiB + reading * 512 * MiB;
             if (reading > 0)
                 windows.removeFirst();
             if (!editor)
                 editor.reset(EditorWindowsCard::make(windows, false, 56, {}));
             else
                 editor->setState(windows, false);
             return editor.get();
         },
         [&](const QString &key) { return editor->row(key); }, QStringLiteral("code:1"), QStringLiteral("code:0"),
         QStringLiteral("1.5 GiB")},
        {"system work",
         [&](int reading) -> QWidget * {
             QList<SystemActivity> list{activity(QStringLiteral("a"), 10, 0), activity(QStringLiteral("b"), 20, 0)};
             // 20 at the first reading and 20 + 25 = 45 at the second, the value from which the
             // expected text is built below.
             list[1].cpu = 20 + reading * 25;
             if (reading > 0)
                 list.removeFirst();
             if (!work)
                 work.reset(SystemWorkCard::make(list, {}));
             else
                 work->setState(list);
             return work.get();
         },
         [&](const QString &key) { return work->row(key); }, QStringLiteral("b"), QStringLiteral("a"),
         *SystemWorkCard::figures(activity(QStringLiteral("b"), 45, 0))},
    };
    for (const Case &c : cases) {
        // Adds the card's name to any failure in this round; the checks are shared by all three
        // cards and would otherwise look alike.
        SCOPED_TRACE(c.name);
        QWidget *card = c.show(0);
        ASSERT_NE(card, nullptr);
        // A QPointer turns null when its widget is destroyed. If the update replaced the row, the
        // comparison below fails, even if the new row were placed at the old address.
        QPointer<QWidget> kept = c.row(c.kept);
        ASSERT_NE(kept, nullptr);
        // The later figure must be absent at first; otherwise finding it after the update would
        // prove nothing.
        EXPECT_FALSE(shows(kept, c.figure));
        c.show(1);
        EXPECT_EQ(c.row(c.kept), kept.data());
        EXPECT_TRUE(shows(kept, c.figure));
        // Looking up a key that has gone gives null, so the row was really dropped and not just
        // hidden.
        EXPECT_EQ(c.row(c.gone), nullptr);
    }
}

} // namespace
} // namespace korvane::test
