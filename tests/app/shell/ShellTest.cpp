// The running shell on a model with fakes: links, the wake link's signature
// and stamp, quitting with held processes, and how the window, the quick
// panel and Preferences look in light and dark.
#include "HeldChild.h"
#include "app/agents-alerts/InvestigationPage.h"
#include "app/brand/Brand.h"
#include "app/model/AgentsModel.h"
#include "app/model/CleanupFlow.h"
#include "app/model/ModelFixture.h"
#include "app/overview/OnboardingView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuPanel.h"
#include "app/shell/MessageBanner.h"
#include "app/shell/OfferCheck.h"
#include "app/shell/PreferencesPage.h"
#include "app/shell/RootView.h"
#include "app/shell/Shell.h"
#include "app/shell/Sidebar.h"
#include "app/shell/WatcherProcess.h"
#include "core/alerts/AutopilotWake.h"
#include "core/fixes/HoldBook.h"
#include "kit/ActionButtonStyle.h"
#include "kit/KitLabel.h"
#include "kit/SheetScaffold.h"
#include "kit/Switch.h"
#include "kit/Theme.h"
#include "kit/ToggleRow.h"
#include "kit/TrayPresence.h"
#include "maker/offers/OfferToast.h"
#include "shim/vq.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Fixture for tests that run a whole Shell. start() builds it on the fixture's fake environment,
// and the test then drives it through links, pages and switches. The key, the hold book and the
// watcher are files at agreed paths below productFolder() and folder(), which is how a test and
// the shell it started come to share them. Rescues the shell would start are recorded in a list
// instead.
class ShellTest : public ModelFixture {
protected:
    void SetUp() override
    {
        // mkpath leaves the mode to the process's umask, so the permissions are set in a separate
        // step to the owner's alone.
        QDir().mkpath(productFolder());
        QFile::setPermissions(productFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A session of the test's own: the watchers it starts keep its job,
        // never the desktop session's.
        const QString run = folder() + QStringLiteral("/run");
        // The XDG rules want the runtime folder to be the user's own with mode 0700, so it is made
        // and narrowed before the variable points at it.
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ownSession.set("XDG_RUNTIME_DIR", QFile::encodeName(run));
    }

    void TearDown() override
    {
        // The shell goes while the rest of the fixture is still whole, because it was built from
        // the fixture's environment and its hooks write into this object.
        shell.reset();
        ModelFixture::TearDown();
    }

    // Declared before the shell, so it is destroyed after it even if TearDown did not run.
    ScopedEnvironment ownSession;

    // The stand-in watcher beside the program.
    QString bundleWatcher()
    {
        // The same path that start() hands over as the watcher program. QFile::copy does not
        // overwrite, so a second call in one test would fail the expectation below.
        const QString program = folder() + QStringLiteral("/bin/KorvaneWatch");
        QDir().mkpath(folder() + QStringLiteral("/bin"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(KORVANE_HELPER_stand_in_watch), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return program;
    }

    // Makes the shell and spins until the model has its first sample, so a test can read the model
    // at once. The reference holds until shell is reset or replaced.
    Shell &start()
    {
        Shell::Environment env;
        env.model = environment();
        // The path is given whether or not a file is there. A test that wants a watcher calls
        // bundleWatcher() first; one that skips it runs a shell with no watcher beside the
        // program.
        env.watch.watcherProgram = folder() + QStringLiteral("/bin/KorvaneWatch");
        env.watch.autostartFolder = folder() + QStringLiteral("/autostart");
        // Messages posted through this hook are dropped, so they do not reach the desktop.
        env.watch.post = [](const QString &, const QMap<QString, QString> &) {};
        env.holdBook = productFolder() + QStringLiteral("/holds.json");
        env.wakeKey = productFolder() + QStringLiteral("/watch.key");
        env.trayIcon = false;
        // The environment is moved in, so every setting has to be made above this line.
        shell = std::make_unique<Shell>(std::move(env));
        // Replaced before any link is handled: a wake link then adds its reason to the list and
        // starts no real rescue. Capturing this is fine because TearDown destroys the shell before
        // the fixture.
        shell->recovery().startBackgroundRescue = [this](AutopilotWake::Reason reason) { rescues.append(reason); };
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a reference. After a timeout the failure is noted and the test
        // goes on.
        EXPECT_TRUE(spinUntil([&] { return shell->model().sample().has_value(); }));
        return *shell;
    }

    std::unique_ptr<Shell> shell;
    // One entry for each call of the rescue hook, in order; empty means no rescue was started.
    QList<AutopilotWake::Reason> rescues;
};

TEST_F(ShellTest, AnOpenLinkShowsItsPageInTheOneMainWindow)
{
    Shell &s = start();
    // The link names the page by the title people see, not by the enum: "History" leads to
    // Page::timeline, and the title label reads "History" again.
    s.handle(QStringLiteral("korvane://open?page=History"));
    MainWindow *window = s.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(s.model().selection().page(), Page::timeline);
    EXPECT_EQ(window->rootView()->titleLabel()->text(), QStringLiteral("History"));
    Sidebar *sidebar = window->rootView()->sidebar();
    EXPECT_TRUE(sidebar->row(Page::timeline)->selected());
    EXPECT_TRUE(sidebar->advancedShown()) << "an Advanced page opens its section";

    // A different letter case is not our link; the window stays where it is.
    s.handle(QStringLiteral("KORVANE://open?page=Alerts"));
    s.handle(QStringLiteral("korvane://Open?page=Alerts"));
    EXPECT_EQ(s.model().selection().page(), Page::timeline);

    // The same window again, never a second one.
    s.handle(QStringLiteral("korvane://open?page=Apps%20%26%20projects"));
    EXPECT_EQ(s.mainWindow(), window);
    // The query decodes to "Apps & projects". The ampersand has to be written as %26, since a bare
    // one would end the page value after "Apps ".
    EXPECT_EQ(s.model().selection().page(), Page::workloads);
    // This page is outside the Advanced section, so the section that History had opened is folded
    // again.
    EXPECT_FALSE(sidebar->advancedShown());

    // Closing hides it; reopening shows the same window at the overview.
    window->close();
    EXPECT_FALSE(window->isVisible());
    // A hand-off with no link in it. The page goes to the overview although workloads was the last
    // one shown, while the window pointer stays the same.
    s.receiveHandOff({}, true);
    EXPECT_EQ(s.mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(s.model().selection().page(), Page::overview);
    // The layout tests further down resize to this same 980 by 700, so a change of the least size
    // has to be made there as well.
    EXPECT_EQ(window->minimumSize(), QSize(980, 700));
}

// A page switched away from waits for the event loop to go; closing the
// shell first must take it along, before the model it reads is gone.
TEST_F(ShellTest, ClosingTakesAReplacedPageAlongBeforeTheModel)
{
    Shell &s = start();
    s.handle(QStringLiteral("korvane://open?page=History"));
    // The replaced page turns up as a top-level widget until it is deleted, so whatever is in the
    // list after the switch and not in this one is taken for it.
    const QWidgetList before = QApplication::topLevelWidgets();
    s.handle(QStringLiteral("korvane://open?page=Apps%20%26%20projects"));
    // QPointer turns null when its widget is destroyed, so the check below can ask about a page
    // without touching freed memory.
    QList<QPointer<QWidget>> replaced;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (!before.contains(widget))
            replaced.append(widget);
    ASSERT_FALSE(replaced.isEmpty()) << "the History page waits to be deleted";
    QPointer<AppModel> model(&s.model());
    // destroyed is emitted from the model's own destructor, so the check runs at the very moment
    // the model goes. The list is captured by reference and outlives the shell, which is reset
    // inside this test.
    QObject::connect(model.data(), &QObject::destroyed, [&replaced] {
        for (const QPointer<QWidget> &page : replaced)
            EXPECT_TRUE(page.isNull()) << "a page outlived the model";
    });
    // No event loop has run since the page was switched, so its deferred deletion is still pending
    // here and the shell's destruction has to deal with it.
    shell.reset();
    EXPECT_TRUE(model.isNull());
}

TEST_F(ShellTest, OnlyASignedNewerWakeLinkStartsARescueAndItIsActedOnOnce)
{
    Shell &s = start();
    // The path is the one start() gave the shell as its wake key, so links signed here carry a
    // signature the shell accepts.
    const std::optional<WakeKey> key = WakeKey::loadOrCreate(productFolder() + QStringLiteral("/watch.key"));
    ASSERT_TRUE(key);
    // The forged key has the proper length and differs in its bytes alone, so the refusal comes
    // from the signature and not from a malformed key.
    WakeKey forgedKey{QByteArray(WakeKey::byteCount, 'x')};

    // A stamp that is not a number does two jobs. Finding it unchanged shows that a forged link
    // writes nothing, and the good link further down shows that an unreadable stamp does not block
    // a genuine one.
    defaults->setText(Shell::wakeStampKey, QStringLiteral("12a"));
    const QString forged = AutopilotWake::url(forgedKey, clock.now()).toString(QUrl::FullyEncoded);
    s.handle(forged);
    EXPECT_TRUE(rescues.isEmpty());
    EXPECT_EQ(defaults->textValue(Shell::wakeStampKey), QStringLiteral("12a"));

    const QString link =
        AutopilotWake::url(*key, clock.now(), std::nullopt, AutopilotWake::Reason::rules).toString(QUrl::FullyEncoded);
    // The first seven characters are the scheme "korvane". The change is made on the text because
    // QUrl turns a scheme to lower case when it parses it, which would undo the difference under
    // test.
    QString upper = link;
    upper.replace(0, 7, QStringLiteral("KORVANE"));
    s.handle(upper);
    EXPECT_TRUE(rescues.isEmpty()) << "the scheme is compared as written";

    s.handle(link);
    ASSERT_EQ(rescues.size(), 1);
    EXPECT_EQ(rescues[0], AutopilotWake::Reason::rules);
    // The stored stamp is the link's own moment in milliseconds since the epoch. The fake clock
    // has not been advanced, so clock.now() still gives the moment the link was signed with.
    EXPECT_EQ(defaults->textValue(Shell::wakeStampKey), QString::number(clock.now().toMSecsSinceEpoch()));
    EXPECT_EQ(s.mainWindow(), nullptr) << "a wake link opens no window";

    // The same link carries a stamp equal to the stored one, which does not count as newer, so the
    // list stays at one entry.
    s.handle(link);
    EXPECT_EQ(rescues.size(), 1) << "replayed";
}

TEST_F(ShellTest, QuittingWithoutAWatcherResumesHeldProcesses)
{
    Shell &s = start();
    QProcess child;
    child.start(QStringLiteral(KORVANE_HELPER_idle_child), {});
    ASSERT_TRUE(child.waitForStarted());
    // Waiting for the child's first output makes sure its own code is running before its record is
    // taken and it is stopped.
    ASSERT_TRUE(child.waitForReadyRead(5000));
    const std::optional<ProcessRecord> record = liveRecord(int32_t(child.processId()));
    ASSERT_TRUE(record);
    const QString book = productFolder() + QStringLiteral("/holds.json");
    ASSERT_TRUE(holdInBook(book, *record, clock.now()));
    // The start time goes along with the pid because a pid alone can be reused by another process.
    // A stop takes effect a little after it is asked for, so the state is polled.
    ASSERT_TRUE(spinUntil([&] { return vq_process_state(record->pid, record->startSec, record->startUsec) == stoppedState; }));

    // bundleWatcher() was not called, so no watcher can take over the held child and the shell has
    // to resume it itself on the way out.
    s.willTerminate();
    EXPECT_TRUE(spinUntil([&] { return vq_process_state(record->pid, record->startSec, record->startUsec) == runningState; }));
    // Resuming is half of it: the entry has to leave the book too, or the book would still list a
    // process that is running again.
    EXPECT_TRUE(HoldBook::load(book).items.isEmpty());
    // Ends the child explicitly, since a QProcess destroyed while its child runs prints a warning
    // and kills it then.
    child.kill();
    child.waitForFinished();
}

TEST_F(ShellTest, TheWatchSwitchRegistersAndStartsTheWatcherBesideTheProgram)
{
    // The copy is in place before the shell starts and before the page is built, because the
    // switch is offered when the watcher is found beside the program.
    const QString watcher = bundleWatcher();
    Shell &s = start();
    s.openMainWindow(Page::settings);
    auto *page = qobject_cast<PreferencesPage *>(s.mainWindow()->rootView()->pageView());
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->watchRow(), nullptr) << "with the watcher beside us the switch is offered";
    EXPECT_EQ(page->loginRow(), nullptr);

    // Turning the switch on has three effects: the stored setting, the autostart entry and a
    // running process. The first two are there when click() returns; the process needs time to
    // appear and is polled for.
    page->watchRow()->toggle()->click();
    EXPECT_EQ(defaults->boolValue(WatchContract::Key::enabled), true);
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/autostart/korvane-watch.desktop")));
    EXPECT_TRUE(spinUntil([&] { return !WatcherProcess::running(watcher).isEmpty(); }));
    ASSERT_TRUE(s.model().toasts().toast());
    EXPECT_TRUE(s.model().toasts().toast()->startsWith(QStringLiteral("Korvane Watch is on.")));

    // The second click has to undo all three effects.
    page->watchRow()->toggle()->click();
    EXPECT_EQ(defaults->boolValue(WatchContract::Key::enabled), false);
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/autostart/korvane-watch.desktop")));
    EXPECT_TRUE(spinUntil([&] { return WatcherProcess::running(watcher).isEmpty(); }));
    // Normally there is nothing left to go through. If the wait above timed out, this keeps a
    // watcher from running on after the test.
    for (const WatcherProcess::Identity &copy : WatcherProcess::running(watcher))
        WatcherProcess::forceTerminate(copy);
}

TEST_F(ShellTest, ARescueLinkOpensTheOverviewWithTheRescue)
{
    Shell &s = start();
    bool rescueShown = false;
    // The hook replaces the real rescue and writes to a local by reference. It is called inside
    // handle(), so the flag can be read right after.
    s.recovery().showRescue = [&] { rescueShown = true; };
    s.handle(QStringLiteral("korvane://rescue"));
    EXPECT_TRUE(rescueShown);
    EXPECT_EQ(s.model().selection().page(), Page::overview);
    EXPECT_TRUE(s.mainWindow()->isVisible());
}

TEST_F(ShellTest, WithoutATrayPreferencesSpeakOfTheLauncherAndRestoreSaysSo)
{
    // Set before the shell starts, so the page is built as on a desktop without a tray. The
    // override is static and would carry over to later tests, which is why the last line of this
    // test clears it.
    TrayPresence::setForTests(false);
    Shell &s = start();
    s.openMainWindow(Page::settings);
    auto *page = qobject_cast<PreferencesPage *>(s.mainWindow()->rootView()->pageView());
    ASSERT_NE(page, nullptr);
    // Collects the texts anew at each call, because the labels change later in the test. The
    // search ignores case, so "Tray" and "tray" both count.
    const auto trayTexts = [&] {
        QStringList found;
        for (const QLabel *label : page->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("tray"), Qt::CaseInsensitive))
                found.append(label->text());
        return found;
    };
    // Only to say there is none.
    for (const QString &text : trayTexts())
        EXPECT_TRUE(text.contains(QStringLiteral("no system tray"))) << text.toStdString();
    // Without this, the loop above would also pass on a page that does not mention the tray at
    // all.
    EXPECT_FALSE(trayTexts().isEmpty());

    QPushButton *restore = nullptr;
    for (QPushButton *button : page->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Restore tray icon"))
            restore = button;
    ASSERT_NE(restore, nullptr);
    restore->click();
    ASSERT_TRUE(s.model().toasts().toast());
    EXPECT_TRUE(s.model().toasts().toast()->startsWith(QStringLiteral("Your desktop shows no system tray"))) << s.model().toasts().toast()->toStdString();
    // Either there is no tray control at all or there is one without an item; both mean that
    // Restore put nothing up.
    EXPECT_TRUE(!s.model().watcherKeeper().trayControl() || !s.model().watcherKeeper().trayControl()->hasItem());
    if (const QString shots = qEnvironmentVariable("KORVANE_SHOTS"); !shots.isEmpty()) {
        s.mainWindow()->resize(980, 700);
        s.mainWindow()->grab().save(shots + QStringLiteral("/preferences-no-tray.png"));
    }

    // A tray that turns up while the page is open changes its words at the next reading.
    TrayPresence::setForTests(true);
    // QStringList::contains compares whole entries, so a label has to read exactly "System tray";
    // a longer text with those words in it does not count. The page changes at its next reading,
    // hence the long limit.
    EXPECT_TRUE(spinUntil([&] { return trayTexts().contains(QStringLiteral("System tray")); }, 15000));
    TrayPresence::setForTests(std::nullopt);
}

TEST_F(ShellTest, ClosingTheLastWindowKeepsRunningWhileNoWatcherCanTakeOver)
{
    Shell &s = start();
    // No watcher was put beside the program here, so quitting with the last window would leave
    // nobody watching.
    EXPECT_FALSE(s.quitsAfterLastWindowClosed());
}

// --- How it looks ---

Finding fixable(const char *id, const char *title, uint64_t bytes, Pack pack)
{
    Finding f;
    f.id = QString::fromUtf8(id);
    f.title = QString::fromUtf8(title);
    f.pack = pack;
    f.estimate.bytes = bytes;
    // The fix names a made-up program path. The tests draw its row and do not run it.
    f.fix = Fix{QStringLiteral("Quit"), QString(), std::nullopt, FixAction(FixAction::QuitApp{QStringLiteral("/opt/x")}),
                MeasureScope(MeasureScope::Processes{}), false};
    return f;
}

RecoveryState sampleRecovery()
{
    RecoveryState state;
    // The numbers agree with one another: the diagnosis holds 3 GiB, and the two findings below
    // hold 2 GiB and 1 GiB. The panel test counts two fix rows from them.
    MachineDiagnosis diagnosis(MachineState::strained, QStringLiteral("Memory is getting tight"),
                               QStringLiteral("Two editors and a local model hold most of it."), std::nullopt,
                               std::nullopt, 3'221'225'472, false);
    diagnosis.summary = QStringLiteral("Closing the fixes below frees about 3 GiB.");
    state.diagnosis = diagnosis;
    state.findings = {fixable("a", "Quit the idle editor windows", 2'147'483'648, Pack::editor),
                      fixable("b", "Unload the local model", 1'073'741'824, Pack::models)};
    state.lifetimeFreed = 12'884'901'888;
    state.memoryLabel = QStringLiteral("Short on memory");
    return state;
}

QString shotFolder()
{
    const QString folder = qEnvironmentVariableIsSet("KORVANE_SHOTS")
        ? qEnvironmentVariable("KORVANE_SHOTS")
        : QDir::temp().filePath(QStringLiteral("korvane-shell-shots"));
    // Saving a picture does not create folders, so the folder is made here before the path is
    // handed out.
    QDir().mkpath(folder);
    return folder;
}

TEST_F(ShellTest, WindowQuickPanelAndPreferencesDrawInLightAndDark)
{
    Shell &s = start();
    // A fixed state in place of the live one, so the light and the dark pictures differ in colour
    // and not in content.
    s.recovery().state = [] { return sampleRecovery(); };
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette original = QApplication::palette();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString name = scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark");
        QApplication::setPalette(Theme::palette(scheme, Accent::lagoon));

        s.openMainWindow(Page::overview);
        MainWindow *window = s.mainWindow();
        window->resize(1180, 830);
        // The condition never comes true, so this simply lets the application run for the full 400
        // ms before the picture is taken.
        spinUntil([] { return false; }, 400);
        const QImage main = window->grab().toImage();
        EXPECT_TRUE(main.save(shotFolder() + QStringLiteral("/window-sidebar-") + name + QStringLiteral(".png")));

        s.openMainWindow(Page::settings);
        auto *preferences = qobject_cast<PreferencesPage *>(window->rootView()->pageView());
        ASSERT_NE(preferences, nullptr);
        QApplication::processEvents();
        EXPECT_TRUE(window->grab().toImage().save(shotFolder() + QStringLiteral("/preferences-") + name
                                                  + QStringLiteral(".png")));
        // The whole page, below the fold too.
        QWidget *content = window->rootView()->scrollArea()->widget();
        // grab() draws a widget's whole rectangle, not just the part in the viewport, so growing
        // the content to its wanted height brings the lower part into the picture.
        content->resize(content->width(), content->sizeHint().height());
        EXPECT_TRUE(content->grab().toImage().save(shotFolder() + QStringLiteral("/preferences-full-") + name
                                                   + QStringLiteral(".png")));

        // Made anew in each round, after the palette is set, and destroyed at the end of the
        // round, before the model.
        MenuPanel panel(s.model(), s.services());
        panel.setPalette(QApplication::palette());
        // The panel stands alone here, with no surrounding window to paint behind it, so it fills
        // its own background from the palette.
        panel.setAutoFillBackground(true);
        panel.show();
        panel.adjustSize();
        QApplication::processEvents();
        EXPECT_EQ(panel.width(), MenuPanel::panelWidth);
        EXPECT_EQ(panel.fixRowCount(), 2);
        EXPECT_TRUE(panel.grab().toImage().save(shotFolder() + QStringLiteral("/tray-panel-") + name
                                                + QStringLiteral(".png")));
    }
    QApplication::setPalette(original);
}

// At the window's least size (and at 2x, run with QT_SCALE_FACTOR=2) the
// dashboard and the investigation cut no text: one-line texts fit their
// width, wrapping texts get the height of all their lines. Pictures of both
// go to the shot folder.
TEST_F(ShellTest, PagesAtTheLeastWindowSizeCutNoText)
{
    // Set before start(), so the shell's first sample already comes from these workloads.
    readings.set([](const QDateTime &now) {
        QList<Workload> works;
        int pid = 4000;
        for (const auto &[name, memory, cpu] : {std::tuple{QStringLiteral("korvane (build)"), 900ull << 20, 96.0},
                                                std::tuple{QStringLiteral("node"), 2ull << 30, 12.0},
                                                std::tuple{QStringLiteral("Firefox"), 3ull << 30, 4.0}}) {
            Workload w;
            w.id = QStringLiteral("app:") + name;
            w.name = name;
            w.icon = QStringLiteral("app.fill");
            // The program is the name up to its first space: "korvane (build)" becomes
            // /usr/bin/korvane. The pids run from 4000 to 4002, one for each workload.
            ProcessRecord p = process(pid++, 1, QStringLiteral("/usr/bin/") + name.section(QLatin1Char(' '), 0, 0));
            p.footprint = memory;
            p.cpu = cpu;
            w.processes.append(p);
            works.append(w);
        }
        Sample sample = plainSample(now);
        sample.cpu = 42;
        // The longest words the metric cards show.
        sample.thermal = Sample::thermalUnavailable;
        sample.pressure = Pressure::unknown;
        // The flat list is built from the workloads themselves, so the two views of the same
        // processes cannot disagree.
        QList<ProcessRecord> processes;
        for (const Workload &w : std::as_const(works))
            processes += w.processes;
        return Collection{sample, processes, works, {}};
    });
    Shell &s = start();
    // Three more readings, with the clock moved on before each, so the pages have more than a
    // single point to draw.
    for (int i = 0; i < 3; ++i) {
        clock.advance(10);
        tick(s.model());
    }
    // The investigation page shows the selected incident, so one is chosen before the pages are
    // opened.
    s.model().alerts().setSelectedIncident(InvestigationPage::refreshed(s.model(), IncidentContext{}));
    const QPalette original = QApplication::palette();
    // Keeps the pictures of a scaled run from overwriting those of a plain run in the same folder.
    const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? QStringLiteral("-2x") : QString();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QApplication::setPalette(Theme::palette(scheme, Accent::lagoon));
        for (const Page page : {Page::metrics, Page::investigation, Page::autopilot, Page::agents, Page::disk}) {
            SCOPED_TRACE(rawValue(page).toStdString());
            s.openMainWindow(page);
            MainWindow *window = s.mainWindow();
            window->resize(980, 700);
            settle();
            QWidget *content = window->rootView()->scrollArea()->widget();
            for (KitLabel *label : content->findChildren<KitLabel *>()) {
                // isVisibleTo(content) asks whether the page itself hides the label, so one that
                // is merely scrolled out of view is still checked. Hidden and empty labels have no
                // text to cut.
                if (!label->isVisibleTo(content) || label->text().isEmpty())
                    continue;
                // A one-line label that runs short of width shows a shortened text, so its shown
                // text must equal the full one. A wrapping label is checked by height: at its
                // present width it must be at least as high as all its lines need.
                if (label->lines() == KitLabel::Lines::one)
                    EXPECT_EQ(label->shownText(), label->text());
                else
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            }
            // Page names may hold spaces, which become hyphens in the file name.
            const QString name = shotFolder() + QLatin1Char('/') + rawValue(page).replace(QLatin1Char(' '), QLatin1Char('-'))
                               + (scheme == ColorScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark"))
                               + scale;
            EXPECT_TRUE(window->grab().toImage().save(name + QStringLiteral(".png")));
        }
    }
    QApplication::setPalette(original);
}

// The toast floats over the page it speaks about, at the window's least
// width too, and leaves the sidebar alone.
TEST_F(ShellTest, TheToastFloatsOverThePageNeverOverTheSidebar)
{
    Shell &s = start();
    s.openMainWindow(Page::timeline);
    MainWindow *window = s.mainWindow();
    ASSERT_NE(window, nullptr);
    window->resize(980, 700);
    s.model().toasts().notify(QStringLiteral("Hello"));
    // Lets the banner be shown and placed; its geometry is read right below.
    QApplication::processEvents();
    RootView *root = window->rootView();
    MessageBanner *toast = root->banner();
    ASSERT_TRUE(toast->isVisible());
    EXPECT_EQ(toast->text(), QStringLiteral("Hello"));
    // Both rectangles are mapped into the root view's coordinates. Their own positions are
    // relative to their parents and could not be compared.
    const QRect placed(toast->mapTo(root, QPoint()), toast->size());
    const QRect sidebar(root->sidebar()->mapTo(root, QPoint()), root->sidebar()->size());
    EXPECT_FALSE(placed.intersects(sidebar));
    EXPECT_TRUE(root->rect().contains(placed));
}

// The toast's surface is the card as seen on the window, in both schemes:
// its text stands out from it and the page under it hardly shows through.
TEST(MessageBannerLook, TheToastIsACardOnTheCanvasInLightAndDark)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        const QPalette palette = Theme::palette(scheme, Accent::lagoon);
        const QColor fill = MessageBanner::fill(palette);
        const QColor text = Theme::resolve(ThemeColor::Token::primary, palette);
        // At 0.9 or more, at most a tenth of the page's colour comes through the toast.
        EXPECT_GE(fill.alphaF(), 0.9);
        // One line covers both schemes: in dark the fill must be darker than the middle, in light
        // it must not be.
        EXPECT_EQ(fill.lightnessF() < 0.5, scheme == ColorScheme::dark);
        // The gap is over half the lightness scale: on a fill of 0.2, the text has to be above
        // 0.7.
        EXPECT_GT(std::abs(text.lightnessF() - fill.lightnessF()), 0.5);
    }
}

// The offer check reads the moment from the models; with no update checks
// (none exist on Linux) it fetches nothing and shows nothing.
TEST_F(ShellTest, TheOfferCheckReadsTheModelsAndStaysOffWithoutUpdateChecks)
{
    Shell &s = start();
    s.handle(QStringLiteral("korvane://open?page=History"));
    ASSERT_NE(s.mainWindow(), nullptr);
    OfferCheck *check = s.mainWindow()->rootView()->offerCheck();
    ASSERT_NE(check, nullptr);

    CrossSell::Moment moment = check->moment();
    EXPECT_FALSE(moment.automaticUpdateChecks);
    EXPECT_TRUE(moment.samplePresent);
    EXPECT_FALSE(moment.toastShowing);
    EXPECT_FALSE(check->handoffCardVisible()) << "the card lives on the Your Computer page";
    s.model().toasts().notify(QStringLiteral("Hello"));
    // moment() is asked again because it returns a reading of the models at that instant; the copy
    // taken earlier keeps its old value.
    EXPECT_TRUE(check->moment().toastShowing);

    // The task is ready as soon as the call returns, so it ran to its end without waiting for a
    // reply. A fetch under way would have left it suspended.
    QCoro::Task<> consider = check->crossSell().consider(check->moment(), s.model().clock().now().addSecs(600));
    EXPECT_TRUE(consider.isReady());
    EXPECT_FALSE(check->crossSell().current());
    EXPECT_FALSE(s.mainWindow()->rootView()->findChild<OfferToast *>());
}

} // namespace
} // namespace korvane::test

namespace korvane::test {
namespace {

// Sends a full key stroke straight to the target, whichever widget has the focus. sendEvent
// returns once the event is handled, so the events can live on the stack. The release goes to the
// same widget, so the press may close the sheet but must not delete the target on the spot.
void press(QWidget *target, int key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// Every question the application asks is a sheet of the one window: never a
// stock message box, the keyboard starting on Cancel, Return running
// nothing, the button naming the action (red when it destroys), its text
// fitting, and Escape resetting what asked. Pictures of each, light and dark.
TEST_F(ShellTest, EveryQuestionIsASheetOfTheWindowAndReturnRunsNothing)
{
    // Set before the shell starts: sheets show one at a time, and an onboarding sheet would stand
    // where the questions are expected.
    ASSERT_TRUE(defaults->setBool(OnboardingView::onboardedKey, true));
    Shell &s = start();
    AppModel &model = s.model();
    s.openMainWindow(Page::overview);
    MainWindow *window = s.mainWindow();
    RootView *root = window->rootView();
    // One agent session, so closing it asks.
    AgentsModel &agents = model.agents();
    const QDateTime now = clock.now();
    ProcessRecord agent = process(900, 1, QStringLiteral("/usr/local/bin/claude"));
    agent.cwd = QStringLiteral("/home/u/src/api");
    agent.footprint = 2ull << 30;
    // The process started 600 seconds before the fake clock's now, so the session is ten minutes
    // old.
    agent.startSec = uint64_t(now.toSecsSinceEpoch()) - 600;
    // The model's own readings of this machine may replace the session meanwhile,
    // so it is taken in again right before the question is asked.
    const auto ingestAgent = [&] {
        agents.ingest(Snapshot{{agent}, plainSample(now), {}, now, 42, 1000, Sidecars()}, std::nullopt);
    };
    ingestAgent();
    ASSERT_EQ(agents.sessions().size(), 1);

    // One question as data: ask sets the model state that brings the sheet up, and asking tells
    // whether that state is still pending. The title is checked against both the sheet's window
    // title and its heading.
    struct Question {
        QString title;
        QString action;
        std::optional<ButtonRole> role; // unset: a notice, one button
        std::function<void()> ask;
        std::function<bool()> asking;
    };
    const QList<Question> questions{
        {QStringLiteral("Stop this process?"), QStringLiteral("Stop"), ButtonRole::destructive,
         [&] { model.selection().setPendingAction(ActionRequest(process(901, 1, QStringLiteral("/usr/bin/node")))); },
         [&] { return model.selection().pendingAction().has_value(); }},
        {QStringLiteral("Close this session?"), QStringLiteral("Close session"), ButtonRole::destructive,
         [&] {
             ingestAgent();
             // value(0) gives a default session when the list is empty, where indexing would be
             // out of bounds.
             const AgentSession session = agents.sessions().value(0);
             agents.close(session);
         },
         [&] { return agents.confirming().has_value(); }},
        {QStringLiteral("Clear history?"), QStringLiteral("Clear history"), ButtonRole::destructive,
         [&] { model.setConfirmingClearHistory(true); }, [&] { return model.confirmingClearHistory(); }},
        {QStringLiteral("Move 2 folders to Trash?"), QStringLiteral("Move to Trash"), ButtonRole::destructive,
         [&] {
             CleanupCandidate modules;
             modules.url = QStringLiteral("/home/u/src/web/node_modules");
             modules.project = QStringLiteral("/home/u/src/web");
             modules.bytes = 900ull << 20;
             // Copied from the first candidate and then changed, so it keeps the same size. Two
             // candidates make the title say "Move 2 folders".
             CleanupCandidate venv = modules;
             venv.url = QStringLiteral("/home/u/src/lab/.venv");
             venv.project = QStringLiteral("/home/u/src/lab");
             venv.kind = CleanupKind::environment;
             model.cleanup().setPendingCleanup(CleanupReview{QUuid::createUuid(), {modules, venv}});
         },
         [&] { return model.cleanup().pendingCleanup().has_value(); }},
        {QStringLiteral("Unload tiny:1b?"), QStringLiteral("Unload"), ButtonRole::primary,
         [&] { model.localModels().setPendingUnload(OllamaLoadedModel{QStringLiteral("tiny:1b"), 1u << 30, 0}); },
         [&] { return model.localModels().pendingUnload().has_value(); }},
        {Brand::noReportsTitle, QStringLiteral("OK"), std::nullopt, [&] { model.setShowingNoReports(true); },
         [&] { return model.showingNoReports(); }},
    };
    const QPalette original = QApplication::palette();
    for (const Question &question : questions) {
        SCOPED_TRACE(question.title.toStdString());
        question.ask();
        // Setting the state does not promise a sheet at once, so its appearance is waited for. The
        // ASSERT ends the test before the null pointer below could be used.
        ASSERT_TRUE(spinUntil([&] { return root->sheet() && root->sheet()->isVisible(); }));
        QDialog *sheet = root->sheet();
        EXPECT_EQ(sheet->parentWidget(), window);
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->windowTitle(), question.title);
        // This looks for a message box standing as its own window; the next check covers one
        // placed inside the sheet.
        for (QWidget *top : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QMessageBox *>(top) && top->isVisible()) << "a stock message box";
        EXPECT_TRUE(sheet->findChildren<QMessageBox *>().isEmpty());
        // The buttons are found by their text. The notice has a single "OK", so its cancel stays
        // null and is not asked for below.
        QPushButton *action = nullptr;
        QPushButton *cancel = nullptr;
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            if (button->text() == question.action)
                action = button;
            if (button->text() == QStringLiteral("Cancel"))
                cancel = button;
        }
        ASSERT_NE(action, nullptr);
        const auto *scaffold = sheet->findChild<SheetScaffold *>();
        ASSERT_NE(scaffold, nullptr);
        EXPECT_EQ(scaffold->titleLabel()->text(), question.title);
        // The text fits: the sheet is as high as its content wants.
        for (KitLabel *label : sheet->findChildren<KitLabel *>())
            if (label->isVisible() && label->lines() == KitLabel::Lines::wrap)
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        // The same open sheet is drawn twice with just the application's palette changed, so it
        // has to take up new colours while it is showing.
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            QApplication::setPalette(Theme::palette(scheme, Accent::lagoon));
            QApplication::processEvents();
            // The title makes the file name: "Stop this process?" becomes "stop-this-process".
            const QString name = question.title.toLower().remove(QLatin1Char('?')).replace(QLatin1Char(' '),
                                                                                           QLatin1Char('-'));
            EXPECT_TRUE(sheet->grab().save(shotFolder() + QStringLiteral("/question-") + name
                                           + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png")
                                                                          : QStringLiteral("-light.png"))));
        }
        QApplication::setPalette(original);
        if (question.role) {
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(ActionButtonStyle::role(action), *question.role);
            // Checked before the loop below moves the focus itself, so this is the focus the sheet
            // opened with.
            EXPECT_EQ(QApplication::focusWidget(), cancel);
            // Return, wherever the keyboard is in the sheet, runs nothing.
            for (QWidget *target : {static_cast<QWidget *>(cancel), static_cast<QWidget *>(action)}) {
                // The focus is put on the action button in its turn as well, the case in which a
                // plain button would most likely react to Return.
                target->setFocus();
                press(target, Qt::Key_Return);
                QApplication::processEvents();
                EXPECT_TRUE(question.asking());
                EXPECT_EQ(root->sheet(), sheet);
            }
            // Sent to the sheet and not to a button, and it has to clear the model state as well
            // as close the sheet.
            press(sheet, Qt::Key_Escape);
        } else {
            // A notice asks for nothing that could be run by mistake, so here Return on its one
            // button does close it.
            press(action, Qt::Key_Return);
        }
        // Both the state and the sheet have to be gone before the next question is asked, or the
        // next round would find the old sheet still up.
        EXPECT_TRUE(spinUntil([&] { return !question.asking() && !root->sheet(); }));
    }
    // None of them ran its action: no session closing, no history cleared, no move.
    EXPECT_FALSE(model.recovery().run());
    EXPECT_FALSE(model.cleanup().moving());
    EXPECT_TRUE(model.cleanup().receipts().isEmpty());
    // Clearing the history would leave this toast behind. No toast at all passes too, since an
    // empty optional differs from the text.
    EXPECT_NE(model.toasts().toast(), std::optional<QString>(QStringLiteral("History cleared.")));
}

} // namespace
} // namespace korvane::test
