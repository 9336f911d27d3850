// The dashboard on live readings of this machine, rendered offscreen in light
// and dark at the window's usual and smallest content widths. The PNGs go to
// $KORVANE_SHOTS_DIR, else to "shots/dashboard" in the build folder, to be
// looked at.
#include "DashboardSupport.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/MemoryGauge.h"
#include "app/dashboard/MemoryModelsPage.h"
#include "app/dashboard/ProcessorCard.h"
#include "app/dashboard/ProcessorLine.h"
#include "app/dashboard/SystemActivityPage.h"
#include "app/dashboard/WeekCard.h"
#include "app/model/ModelFixture.h"
#include "kit/Theme.h"

#include <QApplication>
#include <QChartView>
#include <QDir>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace korvane::test {
namespace {

// The folder is made on the way, so a caller can save into the returned path at once. One that
// cannot be made shows up later as a failed save in shoot().
QString shotsDir()
{
    const QString dir = qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR")
                            ? qEnvironmentVariable("KORVANE_SHOTS_DIR")
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/../shots/dashboard");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// The page in the main window's detail column: canvas behind, 24 at the
// sides, 8 above and 24 below.
class Column : public QWidget {
public:
    Column(QWidget *page, ColorScheme scheme)
    {
        setPalette(Theme::palette(scheme, Accent::lagoon));
        setAutoFillBackground(true);
        // Read back only after the scheme's palette is set: canvas() resolves against it, so the
        // other order would give the canvas colour of the wrong scheme.
        QPalette p = palette();
        p.setColor(QPalette::Window, Theme::canvas().resolve(p));
        setPalette(p);
        auto *layout = new QVBoxLayout(this);
        // At 760 wide the page is left 760 - 48 = 712, the bound shoot() checks.
        layout->setContentsMargins(24, 8, 24, 24);
        layout->addWidget(page);
        // Needed from the second picture on: shoot() hides the page when it is done, and an
        // explicitly hidden child stays hidden when its parent is shown.
        page->show();
    }
};

// Saves the column at a width: whole, and as the first 700 points a window shows.
void shoot(QWidget *page, ColorScheme scheme, int width, const QString &name)
{
    Column column(page, scheme);
    column.resize(width, 700);
    column.show();
    QApplication::processEvents();
    // heightForWidth() is -1 for a layout whose height does not depend on its width; the size hint
    // then decides.
    const int height = std::max(column.heightForWidth(width), column.sizeHint().height());
    column.resize(width, height);
    QApplication::processEvents();
    const QString suffix = (scheme == ColorScheme::dark ? QStringLiteral("-dark-") : QStringLiteral("-light-"))
                         + QString::number(width);
    const QImage whole = column.grab().toImage();
    ASSERT_FALSE(whole.isNull());
    EXPECT_TRUE(whole.save(shotsDir() + QLatin1Char('/') + name + suffix + QStringLiteral(".png")));
    // The minimum matters for a short page: QImage::copy() fills whatever lies past the image with
    // blank pixels.
    EXPECT_TRUE(whole.copy(0, 0, width, std::min(700, whole.height()))
                    .save(shotsDir() + QLatin1Char('/') + name + suffix + QStringLiteral("-window.png")));
    // Nothing wider than the column.
    EXPECT_LE(page->width(), width - 48) << name.toStdString();
    // The caller still owns the page.
    page->hide();
    // Without this the column's destructor would delete the page, which the callers keep on the
    // stack or delete themselves.
    page->setParent(nullptr);
}

class LiveShots : public ModelFixture {};

TEST_F(LiveShots, PagesOnLiveReadings)
{
    FakeModelServer server;
    // The environment is moved into the model, so every change to it comes before that. The server
    // is declared before the model and so outlives it.
    AppModel::Environment env = environment();
    env.clock = &SystemClock::shared();
    env.collect = {}; // this machine
    env.ollamaPort = server.start();
    AppModel model(std::move(env));
    ASSERT_TRUE(spinUntil([&] { return model.sample() && sleeper.waiting(model.preferences().interval()) > 0; }, 30000));

    {
        HistoryPage history(model);
        EXPECT_TRUE(labelTexts(&history).contains(QStringLiteral("Waiting for readings\u2026")));
        // One page serves both schemes, since shoot() hands it back without a parent.
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
            shoot(&history, scheme, 760, QStringLiteral("history-first-reading"));
    }
    // Processor figures need two readings some time apart.
    for (int i = 0; i < 3; ++i) {
        // A real sleep, because the readings come from this machine: three rounds put at least 2.1
        // seconds between the first reading and the last.
        QThread::msleep(700);
        tick(model);
    }
    ASSERT_TRUE(model.sample()->cpu);
    bool checked = false;
    // The check has to finish before the pages are built, as the models page is expected to name a
    // model below.
    runTask(model.localModels().check(), checked);
    ASSERT_TRUE(spinUntil([&] { return checked; }));
    model.addEvent(QStringLiteral("Stopped leftover helpers"), QStringLiteral("node \u00b7 PID 48,213"),
                   QStringLiteral("action"));
    model.addEvent(QStringLiteral("Memory pressure: elevated"), QStringLiteral("Changed from normal to elevated."),
                   QStringLiteral("pressure"));
    settle();

    // One hour old, confirmed, and down from critical to normal with 1.5 GiB freed, so the week
    // card has a fix to count and a rescue to show.
    RecoveryLedger ledger;
    Receipt receipt;
    receipt.date = model.clock().now().addSecs(-3600);
    receipt.freedBytes = 1536 * MiB;
    receipt.confirmed = true;
    receipt.before.pressure = Pressure::critical;
    receipt.after.pressure = Pressure::normal;
    ledger.receipts = {receipt};

    // Two schemes at two widths with four subjects and two files apiece make 32 pictures. The
    // pages are built afresh for each round.
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const int width : {1000, 760}) {
            SystemActivityPage activity(model);
            shoot(&activity, scheme, width, QStringLiteral("system-activity"));
            HistoryPage history(model);
            EXPECT_EQ(history.findChildren<QChartView *>().size(), 2);
            shoot(&history, scheme, width, QStringLiteral("history"));
            MemoryModelsPage models(model);
            EXPECT_TRUE(labelTexts(&models).contains(QStringLiteral("llama3.2:3b")));
            shoot(&models, scheme, width, QStringLiteral("memory-models"));

            // Has no parent before or after shoot(), so it is deleted by hand below, and the four
            // views in its layout go with it.
            auto *parts = new QWidget;
            auto *stack = new QVBoxLayout(parts);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(16);
            stack->addWidget(new MemoryGauge(model.sample(), 1200 * MiB));
            stack->addWidget(new ProcessorLine(model));
            stack->addWidget(new ProcessorCard(model));
            stack->addWidget(new WeekCard(ledger, model.clock().now()));
            shoot(parts, scheme, width, QStringLiteral("parts"));
            delete parts;
        }
    }
}

} // namespace
} // namespace korvane::test
