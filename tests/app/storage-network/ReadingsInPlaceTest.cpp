// The Storage, Apps & projects and Network pages while readings arrive: what
// the user is doing (the scroll position, the keyboard, text being typed, an
// unfolded row) stays, and the rows are the same widgets with new figures.

#include "CleanupTestHome.h"

#include "app/model/NetworkActivityModel.h"
#include "support/HeldSockets.h"
#include "app/shared/BusyProcessList.h"
#include "app/shared/BusyProcessList.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellServices.h"
#include "app/storage-network/CleanupConfirmation.h"
#include "app/storage-network/CleanupRow.h"
#include "app/storage-network/NetworkActivityView.h"
#include "app/storage-network/PortsView.h"
#include "app/storage-network/SocketRow.h"
#include "app/storage-network/StoragePage.h"
#include "app/storage-network/WorkloadList.h"
#include "app/storage-network/WorkloadsView.h"
#include "concurrency/OffMainThread.h"
#include "kit/DisclosureChevron.h"
#include "kit/KitLabel.h"
#include "kit/Metric.h"
#include "kit/SearchField.h"
#include "kit/StatusBadge.h"
#include "kit/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvane::test {
namespace {

void type(QWidget *target, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &release);
    }
}

void press(QWidget *target, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

// A project's process as a reading lists it; `tick` moves its figures.
ProcessRecord member(int32_t pid, const QString &name, const QString &cwd, int tick)
{
    ProcessRecord record;
    record.pid = pid;
    record.ppid = 1;
    record.uid = 4321;
    record.startSec = 1'700'000'000 + uint64_t(pid);
    record.name = name;
    record.path = QStringLiteral("/usr/bin/") + name;
    record.cwd = cwd;
    record.footprint = uint64_t(200 + 10 * tick) * 1'000'000;
    record.cpu = 3.0 + tick;
    return record;
}

class ReadingsInPlace : public CleanupHome {
protected:
    // Readings whose figures all move from one to the next: free disk space,
    // and the memory and processor use of two projects' processes.
    void movingReadings()
    {
        const QString shop = path(QStringLiteral("shop"));
        const QString lab = path(QStringLiteral("lab"));
        readings.set([shop, lab, tick = 0](const QDateTime &now) mutable {
            ++tick;
            Sample sample = plainSample(now);
            sample.totalDisk = 500'000'000'000;
            sample.freeDisk = 62'000'000'000 + uint64_t(tick) * 300'000'000;
            const ProcessRecord server = member(91001, QStringLiteral("node"), shop, tick);
            const ProcessRecord watcher = member(91002, QStringLiteral("esbuild"), shop, tick);
            const ProcessRecord notebook = member(91003, QStringLiteral("python3"), lab, tick);
            const Workload shopLoad{QStringLiteral("project:") + shop, QStringLiteral("shop"), QStringLiteral("Project"),
                                    QStringLiteral("folder"), shop, {server, watcher}};
            const Workload labLoad{QStringLiteral("project:") + lab, QStringLiteral("lab"), QStringLiteral("Project"),
                                   QStringLiteral("folder"), lab, {notebook}};
            return Collection{sample, {server, watcher, notebook}, {shopLoad, labLoad}, {}};
        });
    }

    // Puts `view` alone in `window` at the given size, shown and active.
    template <typename View>
    static View *shown(QWidget &window, View *view, int width, int height)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        window.resize(width, height);
        window.show();
        QApplication::setActiveWindow(&window);
        return view;
    }

    void readings3(AppModel &model)
    {
        for (int i = 0; i < 3; ++i) {
            clock.advance(5);
            tick(model);
            settle();
        }
    }
};

// The window at its smallest with the Storage page scrolled to its end: three
// readings later the view has not moved, the same rows (one unfolded) show
// the new figures, and text typed in the filter stays with the keyboard.
TEST_F(ReadingsInPlace, StorageStaysWhereTheUserIs)
{
    movingReadings();
    auto model = startAtHome();
    ShellServices services;
    services.defaults = defaults.get();
    QWidget window;
    window.resize(980, 700);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *root = new RootView(*model, services, *defaults);
    layout->addWidget(root);
    window.show();
    QApplication::setActiveWindow(&window);
    model->selection().setPage(Page::disk);
    settle();
    auto *page = root->findChild<DiskCleanupView *>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->findChild<QScrollArea *>(), nullptr) << "the page scrolls with the window, not in a box of its own";

    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    settle();
    CleanupRow *shop = page->row(path(QStringLiteral("shop/node_modules")));
    ASSERT_NE(shop, nullptr);
    QPointer<CleanupRow> shopRow(shop);
    QPointer<CleanupRow> labRow(page->row(path(QStringLiteral("lab/.venv"))));
    ASSERT_FALSE(labRow.isNull());
    shop->chevron()->click();
    settle();
    const QString before = shop->findChildren<KitLabel *>().constLast()->text();
    Metric *free = nullptr;
    for (Metric *metric : page->findChildren<Metric *>())
        if (metric->accessibleName().startsWith(QStringLiteral("Free")))
            free = metric;
    ASSERT_NE(free, nullptr);
    const QString freeBefore = free->accessibleName();

    // The folder grew: the next scan measures it anew.
    QFile more(path(QStringLiteral("shop/node_modules/left-pad/more.js")));
    ASSERT_TRUE(more.open(QIODevice::WriteOnly));
    more.write(QByteArray(3'000'000, 'm'));
    more.close();

    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    settle();
    QScrollBar *bar = root->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page is taller than the window";
    bar->setValue(bar->maximum());
    // What the user sees at the bottom stays where it is on the screen,
    // whatever grows above it (the window holds it in place).
    QWidget *viewport = root->scrollArea()->viewport();
    QWidget *content = root->scrollArea()->widget();
    QPointer<QWidget> inView;
    for (int y = viewport->height() / 2; !inView && y > 0; y -= 10)
        inView = content->childAt(content->mapFrom(viewport, QPoint(viewport->width() / 2, y)));
    ASSERT_FALSE(inView.isNull());
    const int seenAt = inView->mapTo(viewport, QPoint(0, 0)).y();
    readings3(*model);

    ASSERT_FALSE(inView.isNull());
    EXPECT_EQ(inView->mapTo(viewport, QPoint(0, 0)).y(), seenAt);
    EXPECT_EQ(page->row(path(QStringLiteral("shop/node_modules"))), shopRow.data());
    EXPECT_EQ(page->row(path(QStringLiteral("lab/.venv"))), labRow.data());
    ASSERT_FALSE(shopRow.isNull());
    EXPECT_TRUE(shopRow->chevron()->expanded()) << "an unfolded row stays unfolded";
    EXPECT_NE(shopRow->findChildren<KitLabel *>().constLast()->text(), before) << "the kept row shows the new size";
    EXPECT_NE(free->accessibleName(), freeBefore) << "the same figure shows the new reading";

    // Typing in the filter: the field keeps the keyboard and the text through readings.
    auto *filter = page->findChild<QLineEdit *>(QStringLiteral("cleanupFilter"));
    ASSERT_NE(filter, nullptr);
    filter->setFocus(Qt::OtherFocusReason);
    type(filter, QStringLiteral("sho"));
    readings3(*model);
    EXPECT_EQ(window.focusWidget(), filter);
    EXPECT_EQ(filter->text(), QStringLiteral("sho"));
    EXPECT_EQ(filter->cursorPosition(), 3);
    EXPECT_EQ(page->filter(), QStringLiteral("sho"));
    EXPECT_EQ(page->row(path(QStringLiteral("shop/node_modules"))), shopRow.data());
    EXPECT_EQ(page->row(path(QStringLiteral("lab/.venv"))), nullptr);
}

// Escape on the move question gives the keyboard back to the button that
// asked it, not to the window's first control.
TEST_F(ReadingsInPlace, TheReviewSheetHandsTheKeyboardBack)
{
    movingReadings();
    auto model = startAtHome();
    QWidget window;
    auto *page = shown(window, new DiskCleanupView(*model), 980, 900);
    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    settle();
    model->cleanup().selectOlderCleanup();
    settle();
    auto *review = page->findChild<QPushButton *>(QStringLiteral("review"));
    ASSERT_NE(review, nullptr);
    ASSERT_TRUE(review->isEnabled());
    review->setFocus(Qt::OtherFocusReason);
    review->click();
    settle();
    // The question is a sheet of the window's host; made here as the host makes it.
    ASSERT_TRUE(model->cleanup().pendingCleanup());
    const auto end = [&] { model->cleanup().setPendingCleanup(std::nullopt); };
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    (new QVBoxLayout(&sheet))->addWidget(new CleanupConfirmation(*model, *model->cleanup().pendingCleanup(), end));
    QObject::connect(&sheet, &QDialog::rejected, end);
    sheet.show();
    settle();
    readings3(*model);
    EXPECT_TRUE(model->cleanup().pendingCleanup()) << "readings leave the question open";

    // Meanwhile the window's own focus has gone elsewhere.
    page->findChild<QPushButton *>(QStringLiteral("scanCaches"))->setFocus(Qt::OtherFocusReason);
    press(&sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model->cleanup().pendingCleanup());
    EXPECT_EQ(window.focusWidget(), review);
}

// Apps & projects: typing a search never empties the list of what matches,
// the text stays, an unfolded workload keeps its row and its process lines
// through readings that change their figures, and a focused row keeps the
// keyboard.
TEST_F(ReadingsInPlace, AppsAndProjectsKeepTheirRowsAndTheSearch)
{
    movingReadings();
    auto model = startAtHome();
    QWidget window;
    auto *view = shown(window, new WorkloadsView(*model), 900, 700);
    clock.advance(5);
    tick(*model);
    settle();

    const QString shopId = QStringLiteral("project:") + path(QStringLiteral("shop"));
    const QString labId = QStringLiteral("project:") + path(QStringLiteral("lab"));
    QPointer<QAbstractButton> shop = view->list()->row(shopId);
    QPointer<QAbstractButton> lab = view->list()->row(labId);
    ASSERT_FALSE(shop.isNull());
    ASSERT_FALSE(lab.isNull());
    EXPECT_EQ(view->findChild<QAbstractButton *>(QStringLiteral("workload:") + shopId), shop.data());
    shop->click();
    settle();
    const QString serverId = member(91001, QStringLiteral("node"), path(QStringLiteral("shop")), 0).id();
    QPointer<QAbstractButton> server = view->list()->processLine(serverId);
    ASSERT_FALSE(server.isNull());
    ASSERT_TRUE(server->isVisibleTo(view));
    EXPECT_EQ(view->findChild<QAbstractButton *>(QStringLiteral("process:") + serverId), server.data());
    // The unfolded lines lie between the workload's row and the next one.
    EXPECT_GT(server->y(), shop->y());
    EXPECT_GT(lab->y(), server->y());
    const auto figures = [](QWidget *row) {
        QStringList texts;
        for (const KitLabel *label : row->findChildren<KitLabel *>())
            texts.append(label->text());
        return texts;
    };
    const QStringList serverBefore = figures(server);
    shop->setFocus(Qt::OtherFocusReason);

    readings3(*model);
    EXPECT_EQ(view->list()->row(shopId), shop.data());
    EXPECT_EQ(view->list()->row(labId), lab.data());
    ASSERT_FALSE(server.isNull());
    EXPECT_EQ(view->list()->processLine(serverId), server.data());
    EXPECT_TRUE(server->isVisibleTo(view)) << "the unfolded workload stays unfolded";
    EXPECT_NE(figures(server), serverBefore) << "the kept line shows the new reading";
    EXPECT_EQ(window.focusWidget(), shop.data());

    // Each letter narrows the list at once; what matches never goes.
    QLineEdit *search = view->searchField()->lineEdit();
    search->setFocus(Qt::OtherFocusReason);
    for (const QChar letter : QStringLiteral("sho")) {
        type(search, QString(letter));
        settle();
        EXPECT_EQ(view->list()->row(shopId), shop.data()) << "after typing " << search->text().toStdString();
        EXPECT_TRUE(shop->isVisibleTo(view));
    }
    settle();
    EXPECT_EQ(view->list()->row(labId), nullptr);
    readings3(*model);
    EXPECT_EQ(search->text(), QStringLiteral("sho"));
    EXPECT_EQ(search->cursorPosition(), 3);
    EXPECT_EQ(window.focusWidget(), search);
    EXPECT_EQ(view->list()->row(shopId), shop.data());
}

// A reading shows on the page once, when it has been taken in whole: the list
// refreshes once per reading (not at each break the reading makes), and its
// badge counts the reading's agents, one of them new in the latest reading.
TEST_F(ReadingsInPlace, AppsAndProjectsShowEachReadingOnce)
{
    const QString shop = path(QStringLiteral("shop"));
    readings.set([shop, tick = 0](const QDateTime &now) mutable {
        ++tick;
        QList<ProcessRecord> processes{member(91001, QStringLiteral("node"), shop, tick),
                                       member(91004, QStringLiteral("claude"), shop, tick)};
        if (tick >= 4)
            processes.append(member(91005, QStringLiteral("codex"), shop, tick));
        const Workload load{QStringLiteral("project:") + shop, QStringLiteral("shop"), QStringLiteral("Project"),
                            QStringLiteral("folder"), shop, processes};
        return Collection{plainSample(now), processes, {load}, {}};
    });
    auto model = startAtHome();
    QWidget window;
    auto *view = shown(window, new WorkloadsView(*model), 900, 700);
    // The first readings also look over the growth history in the background,
    // which the page shows when it is back.
    for (int i = 0; i < 2; ++i) {
        clock.advance(5);
        tick(*model);
        OffMainThread::waitForDone(30000);
        settle();
    }
    const auto badge = [view] { return view->findChildren<StatusBadge *>().value(0)->text(); };
    EXPECT_EQ(badge(), QStringLiteral("1 agent process"));

    for (int i = 0; i < 3; ++i) {
        const quint64 before = view->list()->refreshCount();
        clock.advance(5);
        tick(*model);
        settle();
        EXPECT_EQ(view->list()->refreshCount(), before + 1) << "reading " << i;
    }
    EXPECT_EQ(badge(), QStringLiteral("2 agent processes"));
}

// The Storage page in the window at its smallest, at its top and scrolled to
// its end, light and dark, for a look (KORVANE_SHOTS_DIR, else the temporary
// folder).
TEST_F(ReadingsInPlace, StoragePicturesInTheWindow)
{
    const QString dir = qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR")
        ? qEnvironmentVariable("KORVANE_SHOTS_DIR")
        : QDir::tempPath() + QStringLiteral("/korvane-shots/storage-window");
    QDir().mkpath(dir);
    movingReadings();
    auto model = startAtHome();
    ShellServices services;
    services.defaults = defaults.get();
    QWidget window;
    window.resize(980, 700);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *root = new RootView(*model, services, *defaults);
    layout->addWidget(root);
    window.show();
    model->selection().setPage(Page::disk);
    scan(*model, {home(), path(QStringLiteral(".npm/_cacache"))});
    readings3(*model);
    auto *page = root->findChild<DiskCleanupView *>();
    ASSERT_NE(page, nullptr);
    page->row(path(QStringLiteral("shop/node_modules")))->chevron()->click();
    model->cleanup().selectOlderCleanup();
    settle();
    QScrollBar *bar = root->scrollArea()->verticalScrollBar();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        qApp->setPalette(Theme::palette(scheme, Accent::lagoon));
        const QString name = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const bool end : {false, true}) {
            bar->setValue(end ? bar->maximum() : 0);
            settle();
            const QString file = dir + QStringLiteral("/storage-") + (end ? QStringLiteral("end-") : QStringLiteral("top-"))
                + name + QStringLiteral(".png");
            EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
        }
    }
    qApp->setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
}

// Network: Return in the port field keeps the keyboard in the field while
// the lookup runs and after; a socket keeps its row, unfolded, through new
// captures, and the list's search keeps its text.
TEST_F(ReadingsInPlace, NetworkKeepsTheKeyboardAndItsRows)
{
    movingReadings();
    AppModel::Environment env = homeEnvironment();
    int captures = 0;
    env.portRunner = [&captures](SocketTable::Wanted wanted) {
        // The lookup of one port, or a capture.
        if (wanted.port)
            return answered(reading({listener(91001, "node", 21, "0.0.0.0", 3000)}));
        ++captures;
        return answered(reading({listener(91001, "node", 21, "0.0.0.0", 3000),
                                 listener(91003, "python3", 7, "127.0.0.1", 8888)}));
    };
    auto model = start(env);
    QWidget window;
    auto *ports = shown(window, new PortsView(*model), 900, 700);
    ASSERT_TRUE(spinUntil([&] { return model->networkActivity().networkSnapshot().has_value(); }));
    settle();

    NetworkActivityView *connections = ports->connections();
    const QList<ObservedSocket> listed = connections->rows();
    ASSERT_EQ(listed.size(), 2);
    const QString first = listed[0].id();
    QPointer<SocketRow> row = connections->row(first);
    ASSERT_FALSE(row.isNull());
    row->chevron()->click();
    settle();

    QLineEdit *field = ports->portField();
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    type(field, QStringLiteral("3000"));
    press(field, Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), field) << "while the lookup runs";
    ASSERT_TRUE(spinUntil([&] { return model->networkActivity().portResult().has_value(); }));
    settle();
    EXPECT_EQ(window.focusWidget(), field) << "once it has answered";

    const int before = captures;
    for (int i = 0; i < 3; ++i) {
        bool done = false;
        runTask(model->networkActivity().refreshNetwork(), done);
        ASSERT_TRUE(spinUntil([&] { return done; }));
        clock.advance(5);
        tick(*model);
        settle();
    }
    EXPECT_GT(captures, before);
    EXPECT_EQ(connections->row(first), row.data());
    ASSERT_FALSE(row.isNull());
    EXPECT_TRUE(row->chevron()->expanded());
    EXPECT_EQ(window.focusWidget(), field);

    QLineEdit *search = connections->searchField()->lineEdit();
    search->setFocus(Qt::OtherFocusReason);
    type(search, QStringLiteral(":3000"));
    bool done = false;
    runTask(model->networkActivity().refreshNetwork(), done);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    settle();
    EXPECT_EQ(search->text(), QStringLiteral(":3000"));
    EXPECT_EQ(window.focusWidget(), search);
    EXPECT_EQ(connections->rows().size(), 1);
}

} // namespace
} // namespace korvane::test
