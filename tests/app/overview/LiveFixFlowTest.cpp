// The fix flow on the live machine, through the real models and views: the
// Your Computer page lists a leftover server the test started, "Fix" on its
// row opens the review, confirming shows the run's phases and its receipt,
// and the ledger card then counts the fix. An unrelated program of the same
// interpreter starts while the fix is measured and must not count as the
// server coming back. Once the first after-measurement is in, the readings
// are dated a minute ahead, so the settled one follows at the next reading
// instead of a minute later. Pictures of each step in light and dark go to
// $KORVANE_SHOTS.
#include "app/fixflow/FixFlowFixtures.h"
#include "concurrency/OffMainThread.h"

#include "app/overview/OnboardingView.h"
#include "app/overview/OverviewView.h"
#include "app/shell/FixFlowBindings.h"
#include "app/shell/ShellServices.h"
#include "core/sampling/Display.h"
#include "kit/Theme.h"
#include "platform/SettingsStore.h"
#include "support/AheadClock.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::test {
namespace {

// Forks a development server that leaves its parent behind at once, takes
// 600 MiB and serves; its pid lands in the folder once it listens.
constexpr const char *kLeftover = R"(import http.server, os, sys
if os.fork():
    os._exit(0)
os.setsid()
os.chdir(sys.argv[1])
held = bytearray(600 * 1024 * 1024)
for i in range(0, len(held), 4096):
    held[i] = 1
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
with open("pid.part", "w") as f:
    f.write(str(os.getpid()))
os.rename("pid.part", "pid")
server.serve_forever()
)";

bool spin(const std::function<bool()> &condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The started server, killed through its pidfd whatever happens.
struct Leftover {
    int fd = -1;
    int32_t pid = 0;
    ~Leftover()
    {
        if (fd < 0)
            return;
        ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        ::close(fd);
    }
    bool gone() const
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
};

// Both schemes of a window, as it is now.
void shoot(QWidget *window, const QString &name)
{
    for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, "light"}, std::pair{ColorScheme::dark, "dark"}}) {
        window->setPalette(Theme::palette(scheme, Accent::lagoon));
        QCoreApplication::processEvents();
        const QImage image = window->grab().toImage();
        EXPECT_FALSE(image.isNull());
        image.save(shotPath(QStringLiteral("live-") + name + QLatin1Char('-') + QLatin1String(suffix)));
    }
    window->setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
}

std::optional<Finding> stopping(const QList<Finding> &findings, int32_t pid)
{
    for (const Finding &f : findings)
        if (const auto *stop = f.fix ? f.fix->action.as<FixAction::Terminate>() : nullptr)
            for (const Target &t : stop->targets)
                if (t.pid == pid)
                    return f;
    return std::nullopt;
}

TEST(LiveFixFlow, FixOnTheYourComputerPageRunsThroughTheSheetsToTheLedger)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFileInfo(python).isExecutable())
        GTEST_SKIP() << "needs " << python.toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnvironment environment{{"HOME", home.path().toUtf8()},
                                  {"XDG_DATA_HOME", (home.path() + "/data").toUtf8()},
                                  {"XDG_CONFIG_HOME", (home.path() + "/config").toUtf8()},
                                  {"XDG_CACHE_HOME", (home.path() + "/cache").toUtf8()}};

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/korvane-fixflow-XXXXXX"));
    ASSERT_TRUE(work.isValid());
    const QString script = QDir(work.path()).filePath(QStringLiteral("serve-") + QFileInfo(work.path()).fileName().section(QLatin1Char('-'), -1) + QStringLiteral(".py"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kLeftover);
    }
    ASSERT_EQ(QProcess::execute(python, {script, work.path()}), 0);
    Leftover server;
    QFile pidFile(QDir(work.path()).filePath(QStringLiteral("pid")));
    ASSERT_TRUE(spin([&] { return pidFile.exists(); }, 30000));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    server.pid = pidFile.readAll().trimmed().toInt();
    server.fd = int(::syscall(SYS_pidfd_open, server.pid, 0));
    ASSERT_GE(server.fd, 0);

    SettingsStore defaults(QStringLiteral("com.korvane.mac"), home.path() + QStringLiteral("/config/korvane"));
    defaults.setBool(OnboardingView::onboardedKey, true);
    AheadClock clock;
    auto collector = std::make_shared<Collector>();
    AppModel::Environment env;
    env.clock = &clock;
    env.collect = [collector, &clock](bool enableGPU, bool probeProtectedFolders) {
        Collection collection = collector->collect(enableGPU, probeProtectedFolders);
        collection.sample.date = collection.sample.date.addMSecs(clock.ahead.load());
        return collection;
    };
    env.defaults = &defaults;
    env.productFolder = home.path() + QStringLiteral("/data/Korvane");
    AppModel model(env);
    RecoveryModel &recovery = model.recovery();

    // The main window's content and the sheets over it, one at a time.
    QWidget window;
    window.resize(1100, 830);
    auto *layout = new QVBoxLayout(&window);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    ShellServices services;
    services.defaults = &defaults;
    scroll->setWidget(new OverviewView(model, services));
    layout->addWidget(scroll);
    window.show();
    QPointer<QDialog> sheet;
    QString sheetKind;
    auto present = [&] {
        const QString wanted = recovery.reviewing() ? QStringLiteral("review")
                               : recovery.run()     ? QStringLiteral("run")
                                                    : QString();
        if (sheet && sheetKind == wanted)
            return;
        if (sheet) {
            sheet->hide();
            sheet->deleteLater();
        }
        sheetKind = wanted;
        if (wanted.isEmpty())
            return;
        sheet = new QDialog(&window);
        sheet->setWindowModality(Qt::WindowModal);
        auto *box = new QVBoxLayout(sheet);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(wanted == QStringLiteral("review") ? FixFlowSheets::review(model, sheet)
                                                          : FixFlowSheets::run(model, sheet));
        sheet->show();
    };
    QObject::connect(&recovery, &RecoveryModel::changed, &window, present);

    std::optional<Finding> finding;
    ASSERT_TRUE(spin([&] { return (finding = stopping(recovery.findings(), server.pid)).has_value(); }, 60000))
        << "no finding stops the leftover server";
    if (finding->fix->action.as<FixAction::Terminate>()->targets.size() != 1)
        GTEST_SKIP() << "other leftovers run on this machine; the fix would stop them too";
    QPushButton *fix = nullptr;
    ASSERT_TRUE(spin([&] { return (fix = buttonIn(scroll->widget(), finding->fix->label)) != nullptr; }, 10000));
    EXPECT_TRUE(shows(scroll->widget(), QStringLiteral("What's using your memory")));
    EXPECT_TRUE(shows(scroll->widget(), finding->title));
    shoot(&window, QStringLiteral("page"));

    // The page redraws with every reading: take the row's button as it is now.
    fix = buttonIn(scroll->widget(), finding->fix->label);
    ASSERT_NE(fix, nullptr);
    fix->click();
    ASSERT_TRUE(spin([&] { return sheet && sheetKind == QStringLiteral("review"); }, 5000));
    EXPECT_TRUE(shows(sheet, finding->title));
    shoot(sheet, QStringLiteral("review"));

    QSet<FixRun::Phase::Case> seen;
    QObject::connect(&recovery, &RecoveryModel::changed, &window, [&] {
        if (recovery.run() && !seen.contains(recovery.run()->phase.value) && sheet) {
            const FixRun::Phase::Case phase = recovery.run()->phase.value;
            seen.insert(phase);
            // After the sheet has redrawn in the new phase, if it still shows
            // that phase (a busy machine may fire this late, even after Done).
            QTimer::singleShot(50, sheet, [&sheet, &recovery, phase] {
                if (sheet && sheet->isVisible() && recovery.run() && recovery.run()->phase.value == phase)
                    shoot(sheet, QStringLiteral("run-") + QString::number(int(phase)));
            });
        }
    });
    buttonIn(sheet, finding->fix->label)->click();
    // Another program of the same interpreter, holding memory of its own,
    // starts while the fix is measured and runs on past its end.
    QProcess unrelated;
    unrelated.start(python, {QStringLiteral("-c"),
                             QStringLiteral("import sys, time; held = bytearray(64 << 20); sys.stdin.read()")});
    ASSERT_TRUE(unrelated.waitForStarted(30000));
    ASSERT_TRUE(spin([&] { return recovery.run() && recovery.run()->phase.is(FixRun::Phase::Case::confirming); }, 100000));
    clock.ahead = qint64(FixRun::settleAfterStop * 1000);
    ASSERT_TRUE(spin([&] { return recovery.run() && recovery.run()->phase.is(FixRun::Phase::Case::done); }, 60000));
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    EXPECT_TRUE(server.gone());
    // Only the server was in scope: all of it was freed, nothing came back.
    const Receipt &receipt = recovery.run()->receipt;
    EXPECT_EQ(receipt.after.scopeBytes, 0u);
    EXPECT_EQ(receipt.freedBytes, receipt.before.scopeBytes);
    EXPECT_TRUE(seen.contains(FixRun::Phase::Case::acting));
    EXPECT_TRUE(seen.contains(FixRun::Phase::Case::confirming));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(shows(sheet, QStringLiteral("Confirmed")));
    shoot(sheet, QStringLiteral("receipt"));

    buttonIn(sheet, QStringLiteral("Done"))->click();
    ASSERT_TRUE(spin([&] { return !recovery.run() && (!sheet || !sheet->isVisible()); }, 5000));
    ASSERT_TRUE(spin([&] { return shows(scroll->widget(), QStringLiteral("So far")); }, 10000));
    const RecoveryLedger &ledger = recovery.ledger();
    ASSERT_EQ(ledger.fixes, 1);
    EXPECT_GE(ledger.lifetimeFreed, 500 * MiB);
    EXPECT_TRUE(shows(scroll->widget(), Display::bytes(ledger.lifetimeFreed)));
    if (QWidget *card = [&]() -> QWidget * {
            for (QLabel *label : scroll->widget()->findChildren<QLabel *>())
                if (label->text() == QStringLiteral("So far"))
                    return label->window() == &window ? label->parentWidget()->parentWidget()->parentWidget() : nullptr;
            return nullptr;
        }())
        scroll->ensureWidgetVisible(card);
    shoot(&window, QStringLiteral("ledger"));
    unrelated.kill();
    unrelated.waitForFinished(30000);
    OffMainThread::waitForDone(30000);
}

} // namespace
} // namespace korvane::test
