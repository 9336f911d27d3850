// The tray icon in this process: without a tray (the offscreen platform
// has none) and, on a virtual display with a tray host on a private bus, the
// icon, the click that opens the panel, holding and resuming a process tree
// the test started, and turning the watcher off.
#include "KorvaneWatch/PanelView.h"
#include "KorvaneWatch/WatchTray.h"
#include "KorvaneWatch/Watch.h"
#include "core/alerts/WatchContract.h"
#include "core/fixes/HoldBook.h"
#include "shim/vq.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "WatchTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusObjectPath>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace korvane {
namespace {

using test::drain;
using test::settle;

// A tray host as desktops run one: it owns the watcher name on the session
// bus and keeps the list of items that registered with it.
class TrayHostAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    // The owner deletes the adaptor and is the object to register on the bus; Qt finds the adaptor
    // among its children.
    explicit TrayHostAdaptor(QObject *owner) : QDBusAbstractAdaptor(owner) {}
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }
    // In order of arrival. Nothing is taken out when an icon goes, so registrations can still be
    // counted after the child process has ended.
    QStringList registered;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // Kept as sent: the child takes the first entry as the bus name on which to call its own
        // icon.
        registered.append(service);
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

// Gives the one-letter state, such as T for stopped, or an empty string if the process is gone.
// The command name before it stands in parentheses and may itself contain spaces and parentheses,
// so the last one counts: in "12 (a) b) S 1" the letter is two characters after it.
QString processState(int32_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 ? QString() : QString::fromLatin1(line.mid(close + 2, 1));
}

// The engine with its readings replaced, as the watcher's other suites run it.
class WatchTrayHarness {
public:
    WatchTrayHarness()
        : defaults(WatchContract::suite, home.filePath(QStringLiteral("config"))),
          center(QStringLiteral("KorvaneWatch"), QDBusConnection(QString()))
    {
        const QString folder = home.filePath(QStringLiteral("share"));
        QDir().mkpath(folder);
        WatchServices s;
        s.clock = &SystemClock::shared();
        s.sample = [] { return test::plainSample(QDateTime::currentDateTimeUtc()); };
        s.collect = [] { return Collection{test::plainSample(QDateTime::currentDateTimeUtc()), {}, {}, {}}; };
        s.unitsTable = [] { return std::optional<ServiceUnits::Table>(); };
        s.assertions = [] { return QString(); };
        s.lidClosed = [] { return std::optional<bool>(); };
        s.bootTime = [] { return std::optional<QDateTime>(); };
        s.evidence.reports = [] { return CrashReports{}; };
        s.evidence.bootHistory = [](const QTimeZone &) { return QString(); };
        s.evidence.powerLog = [](const QDateTime &) { return QString(); };
        s.mainAppRunning = [] { return false; };
        // Links are noted down instead of opened. The lambda keeps this, so the harness must not
        // be moved.
        s.openInMainApp = [this](const QUrl &link) {
            opened << link;
            return true;
        };
        s.openPlainly = [](const QUrl &) { return true; };
        s.runningApps = [](const QList<ProcessRecord> &) { return QList<RunningApp>(); };
        s.productFolder = folder;
        s.stabilityPath = folder + QStringLiteral("/stability.json");
        s.growthPath = folder + QStringLiteral("/growth.json");
        s.holdsPath = folder + QStringLiteral("/holds.json");
        s.keyPath = folder + QStringLiteral("/watch.key");
        s.cores = 4;
        watch = std::make_unique<Watch>(s, defaults, center, QDBusConnection(QString()));
    }
    ~WatchTrayHarness()
    {
        // Jobs still in the pool may use the folder or the stores. The body of a destructor runs
        // before the members are destroyed, so they are all there during the wait.
        QThreadPool::globalInstance()->waitForDone(30000);
    }

    // First member, so created before defaults takes its path from it and removed last, after the
    // watcher.
    QTemporaryDir home;
    SettingsStore defaults;
    DesktopNotifications center;
    std::unique_ptr<Watch> watch;
    QList<QUrl> opened;
};

// The helper tree: a parent, two children and a grandchild.
struct SpawnedTree {
    QProcess process;
    QList<ProcessRecord> members;

    bool start()
    {
        process.setProgram(QString::fromStdString(std::filesystem::canonical(KORVANE_HELPER_holds_tree).string()));
        process.start();
        // The table is read only after the first output, since an earlier look could miss children
        // not yet started.
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            return false;
        const int32_t root = int32_t(process.processId());
        int32_t count = 0, denied = 0;
        VQProcess *table = vq_processes(&count, &denied);
        QList<ProcessRecord> all;
        // A null table leaves the list empty, and start then returns false for want of four
        // members.
        for (int32_t i = 0; table && i < count; ++i)
            all.append(ProcessRecord::fromNative(table[i]));
        vq_free_processes(table);
        QSet<int32_t> inTree{root};
        // Goes over the table until a pass adds nothing, because a child may be listed before its
        // parent. With the grandchild listed ahead of its parent, the first pass adds the parent
        // and the second the grandchild.
        for (bool grew = true; grew;) {
            grew = false;
            for (const ProcessRecord &r : all)
                if (inTree.contains(r.ppid) && !inTree.contains(r.pid))
                    grew = (inTree.insert(r.pid), true);
        }
        for (const ProcessRecord &r : all)
            if (inTree.contains(r.pid))
                members.append(r);
        return members.size() == 4;
    }
    HoldCandidate candidate() const
    {
        HoldCandidate c;
        // Needs a successful start(), as first() must have an element. It is the first in table
        // order, which need not be the root.
        c.id = members.first().id();
        c.kind = HoldCandidate::Kind::tool;
        c.label = QStringLiteral("holds_tree");
        c.bytes = 500 * 1048576ull;
        for (const ProcessRecord &r : members)
            c.targets.append(Target(r));
        return c;
    }
    // A member that has exited has an empty state and makes this false for a letter such as T.
    // With no members at all both this and none() are true, so they say something only after
    // start() has succeeded.
    bool all(const QString &state) const
    {
        return std::all_of(members.cbegin(), members.cend(),
                           [&](const ProcessRecord &r) { return processState(r.pid) == state; });
    }
    bool none(const QString &state) const
    {
        return std::none_of(members.cbegin(), members.cend(),
                            [&](const ProcessRecord &r) { return processState(r.pid) == state; });
    }
    ~SpawnedTree()
    {
        // Killing the process below reaches only the root, and a member left stopped could not
        // react to the root's end.
        for (const ProcessRecord &r : members)
            ::kill(r.pid, SIGCONT);
        process.kill();
        process.waitForFinished(10000);
    }
};

// Null while the panel is closed as well as when it has no button of that name, so callers check
// before clicking.
QAbstractButton *button(WatchTray &item, const QString &name)
{
    return item.panelView() ? item.panelView()->findChild<QAbstractButton *>(name) : nullptr;
}

} // namespace

TEST(WatchTray, WithoutATrayTheWatcherKeepsWorkingAndNothingFails)
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "this display has a tray";
    WatchTrayHarness harness;
    ASSERT_EQ(harness.watch->launch(), Watch::Launch::running);
    WatchTray item(*harness.watch);
    // From here each call goes without an icon; the clicks must not open a panel either.
    EXPECT_EQ(item.item(), nullptr);
    harness.watch->tick();
    item.updateIcon();
    item.statusClicked(false);
    item.statusClicked(true);
    EXPECT_EQ(item.panel(), nullptr);
    EXPECT_EQ(item.popover(), nullptr);
    EXPECT_EQ(item.iconState().symbol, QStringLiteral("waveform.path.ecg"));
    // The watcher itself carries on.
    EXPECT_FALSE(harness.watch->history().isEmpty());
    // Called by hand because no event loop ends in this test to bring it about.
    harness.watch->terminate();
}

// Runs inside the display and bus that the next test sets up.
TEST(WatchTrayLive, Child)
{
    // Set by the test below, which starts this program a second time for this test alone.
    if (!qEnvironmentVariableIsSet("KORVANE_TRAY_CHILD"))
        GTEST_SKIP() << "runs only on the virtual display of WatchTrayLive.OnAVirtualDisplay";
    WatchTrayHarness harness;
    Watch &watch = *harness.watch;
    // The last part relies on this: when exec() ends, terminate resumes what is still held.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watch, &Watch::terminate);
    ASSERT_EQ(watch.launch(), Watch::Launch::running);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    WatchTray item(watch);
    // The icon appears, and the tray host lists it.
    ASSERT_NE(item.item(), nullptr);
    EXPECT_TRUE(item.item()->isVisible());
    EXPECT_EQ(item.item()->toolTip(), QStringLiteral("Korvane \u00B7 watching memory"));
    QDBusInterface host(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                        QStringLiteral("org.kde.StatusNotifierWatcher"));
    QStringList items;
    // Registration reaches the host in the parent process a little later. The property read blocks
    // until that process answers, which it can because it runs its event loop while waiting for
    // this one.
    ASSERT_TRUE(settle([&] {
        items = host.property("RegisteredStatusNotifierItems").toStringList();
        return !items.isEmpty();
    }, 10000));
    const QString service = items.first();
    // Its menu is exported for trays that draw menus from the bus. (Asked
    // without blocking: this process itself serves the item.)
    const auto ask = [&](const QDBusMessage &message) {
        QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(message);
        QDBusPendingCallWatcher watcher(call);
        // The events pumped here let this process answer its own message; a blocking wait would
        // hold up both sides.
        settle([&] { return watcher.isFinished(); }, 10000);
        return watcher.reply();
    };
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menu = ask(get);
    QString menuPath;
    // Get wraps the value in a variant, so two steps are needed: out of the variant, then to the
    // object path. A failed call has no arguments and leaves the path empty.
    if (!menu.arguments().isEmpty())
        menuPath = qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(menu.arguments().first()).variant()).path();
    EXPECT_FALSE(menuPath.isEmpty()) << menu.errorMessage().toStdString();
    EXPECT_NE(menuPath, QStringLiteral("/NO_DBUSMENU"));
    // A path alone proves little, so the object behind it is asked for its interfaces. An empty
    // path is replaced by "/", as a call must name a valid one.
    const QDBusMessage xml = ask(QDBusMessage::createMethodCall(
        service, menuPath.isEmpty() ? QStringLiteral("/") : menuPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    EXPECT_TRUE(!xml.arguments().isEmpty()
                && xml.arguments().first().toString().contains(QStringLiteral("com.canonical.dbusmenu")))
        << menuPath.toStdString();

    // A click through the tray opens the panel.
    auto click = [&] {
        QDBusMessage activate = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                               QStringLiteral("org.kde.StatusNotifierItem"),
                                                               QStringLiteral("Activate"));
        // Screen position of the click: the middle of the top edge, 640 being half of the 1280
        // pixels the parent asks for.
        activate << 640 << 12;
        QDBusConnection::sessionBus().asyncCall(activate);
    };
    click();
    ASSERT_TRUE(settle([&] { return item.popover() && item.popover()->isVisible(); }, 10000));
    drain(300);
    const QString shots = qEnvironmentVariable("KORVANE_SHOTS");
    if (!shots.isEmpty())
        item.popover()->grab().save(shots + QStringLiteral("/xvfb-panel.png"));

    // Hold on a tree this test started freezes all of it; Resume restores it.
    SpawnedTree tree;
    ASSERT_TRUE(tree.start());
    const HoldCandidate candidate = tree.candidate();
    // The watcher did not find this tree, so the candidate is put into the panel's state by hand,
    // which gives it a Hold button named after its id.
    PanelState offered = item.panel()->state();
    offered.agents = {candidate};
    item.panel()->setState(offered);
    QAbstractButton *hold = button(item, QStringLiteral("hold:") + candidate.id);
    ASSERT_NE(hold, nullptr);
    hold->click();
    EXPECT_TRUE(settle([&] { return tree.all(QStringLiteral("T")); }, 10000));
    EXPECT_TRUE(settle([&] { return watch.holds().items.size() == 1; }, 10000));
    QAbstractButton *resume = button(item, QStringLiteral("resume:") + candidate.id);
    ASSERT_NE(resume, nullptr);
    resume->click();
    // Asks only that T is gone; a resumed process may be sleeping or running.
    EXPECT_TRUE(settle([&] { return tree.none(QStringLiteral("T")); }, 10000));
    EXPECT_TRUE(settle([&] { return watch.holds().items.isEmpty(); }, 10000));

    // A second click closes the panel and drops its model.
    click();
    ASSERT_TRUE(settle([&] { return item.popover() == nullptr && item.panel() == nullptr; }, 10000));

    // Turning the watcher off, with the tree held again: the setting stays
    // off, the program's loop ends and the hold is resumed on the way out.
    click();
    ASSERT_TRUE(settle([&] { return item.popover() && item.popover()->isVisible(); }, 10000));
    // Held through the watcher, since the candidate put in by hand went with the old panel model.
    watch.hold(candidate);
    ASSERT_TRUE(settle([&] { return tree.all(QStringLiteral("T")); }, 10000));
    // Runs once exec() has begun, because a quit asked for before the loop starts has no effect.
    QTimer::singleShot(0, [&] {
        if (QAbstractButton *power = button(item, QStringLiteral("footer.quit")))
            power->click();
    });
    // Should quitting fail, the loop ends after 20 seconds with 7 and the check for 0 tells.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(harness.defaults.boolValue(WatchContract::Key::enabled), std::optional<bool>(false));
    EXPECT_TRUE(settle([&] { return tree.none(QStringLiteral("T")); }, 10000));
    EXPECT_TRUE(HoldBook::load(watch.services().holdsPath).items.isEmpty());
}

// The outer half: sets up the display, the bus and the tray host, then runs Child in a new
// process, because Qt settles its platform and session bus once per process.
TEST(WatchTrayLive, OnAVirtualDisplay)
{
    if (qEnvironmentVariableIsSet("KORVANE_TRAY_CHILD"))
        GTEST_SKIP() << "the child runs only its own part";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    test::PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << bus.why().toStdString();

    // A free display number of our own.
    int display = 0;
    // Takes the first number from 91 to 199 with neither a lock file nor a socket; 0 means none
    // was found.
    for (int n = 91; n < 200 && !display; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            display = n;
    }
    ASSERT_NE(display, 0);
    QProcess server;
    server.setProgram(xvfb);
    server.setArguments({QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start();
    if (!server.waitForStarted(10000))
        GTEST_SKIP() << "Xvfb did not start";
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
    // The wait also ends when the server exits, hence the second look at its state.
    if (!settle([&] { return QFileInfo::exists(socket) || server.state() == QProcess::NotRunning; }, 15000)
        || server.state() == QProcess::NotRunning)
        GTEST_SKIP() << "Xvfb could not open display :" << display << ": " << server.readAll().toStdString();

    QObject hostObject;
    auto *host = new TrayHostAdaptor(&hostObject);
    QDBusConnection connection = bus.connection();
    // The object comes before the name, so whoever sees the name finds the object in place.
    ASSERT_TRUE(connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &hostObject,
                                          QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=WatchTrayLive.Child")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_TRAY_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ASSERT_TRUE(child.waitForStarted(10000));
    // settle instead of waitForFinished, because this process is the tray host and must go on
    // answering the child's calls. The limit is 100 seconds.
    const bool finished = settle([&] { return child.state() == QProcess::NotRunning; }, 100000);
    if (!finished)
        child.kill();
    child.waitForFinished(10000);
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Stopped ahead of the checks, since a failing ASSERT leaves the test at once.
    server.terminate();
    server.waitForFinished(10000);

    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // Exit code 0 isn't proof enough: a skipped test or a filter that matches nothing gives it
    // too.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("SKIPPED"))) << output.toStdString();
    // The icon reached the tray host.
    EXPECT_EQ(host->registered.size(), 1);
}

} // namespace korvane

#include "WatchTrayTest.moc"
