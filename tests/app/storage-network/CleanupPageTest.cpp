// The Storage page over a real scan of a temporary home: its cards through
// a whole cleanup (with screenshots, light and dark), paging, filtering and
// the selection limit.

#include "CleanupTestHome.h"

#include "kit/EmptyState.h"
#include "kit/KitLabel.h"
#include "kit/Note.h"
#include "kit/SearchField.h"
#include "kit/Theme.h"
#include "app/storage-network/CleanupConfirmation.h"
#include "app/storage-network/CleanupRow.h"
#include "app/storage-network/StoragePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace korvane::test {
namespace {

// Drives the disk cleanup page with real folders in a temporary home and checks what the user can
// see and click. Simulated disk readings feed the model, a scan fills its list of candidates, and
// the page is rebuilt from the model before its rows, buttons and labels are looked up by name or
// text. Clicks change the model's selection, pending review and receipts, and the checks read both
// the model and the rebuilt page. A rebuild replaces widgets, so they have to be looked up again
// after it. The closing test calls the filter and wording rules directly, without a page.
constexpr int pageWidth = 940;

// Screenshots go to KORVANE_SHOTS_DIR when it is set, otherwise to a folder under the system's
// temporary path. The folder is created on demand, so callers can save into it at once.
QString shotsDir()
{
    const QString dir = qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR") ? qEnvironmentVariable("KORVANE_SHOTS_DIR")
                                                                        : QDir::tempPath() + QStringLiteral("/korvane-shots/storage");
    QDir().mkpath(dir);
    return dir;
}

class CleanupPageTest : public CleanupHome {
protected:
    void TearDown() override
    {
        // The palette belongs to the application, which outlives a single test. Putting light back
        // here keeps a test that ended in dark from colouring the next one.
        qApp->setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
        CleanupHome::TearDown();
    }

    // Readings of a 500 GB disk with 62 GB free, drifting a little. They list
    // the test's own process at least: a reading that lists none means the
    // process table failed, and nothing may be moved on that.
    void diskReadings(QList<int32_t> pids = {int32_t(QCoreApplication::applicationPid())})
    {
        // The list of pids is captured by value because the lambda runs for later readings, after
        // this function has returned.
        readings.set([pids](const QDateTime &now) {
            Sample sample = plainSample(now);
            sample.totalDisk = 500'000'000'000;
            // The remainder runs from 0 to 96, so free space stays between 62 GB and 65.84 GB. Two
            // readings 150 seconds apart differ by 53 steps up (2.12 GB) or 44 steps down (1.76
            // GB), which gives the chart a line that moves.
            sample.freeDisk = 62'000'000'000 + uint64_t(now.toSecsSinceEpoch() % 97) * 40'000'000;
            Collection collection{sample, {}, {}, {}};
            // A process without a live record is left out, so a worker that has already ended does
            // not appear as using its folder.
            for (int32_t pid : pids)
                if (std::optional<ProcessRecord> record = liveRecord(pid))
                    collection.processes.append(*record);
            return collection;
        });
    }

    // The rows of the page as built last (a replaced build waits hidden for deletion).
    static QList<CleanupRow *> rows(DiskCleanupView &page)
    {
        QList<CleanupRow *> shown;
        for (CleanupRow *row : page.findChildren<CleanupRow *>())
            if (row->isVisibleTo(&page))
                shown.append(row);
        return shown;
    }
    // Brings the page up to date with the model now instead of waiting for its own refresh.
    // Deferred deletes are sent explicitly because they otherwise wait for the event loop to
    // regain control. Afterwards, pointers to rows or buttons of a replaced build are dangling, so
    // fetch them again with rows() or named().
    static void settlePage(DiskCleanupView &page)
    {
        settle();
        page.refreshNow();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Finds a widget by object name among those not hidden within the page, so a leftover of an
    // earlier build is not returned. The result is null when there is none, which the tests also
    // use to prove that a button or card is absent.
    template <typename W = QPushButton>
    static W *named(DiskCleanupView &page, const QString &name)
    {
        for (W *w : page.findChildren<W *>(name))
            if (w->isVisibleTo(&page))
                return w;
        return nullptr;
    }
    // The whole text of one label has to match; a label that merely contains the words does not
    // count.
    static bool shows(DiskCleanupView &page, const QString &text)
    {
        for (const KitLabel *label : page.findChildren<KitLabel *>())
            if (label->text() == text && label->isVisibleTo(&page))
                return true;
        return false;
    }
    // Saves one picture per colour scheme and returns to light at the end. The page keeps the size
    // of the last shot, so a caller that passed another width has to resize it back.
    void shoot(DiskCleanupView &page, const QString &name, int width = pageWidth)
    {
        for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            qApp->setPalette(Theme::palette(scheme, Accent::lagoon));
            settlePage(page);
            page.resize(width, 900);
            // The new width has to be laid out before the height is asked for, since wrapped text
            // makes the height depend on the width.
            settlePage(page);
            // The page is as tall as its content: the window scrolls it.
            const int height = page.hasHeightForWidth() ? page.heightForWidth(width) : page.sizeHint().height();
            page.resize(width, height + 4);
            settlePage(page);
            const QString file = shotsDir() + QLatin1Char('/') + name
                + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(page.grab().save(file)) << file.toStdString();
        }
        qApp->setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
        settlePage(page);
    }
};

TEST_F(CleanupPageTest, AWholeCleanupAsThePageShowsIt)
{
    // A real process whose working folder is the environment makes that folder busy. Its pid also
    // has to be in the readings below, because activity is judged from the processes they list.
    QProcess *worker = startIn(path(QStringLiteral("lab/.venv")));
    diskReadings({int32_t(worker->processId())});
    auto model = startAtHome();
    // Half an hour of readings for the chart.
    for (int i = 0; i < 12; ++i) {
        // Twelve steps of 150 seconds make 1800 seconds, the half hour.
        clock.advance(150);
        tick(*model);
    }
    DiskCleanupView page(*model);
    page.resize(pageWidth, 900);
    page.show();
    settlePage(page);
    EXPECT_TRUE(shows(page, QStringLiteral("Disk space")));
    EXPECT_NE(page.findChild<QWidget *>(QStringLiteral("diskCapacity")), nullptr);
    EXPECT_EQ(named<KitLabel>(page, QStringLiteral("folderCount")), nullptr) << "no results card before a scan";
    shoot(page, QStringLiteral("01-no-scan"));

    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    settlePage(page);
    // The download cache lies inside the home and is also named as a root of its own, yet it is
    // listed once: two node_modules folders, one environment and one cache.
    ASSERT_EQ(rows(page).size(), 4);
    EXPECT_EQ(named<KitLabel>(page, QStringLiteral("folderCount"))->text(), QStringLiteral("4 folders"));
    // The busy environment says why and can't be checked.
    CleanupRow *busy = nullptr;
    for (CleanupRow *row : rows(page))
        if (row->checkBox()->accessibleName() == QStringLiteral("lab / .venv"))
            busy = row;
    ASSERT_NE(busy, nullptr);
    EXPECT_FALSE(busy->checkBox()->isEnabled());
    EXPECT_TRUE(shows(page, CleanupFlow::busyReason));

    named(page, QStringLiteral("selectOld"))->click();
    settlePage(page);
    // Two of the four qualify: the old project's dependencies and the download cache. The busy
    // environment and yesterday's project stay unselected.
    EXPECT_EQ(model->cleanup().selection().size(), 2);
    EXPECT_EQ(named(page, QStringLiteral("review"))->text(), QStringLiteral("Review 2 selected"));
    // Only the start is compared, because the size after the dot depends on what the scan
    // measured.
    EXPECT_TRUE(named<KitLabel>(page, QStringLiteral("selectionSummary"))->text().startsWith(
        QStringLiteral("2 folders selected \u00b7 ")));
    shoot(page, QStringLiteral("02-before-cleanup"));
    // The narrowest the page gets beside the sidebar at the window's minimum size.
    shoot(page, QStringLiteral("02-before-cleanup-narrow"), 740);
    page.resize(pageWidth, 900);

    // The question is the window host's sheet; here it is made the way the host makes it.
    named(page, QStringLiteral("review"))->click();
    settlePage(page);
    ASSERT_TRUE(model->cleanup().pendingCleanup());
    // The callback stands in for the host's closing of the sheet: it clears the pending review,
    // which is checked after the click below.
    CleanupConfirmation sheet(*model, *model->cleanup().pendingCleanup(),
                              [&] { model->cleanup().setPendingCleanup(std::nullopt); });
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Move 2 folders to Trash?"));
    sheet.show();
    settle();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        qApp->setPalette(Theme::palette(scheme, Accent::lagoon));
        settle();
        EXPECT_TRUE(sheet.grab().save(shotsDir() + (scheme == ColorScheme::dark ? QStringLiteral("/03-review-dark.png")
                                                                                : QStringLiteral("/03-review-light.png"))));
    }
    qApp->setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));

    sheet.moveButton()->click();
    settle();
    EXPECT_FALSE(model->cleanup().pendingCleanup());
    // The move goes on after the click has returned, so the receipts, rows and Trash are looked at
    // only once it has ended.
    ASSERT_TRUE(spinUntil([&] { return !model->cleanup().moving(); }, 120000));
    settlePage(page);
    EXPECT_TRUE(shows(page, QStringLiteral("2 folders moved to Trash. Korvane never empties Trash.")));
    EXPECT_NE(named(page, QStringLiteral("showInTrash")), nullptr);
    EXPECT_EQ(rows(page).size(), 2);
    // Counts the folders on disk, independently of what the page says. Without NoDotAndDotDot the
    // entries "." and ".." would be counted too.
    EXPECT_EQ(QDir(trashFiles()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
    named(page, QStringLiteral("showInTrash"))->click();
    // One click reveals every moved folder, in the order of the receipts.
    ASSERT_EQ(revealed.size(), 2);
    EXPECT_EQ(revealed[0], *model->cleanup().receipts()[0].trashURL);
    shoot(page, QStringLiteral("04-after-cleanup"));
}

TEST_F(CleanupPageTest, PagingFilteringAndTheTwentyFolderLimit)
{
    for (int i = 0; i < 45; ++i) {
        // The number is padded to two digits, giving proj-00 to proj-44. The filter test below
        // relies on it: "PROJ-1" then matches only proj-10 to proj-19, while an unpadded proj-1
        // would make it eleven.
        const QString project = path(QStringLiteral("work/proj-%1").arg(i, 2, 10, QLatin1Char('0')));
        QDir().mkpath(project + QStringLiteral("/node_modules"));
        // Opening for writing is enough to create the empty file; the temporary QFile closes it at
        // the end of the statement.
        QFile(project + QStringLiteral("/package.json")).open(QIODevice::WriteOnly);
        QFile(project + QStringLiteral("/yarn.lock")).open(QIODevice::WriteOnly);
        QFile file(project + QStringLiteral("/node_modules/a.js"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000 + i * 10, 'x'));
    }
    diskReadings();
    auto model = startAtHome();
    DiskCleanupView page(*model);
    page.resize(pageWidth, 900);
    page.show();
    scan(*model, {path(QStringLiteral("work"))});
    settlePage(page);
    ASSERT_EQ(model->cleanup().scan()->candidates.size(), 45u);
    // Rows come in steps of 20: 20, then 40, then the remaining 5, after which the button is gone.
    EXPECT_EQ(rows(page).size(), 20);
    named(page, QStringLiteral("showMore"))->click();
    settlePage(page);
    EXPECT_EQ(rows(page).size(), 40);
    named(page, QStringLiteral("showMore"))->click();
    settlePage(page);
    EXPECT_EQ(rows(page).size(), 45);
    EXPECT_EQ(named(page, QStringLiteral("showMore")), nullptr);

    // A filter narrows the rows, never the count.
    page.setFilter(QStringLiteral("PROJ-1"));
    settlePage(page);
    EXPECT_EQ(rows(page).size(), 10);
    EXPECT_EQ(named<KitLabel>(page, QStringLiteral("folderCount"))->text(), QStringLiteral("45 folders"));
    // The filter also looks at the kind of folder, not just the project. All 45 are dependencies,
    // so this word keeps every row and "env" keeps none.
    page.setFilter(QStringLiteral("dependencies"));
    settlePage(page);
    EXPECT_EQ(rows(page).size(), 45);
    page.setFilter(QStringLiteral("env"));
    settlePage(page);
    EXPECT_EQ(rows(page).size(), 0);
    // The last filter left no rows, and the next part needs rows to click.
    page.setFilter({});
    settlePage(page);

    // With 20 selected a 21st is refused with a notice.
    QSet<QString> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.insert(model->cleanup().scan()->candidates[size_t(i)].url);
    model->cleanup().setSelection(twenty);
    settlePage(page);
    CleanupRow *extra = nullptr;
    // Without a break the loop ends on the last unchecked row; any unchecked one would serve as
    // the 21st.
    for (CleanupRow *row : rows(page))
        if (!row->checkBox()->isChecked())
            extra = row;
    ASSERT_NE(extra, nullptr);
    extra->checkBox()->click();
    settlePage(page);
    EXPECT_EQ(model->cleanup().selection().size(), 20);
    EXPECT_EQ(model->toasts().toast(), std::optional<QString>(QStringLiteral("Review up to 20 folders at a time.")));
}

TEST_F(CleanupPageTest, AScanThatFoundNothing)
{
    diskReadings();
    auto model = startAtHome();
    DiskCleanupView page(*model);
    page.resize(pageWidth, 900);
    page.show();
    QDir().mkpath(path(QStringLiteral("empty")));
    scan(*model, {path(QStringLiteral("empty"))});
    settlePage(page);
    // An empty result still gets its card with a zero count, unlike the page before a scan, which
    // has no card.
    EXPECT_EQ(named<KitLabel>(page, QStringLiteral("folderCount"))->text(), QStringLiteral("0 folders"));
    EXPECT_FALSE(named(page, QStringLiteral("review"))->isEnabled());
    EXPECT_EQ(named(page, QStringLiteral("review"))->text(), QStringLiteral("Review 0 selected"));
    EXPECT_TRUE(shows(page, QStringLiteral("No folders found")) || page.findChild<EmptyState *>());
    EXPECT_EQ(named(page, QStringLiteral("showMore")), nullptr);
    EXPECT_EQ(named(page, QStringLiteral("explain")), nullptr);

    // "Select old folders" with nothing to select says so.
    named(page, QStringLiteral("selectOld"))->click();
    settlePage(page);
    EXPECT_TRUE(shows(page, CleanupFlow::noOldFolders));
    shoot(page, QStringLiteral("05-no-old-folders"), 980);
}

TEST(CleanupPageRules, FilterAndSummary)
{
    // The first candidate can match "build" only through its kind, as its path lacks the word. The
    // second matches through "Site-Builder", which also shows that case is ignored.
    CleanupCandidate build;
    build.kind = CleanupKind::buildCache;
    build.project = QStringLiteral("/h/site");
    CleanupCandidate builder;
    builder.kind = CleanupKind::dependencies;
    builder.project = QStringLiteral("/h/Site-Builder");
    builder.bytes = 2'100'000'000;
    CleanupCandidate other;
    other.kind = CleanupKind::environment;
    other.project = QStringLiteral("/h/lab");
    for (const CleanupCandidate *c : {&build, &builder})
        EXPECT_TRUE(DiskCleanupView::passes(*c, QStringLiteral("build")));
    EXPECT_FALSE(DiskCleanupView::passes(other, QStringLiteral("build")));
    EXPECT_TRUE(DiskCleanupView::passes(other, QStringLiteral("env")));
    EXPECT_TRUE(DiskCleanupView::passes(other, QString()));
    // Sizes are in decimal units: 2,100,000,000 bytes read as 2.1 GB.
    EXPECT_EQ(DiskCleanupView::selectionSummary({builder}), QStringLiteral("1 folder selected \u00b7 2.1 GB estimated"));
    EXPECT_TRUE(CleanupRow::checkable(false, true, true));
    EXPECT_FALSE(CleanupRow::checkable(false, false, true));
    EXPECT_FALSE(CleanupRow::checkable(true, true, false));
    // A folder that was not measured completely has only a lower bound, so the same bytes now read
    // "At least".
    builder.complete = false;
    EXPECT_EQ(CleanupRow::sizeText(builder), QStringLiteral("At least 2.1 GB"));
    EXPECT_EQ(CleanupConfirmation::title(3), QStringLiteral("Move 3 folders to Trash?"));
    EXPECT_EQ(CleanupConfirmation::title(1), QStringLiteral("Move 1 folder to Trash?"));
}

} // namespace
} // namespace korvane::test
