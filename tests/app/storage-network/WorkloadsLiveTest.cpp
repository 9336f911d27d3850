// The workloads page and the Network page on the live machine: real
// processes grouped by project and app, the page's rows, and pictures of the
// pages in light and dark (KORVANE_SHOTS_DIR, else shots/ in the build folder).
#include "WorkloadLiveFixture.h"

#include "kit/DisclosureChevron.h"
#include "kit/Theme.h"
#include "app/model/NetworkActivityModel.h"
#include "app/model/ReadOuts.h"
#include "app/storage-network/ActionConfirmation.h"
#include "app/storage-network/NetworkActivityView.h"
#include "app/storage-network/ProcessDetail.h"
#include "app/storage-network/PortsView.h"
#include "app/storage-network/WorkloadList.h"
#include "app/storage-network/WorkloadsView.h"
#include "app/model/ProcessLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane::test {
namespace {

using WorkloadsLive = WorkloadLiveFixture;

QString shotsDir()
{
    const QString dir = qEnvironmentVariableIsSet("KORVANE_SHOTS_DIR")
        ? qEnvironmentVariable("KORVANE_SHOTS_DIR")
        : QCoreApplication::applicationDirPath() + QStringLiteral("/../shots/workloads");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

// The page as the window shows it: on the canvas, inset, scrolled to the top.
void shoot(QWidget *page, const QString &name, QSize size)
{
    QScrollArea frame;
    frame.setFrameShape(QFrame::NoFrame);
    frame.setWidgetResizable(true);
    auto *inset = new QWidget;
    inset->setAutoFillBackground(true);
    QPalette palette = inset->palette();
    palette.setColor(QPalette::Window, Theme::canvas().resolve(palette));
    inset->setPalette(palette);
    auto *layout = new QVBoxLayout(inset);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(page);
    layout->addStretch(1);
    frame.setWidget(inset);
    frame.resize(size);
    frame.show();
    spinUntil([] { return false; }, 300);
    const QImage image = frame.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString path = shotsDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

TEST_F(WorkloadsLive, GroupsRealProcessesByProjectAndOpensTheirDetail)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString folder = project(QStringLiteral("atlas-web"));
    const uint16_t port = freePort();
    TestChild server(python(), {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                                QStringLiteral("127.0.0.1"), QString::number(port)},
                     folder);
    // A second process working in the same project joins the server's group.
    TestChild worker(python(), {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(120)")}, folder);
    ASSERT_TRUE(accepts(port));
    startModel();
    tick();

    const std::optional<Workload> found = workloadHolding(server.pid());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("project:") + folder);
    EXPECT_EQ(found->name, QStringLiteral("atlas-web"));
    EXPECT_EQ(found->projectPath, folder);
    EXPECT_TRUE(std::any_of(found->processes.cbegin(), found->processes.cend(),
                            [&](const ProcessRecord &p) { return p.pid == worker.pid(); }));
    // The rest of the machine is there too, grouped: fewer workloads than processes.
    EXPECT_GT(model->workloads().size(), 1);
    EXPECT_LT(model->workloads().size(), model->processes().size());

    // The page as the window holds it: in the one scroll area, where only
    // what is on screen is made; the project's row is scrolled to.
    QScrollArea frame;
    frame.setWidgetResizable(true);
    auto *view = new WorkloadsView(*model);
    frame.setWidget(view);
    frame.resize(1000, 800);
    frame.show();
    QCoreApplication::processEvents();
    QAbstractButton *row = view->list()->reveal(found->id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->objectName(), QStringLiteral("workload:") + found->id);
    row->click();
    EXPECT_TRUE(view->expanded().contains(found->id));
    const std::optional<ProcessRecord> current = record(server.pid());
    ASSERT_TRUE(current);
    view->list()->rows()->reveal(WorkloadList::lineKey(current->id()));
    QAbstractButton *line = view->list()->processLine(current->id());
    ASSERT_TRUE(line);
    EXPECT_EQ(line->objectName(), QStringLiteral("process:") + current->id());
    line->click();
    ASSERT_TRUE(model->selection().selectedProcess());
    EXPECT_EQ(model->selection().selectedProcess()->id(), current->id());

    // The process id finds its workload.
    model->selection().setSearch(QStringLiteral("  %1 ").arg(server.pid()));
    const QList<Workload> filtered = ReadOuts::filteredWorkloads(*model);
    EXPECT_TRUE(std::any_of(filtered.cbegin(), filtered.cend(), [&](const Workload &w) { return w.id == found->id; }));
    model->selection().setSearch(QString());
}

// Two web servers that read alike, one in each of two projects: every place
// where one is picked to be stopped says which one it is, and the pictures
// show the unfolded projects and the stop confirmation.
TEST_F(WorkloadsLive, ServersThatReadAlikeAreToldApartWhereTheyAreStopped)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString shopFolder = project(QStringLiteral("shop-api"));
    const QString blogFolder = project(QStringLiteral("blog"));
    const QStringList serve{QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                            QStringLiteral("127.0.0.1")};
    const uint16_t shopPort = freePort();
    const uint16_t blogPort = freePort();
    TestChild shop(python(), serve + QStringList{QString::number(shopPort)}, shopFolder);
    TestChild blog(python(), serve + QStringList{QString::number(blogPort)}, blogFolder);
    ASSERT_TRUE(accepts(shopPort));
    ASSERT_TRUE(accepts(blogPort));
    startModel();
    tick();
    const std::optional<ProcessRecord> shopRecord = record(shop.pid());
    const std::optional<ProcessRecord> blogRecord = record(blog.pid());
    ASSERT_TRUE(shopRecord && blogRecord);
    ASSERT_EQ(shopRecord->displayName(), blogRecord->displayName());

    // Each reads as its name and what tells it from the other.
    const QString shopLabel = processLabel(*model, *shopRecord);
    const QString blogLabel = processLabel(*model, *blogRecord);
    EXPECT_NE(shopLabel, blogLabel);
    for (const QString &label : {shopLabel, blogLabel})
        EXPECT_TRUE(label.startsWith(shopRecord->displayName() + QStringLiteral(" \u00B7 "))) << label.toStdString();

    const auto texts = [](const QWidget &widget) {
        QStringList shown;
        for (const QLabel *label : widget.findChildren<QLabel *>())
            shown.append(label->text());
        return shown;
    };
    const QPalette original = QApplication::palette();
    for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, "light"}, std::pair{ColorScheme::dark, "dark"}}) {
        SCOPED_TRACE(suffix);
        QApplication::setPalette(Theme::palette(scheme, Accent::lagoon));
        const QString tail = QStringLiteral("-") + QLatin1String(suffix);

        // Apps & projects, both projects unfolded, found by their server's name.
        model->selection().setSearch(QStringLiteral("http.server"));
        QScrollArea frame;
        frame.setWidgetResizable(true);
        auto *workloads = new WorkloadsView(*model);
        frame.setWidget(workloads);
        frame.resize(980, 700);
        frame.show();
        QCoreApplication::processEvents();
        for (const QString &folder : {shopFolder, blogFolder}) {
            QAbstractButton *row = workloads->list()->reveal(QStringLiteral("project:") + folder);
            ASSERT_TRUE(row);
            row->click();
        }
        for (const auto &[record, label] : {std::pair{*shopRecord, shopLabel}, std::pair{*blogRecord, blogLabel}}) {
            workloads->list()->rows()->reveal(WorkloadList::lineKey(record.id()));
            QAbstractButton *line = workloads->list()->processLine(record.id());
            ASSERT_TRUE(line);
            EXPECT_EQ(line->accessibleName(), label);
            EXPECT_TRUE(texts(*line).contains(label));
        }
        frame.takeWidget();
        shoot(workloads, QStringLiteral("alike-workloads") + tail, {980, 700});
        model->selection().setSearch(QString());

        // The detail and the stop confirmation over it name the same one.
        ProcessDetail detail(*model, *shopRecord);
        detail.show();
        EXPECT_TRUE(texts(detail).contains(shopLabel));
        ASSERT_TRUE(detail.stopButton()->isEnabled());
        detail.stopButton()->click();
        ASSERT_TRUE(detail.confirmation());
        spinUntil([] { return false; }, 300);
        EXPECT_TRUE(texts(*detail.confirmation()).contains(shopLabel));
        EXPECT_TRUE(detail.confirmation()->grab().toImage().save(shotsDir() + QStringLiteral("/alike-stop-confirmation")
                                                                 + tail + QStringLiteral(".png")));
        detail.confirmation()->reject();
    }
    QApplication::setPalette(original);
    EXPECT_TRUE(shop.running());
    EXPECT_TRUE(blog.running());
}

TEST_F(WorkloadsLive, PagesInLightAndDark)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString folder = project(QStringLiteral("atlas-web"));
    const uint16_t port = freePort();
    TestChild server(python(), {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                                QStringLiteral("127.0.0.1"), QString::number(port)},
                     folder);
    ASSERT_TRUE(accepts(port));
    startModel();
    // Rates need two readings some time apart.
    spinUntil([] { return false; }, 1500);
    tick();
    const std::optional<ProcessRecord> current = record(server.pid());
    ASSERT_TRUE(current);
    const QString projectId = QStringLiteral("project:") + folder;

    NetworkActivityModel &network = model->networkActivity();
    network.setPortQuery(QString::number(port));
    finish(network.lookupPort());
    finish(network.refreshNetwork());

    const QPalette original = QApplication::palette();
    for (const auto &[scheme, suffix] : {std::pair{ColorScheme::light, "light"}, std::pair{ColorScheme::dark, "dark"}}) {
        SCOPED_TRACE(suffix);
        QApplication::setPalette(Theme::palette(scheme, Accent::lagoon));
        const QString tail = QStringLiteral("-") + QLatin1String(suffix);

        auto *workloads = new WorkloadsView(*model);
        workloads->list()->toggle(projectId);
        // The largest workload unfolded too, so the picture shows an unfolded part.
        if (!ReadOuts::filteredWorkloads(*model).isEmpty())
            workloads->list()->toggle(ReadOuts::filteredWorkloads(*model).constFirst().id);
        shoot(workloads, QStringLiteral("workloads") + tail, {1100, 820});

        ProcessDetail detail(*model, *current);
        detail.show();
        spinUntil([] { return false; }, 200);
        EXPECT_TRUE(detail.grab().toImage().save(shotsDir() + QStringLiteral("/process-detail") + tail + QStringLiteral(".png")));

        auto *ports = new PortsView(*model);
        shoot(ports, QStringLiteral("ports") + tail, {1100, 820});

        auto *connections = new NetworkActivityView(*model);
        // One row opened, to show its addresses.
        if (auto *chevron = connections->findChild<DisclosureChevron *>())
            chevron->click();
        shoot(connections, QStringLiteral("connections") + tail, {1100, 1100});
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace korvane::test
