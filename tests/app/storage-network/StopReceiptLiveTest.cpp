// A stop asked for from the process detail ends in a receipt of what it
// freed, measured on the stopped process itself as every fix is; what the
// service manager starts again is said before the stop and after it; and
// only the same command where the stopped one ran counts as it coming back.
#include "app/model/ModelFixture.h"

#include "kit/KitLabel.h"
#include "kit/Theme.h"
#include "app/fixflow/RunSheet.h"
#include "app/shared/OutcomePanel.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/ProcessDetail.h"
#include "core/fixes/Respawn.h"
#include "core/sampling/Display.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

constexpr uint64_t MiB = 1ull << 20;

// A python3 child of the test holding `mib` MiB of its own, started in
// `folder`; killed and reaped at the end if it is still there.
class Holder {
public:
    Holder(const QString &python, const QString &folder, int mib)
    {
        const QByteArray program = python.toLocal8Bit();
        const QByteArray where = folder.toLocal8Bit();
        const QByteArray size = QByteArray::number(mib);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::chdir(where.constData()) != 0)
                ::_exit(126);
            // Written byte by byte, so every page is the child's own.
            ::execl(program.constData(), "python3", "-c",
                    "import sys, time\nheld = b'x' * (int(sys.argv[1]) << 20)\ntime.sleep(300)\n",
                    size.constData(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        spinUntil([&] {
            m_record = liveRecord(m_pid);
            return m_record && m_record->footprint.value_or(0) >= uint64_t(mib) * MiB;
        }, 20000);
    }
    ~Holder()
    {
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    const std::optional<ProcessRecord> &record() const { return m_record; }
    bool holds(int mib) const { return m_record && m_record->footprint.value_or(0) >= uint64_t(mib) * MiB; }
    // Reaps it once it has ended; false when it did not end within a few seconds.
    bool reaped()
    {
        for (int i = 0; i < 500 && !m_reaped; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                m_reaped = true;
            else
                ::usleep(10000);
        }
        return m_reaped;
    }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::optional<ProcessRecord> m_record;
};

// A picture of the view, to be looked at, when $KORVANE_SHOTS_DIR asks for them.
void shoot(QWidget &view, const QString &name)
{
    if (!qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR"))
        return;
    const QString dir = qEnvironmentVariable("KORVANE_SHOTS_DIR");
    QDir().mkpath(dir);
    view.setPalette(Theme::palette(ColorScheme::light, Accent::lagoon));
    view.setAutoFillBackground(true);
    view.adjustSize();
    view.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    // Wrapped texts take the height they need at the width the view has.
    const int width = view.width();
    const int height = view.hasHeightForWidth() ? view.heightForWidth(width) : -1;
    view.resize(width, std::max({height, view.sizeHint().height(), view.minimumSizeHint().height()}));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(view.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

void shootRun(const AppModel &model, const QString &name)
{
    if (!model.recovery().run())
        return;
    RunSheet sheet(*model.recovery().run(), false, RunSheet::Actions{[] {}, {}});
    shoot(sheet, name);
}

class StopReceiptLive : public ModelFixture {
protected:
    void SetUp() override
    {
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (m_python.isEmpty())
            GTEST_SKIP() << "python3 is not installed, so there is no child to hold memory.";
        ASSERT_TRUE(m_home.isValid());
        for (const char *name : {"webapp", "shop"})
            ASSERT_TRUE(QDir(m_home.path()).mkpath(QString::fromLatin1(name)));
        // Start times of the children are wall-clock times: the model's clock
        // starts at this moment, so a child started later is later for it too.
        clock.set(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC));
    }
    QString folder(const char *name) const { return m_home.filePath(QString::fromLatin1(name)); }

    // Every reading lists the children as the process table shows them now.
    void readFrom(const QList<pid_t> &pids)
    {
        readings.set([pids](const QDateTime &now) {
            Collection collection{plainSample(now), {}, {}, {}};
            for (pid_t pid : pids)
                if (const auto record = liveRecord(pid))
                    collection.processes.append(*record);
            return collection;
        });
    }

    // The run of the stop, once its process went and it measures.
    static bool measuring(const AppModel &model)
    {
        const auto &run = model.recovery().run();
        return run && run->phase.is(FixRun::Phase::Case::measuring);
    }
    // A model whose readings list the child, past its first readings.
    std::unique_ptr<AppModel> startReading(const Holder &child, AppModel::Environment env)
    {
        readFrom({child.pid()});
        auto model = start(std::move(env));
        tick(*model);
        return model;
    }
    // Stops it as the stop confirmation does, until its run measures.
    void stop(AppModel &model, Holder &child)
    {
        model.perform(ActionRequest(*child.record()));
        ASSERT_TRUE(child.reaped());
        ASSERT_TRUE(spinUntil([&] { return measuring(model); }));
    }
    // The first after-measurement, taken ten seconds after the stop.
    void measureAfterTenSeconds(AppModel &model)
    {
        clock.advance(FixRun::firstMeasure + 1);
        tick(model);
    }

    QString m_python;
    QTemporaryDir m_home;
};

TEST_F(StopReceiptLive, AStopFromTheProcessDetailEndsInAReceiptOfWhatItFreed)
{
    Holder child(m_python, folder("webapp"), 300);
    ASSERT_TRUE(child.holds(300));
    const auto model = startReading(child, environment());
    // Nothing restarts it: the detail and the confirmation say nothing of it.
    ProcessDetail detail(*model, *child.record());
    EXPECT_FALSE(detail.restartNote()->isVisibleTo(&detail));
    shoot(detail, QStringLiteral("1-process-detail"));
    {
        ActionConfirmation confirmation(*model, ActionRequest(*child.record()));
        EXPECT_EQ(confirmation.restartNote(), nullptr);
        shoot(confirmation, QStringLiteral("2-stop-confirmation"));
    }

    ASSERT_NO_FATAL_FAILURE(stop(*model, child));
    tick(*model);
    shoot(detail, QStringLiteral("3-process-detail-after-the-stop"));
    const Receipt &started = model->recovery().run()->receipt;
    // Measured on the process itself, before the signal.
    EXPECT_GE(started.before.scopeBytes, 300 * MiB);
    EXPECT_EQ(started.title, QStringLiteral("Stopped ") + child.record()->displayName());
    ASSERT_TRUE(model->outcomeCheck());
    EXPECT_EQ(model->outcomeCheck()->receipt, started.id);

    measureAfterTenSeconds(*model);
    const auto &run = model->recovery().run();
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->phase.is(FixRun::Phase::Case::confirming));
    EXPECT_GE(run->receipt.freedBytes, 300 * MiB);
    EXPECT_TRUE(run->receipt.outcome.startsWith(QStringLiteral("Freed "))) << run->receipt.outcome.toStdString();
    EXPECT_FALSE(run->receipt.outcome.contains(QStringLiteral("came back")));
    shootRun(*model, QStringLiteral("4-receipt-first-measurement"));
    // In the ledger from the first after-measurement on.
    const auto &kept = model->recovery().ledger().receipts;
    EXPECT_TRUE(std::any_of(kept.cbegin(), kept.cend(), [&](const Receipt &r) { return r.id == started.id; }));

    // The minute's end: the receipt is final, and the check's result carries it.
    clock.advance(FixRun::settleAfterStop);
    tick(*model);
    const std::optional<Receipt> final = model->recovery().receipt(started.id);
    ASSERT_TRUE(final);
    EXPECT_TRUE(final->confirmed);
    EXPECT_GE(final->freedBytes, 300 * MiB);
    ASSERT_FALSE(model->outcomes().isEmpty());
    const OutcomeResult &result = model->outcomes().constFirst();
    EXPECT_EQ(result.receipt, started.id);
    EXPECT_EQ(OutcomePanel::resultTitle(result, final), final->outcome);
    EXPECT_EQ(OutcomePanel::freedText(final), Display::bytes(final->freedBytes));
    shootRun(*model, QStringLiteral("5-receipt-final"));
    OutcomePanel panel(*model);
    panel.setFixedWidth(640);
    shoot(panel, QStringLiteral("6-last-action"));
}

TEST_F(StopReceiptLive, AUnitTheServiceManagerRestartsIsToldBeforeAndComesBackAfter)
{
    Holder unit(m_python, folder("webapp"), 100);
    ASSERT_TRUE(unit.holds(100));
    AppModel::Environment env = environment();
    // The unit's main process, with Restart=always.
    const int32_t mainPID = int32_t(unit.pid());
    env.serviceUnits = [mainPID](double) {
        return std::optional(ServiceUnits::Table{{mainPID}, {mainPID}, {mainPID}});
    };
    const auto model = startReading(unit, std::move(env));

    const QString notice = QStringLiteral("The service manager starts this process again when it stops, so stopping "
                                          "it frees its memory only until it is back.");
    EXPECT_EQ(model->restartNotice(*unit.record()), notice);
    ProcessDetail detail(*model, *unit.record());
    EXPECT_TRUE(detail.restartNote()->isVisibleTo(&detail));
    EXPECT_EQ(detail.restartNote()->text(), notice);
    shoot(detail, QStringLiteral("7-unit-process-detail"));
    ActionConfirmation confirmation(*model, ActionRequest(*unit.record()));
    ASSERT_NE(confirmation.restartNote(), nullptr);
    EXPECT_EQ(confirmation.restartNote()->text(), notice);
    shoot(confirmation, QStringLiteral("8-unit-stop-confirmation"));

    ASSERT_NO_FATAL_FAILURE(stop(*model, unit));
    // The manager starts the same command again where it ran.
    Holder again(m_python, folder("webapp"), 100);
    ASSERT_TRUE(again.holds(100));
    readFrom({again.pid()});

    measureAfterTenSeconds(*model);
    const auto &run = model->recovery().run();
    ASSERT_TRUE(run);
    EXPECT_LT(run->receipt.freedBytes, 50 * MiB);
    EXPECT_TRUE(run->receipt.outcome.contains(QStringLiteral("came back"))) << run->receipt.outcome.toStdString();
    shootRun(*model, QStringLiteral("9-unit-receipt-came-back"));
}

TEST_F(StopReceiptLive, TheSameCommandInAnotherFolderIsNotTheStoppedOneComingBack)
{
    Holder server(m_python, folder("webapp"), 100);
    ASSERT_TRUE(server.holds(100));
    const auto model = startReading(server, environment());
    ASSERT_NO_FATAL_FAILURE(stop(*model, server));
    // The same user starts the same command in another project.
    Holder other(m_python, folder("shop"), 100);
    ASSERT_TRUE(other.holds(100));
    ASSERT_EQ(Target(*other.record()).command, Target(*server.record()).command);
    readFrom({other.pid()});

    measureAfterTenSeconds(*model);
    const auto &run = model->recovery().run();
    ASSERT_TRUE(run);
    EXPECT_GE(run->receipt.freedBytes, 100 * MiB);
    EXPECT_TRUE(run->receipt.outcome.startsWith(QStringLiteral("Freed "))) << run->receipt.outcome.toStdString();
    EXPECT_FALSE(run->receipt.outcome.contains(QStringLiteral("came back")));
}

} // namespace
} // namespace korvane::test
