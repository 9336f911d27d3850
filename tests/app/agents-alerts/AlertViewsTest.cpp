// The Alerts page, its banner and settings card, and the Investigation page
// with its chart and outcome panel.
#include "ViewsFixture.h"

#include "app/agents-alerts/AlertBanner.h"
#include "app/agents-alerts/AlertPresentation.h"
#include "app/agents-alerts/AlertSettingsCard.h"
#include "app/agents-alerts/AlertsPage.h"
#include "app/agents-alerts/IncidentChart.h"
#include "app/agents-alerts/InvestigationPage.h"
#include "app/shared/OutcomePanel.h"
#include "app/shared/Parts.h"
#include "kit/IconButton.h"
#include "kit/KitLabel.h"

#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::test {
namespace {

// Finds a button by its raw text, and only if it would be seen were the widget shown; null when
// there is none, which tests use to assert absence. The widget keeps ownership, so look the button
// up again after the page updates.
QPushButton *button(const QWidget *widget, const QString &title)
{
    // Widgets given to deleteLater stay children until their deferred delete is handled, which
    // processEvents need not do. Without this, a button of a replaced row could be returned.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QPushButton *b : widget->findChildren<QPushButton *>())
        if (b->text() == title && b->isVisibleTo(widget))
            return b;
    return nullptr;
}

// One process per workload, with the name used for the id, the label and the path. The CPU and
// memory figures are set on the process; none are set on the workload itself.
Workload workload(const QString &name, int32_t pid, double cpu, uint64_t footprint)
{
    ProcessRecord p = process(pid, 1, QStringLiteral("/usr/bin/") + name);
    p.cpu = cpu;
    p.footprint = footprint;
    Workload w;
    w.id = QStringLiteral("process:") + name;
    w.name = name;
    w.icon = QStringLiteral("terminal");
    w.processes = {p};
    return w;
}

// The five flags of status are, as the rows show, an open alert, some kind switched on, paused,
// muted and the master switch. Their order matters, since all are plain bools and a swap would
// still compile.
TEST(AlertRules, StatusRowAndNotificationsRowFollowTheirTables)
{
    using Button = AlertPresentation::Status::Button;
    // Paused wins over muted, and is offered even with alerts off.
    EXPECT_EQ(AlertPresentation::status(true, true, true, true, false).button, Button::resume);
    EXPECT_EQ(AlertPresentation::status(true, true, false, true, true).button, Button::unmute);
    const auto off = AlertPresentation::status(false, false, false, false, false);
    EXPECT_EQ(off.button, Button::mute);
    EXPECT_FALSE(off.buttonEnabled);
    EXPECT_EQ(off.detail, QStringLiteral("Choose what to watch below."));
    // All kinds off with the master switch on: mute stays usable.
    EXPECT_TRUE(AlertPresentation::status(false, false, false, false, true).buttonEnabled);
    const auto calm = AlertPresentation::status(false, true, false, false, true);
    EXPECT_EQ(calm.icon, QStringLiteral("checkmark.shield"));
    EXPECT_EQ(calm.detail, QStringLiteral("Nothing needs your attention."));
    EXPECT_FALSE(AlertPresentation::status(true, true, false, false, true).detail);

    using State = AlertSettingsCard::NoticeState;
    using Auth = NotificationAuthorization;
    // Only full authorization counts as on; provisional reads as off even with the setting on. A
    // request under way is shown as such while the answer is still undetermined.
    EXPECT_EQ(AlertSettingsCard::noticeState(true, Auth::authorized, false), State::on);
    EXPECT_EQ(AlertSettingsCard::noticeState(true, Auth::provisional, false), State::off);
    EXPECT_EQ(AlertSettingsCard::noticeState(true, Auth::denied, false), State::blocked);
    EXPECT_EQ(AlertSettingsCard::noticeState(false, Auth::notDetermined, true), State::requesting);
    EXPECT_EQ(AlertSettingsCard::buttonTitle(State::requesting), QStringLiteral("Turning on\u2026"));

    ResourceAlert ended;
    ended.interrupted = true;
    ended.subjectExited = true;
    EXPECT_EQ(AlertPresentation::endingSymbol(ended), QStringLiteral("xmark.circle"));
    EXPECT_EQ(AlertPresentation::actionTitle(AlertKind::growth), QStringLiteral("Inspect"));
    EXPECT_EQ(AlertPresentation::actionTitle(AlertKind::disk), QStringLiteral("Review disk space"));
}

TEST(AlertRules, OutcomeAndChartTexts)
{
    OutcomeResult result;
    result.before.cpu = 80;
    result.after.cpu = 35;
    result.before.pressure = Pressure::normal;
    result.after.pressure = Pressure::unknown;
    EXPECT_EQ(OutcomePanel::cpuChange(result), QStringLiteral("80% \u2192 35%"));
    EXPECT_EQ(OutcomePanel::pressureChange(result), QStringLiteral("Normal \u2192 Unavailable"));
    result.before.cpu.reset();
    EXPECT_EQ(OutcomePanel::cpuChange(result), QStringLiteral("\u2014 \u2192 35%"));

    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const OutcomeCheck check(QStringLiteral("Requested model unload"), OutcomeFocus::memory, start, {});
    // The check runs for 60 seconds from its start: 18 seconds in leaves 42, and progress is (60 -
    // 42) / 60 = 0.3.
    EXPECT_EQ(OutcomePanel::remaining(check, start.addSecs(18)), 42);
    EXPECT_DOUBLE_EQ(OutcomePanel::progress(42), 18.0 / 60.0);
    // Before the next reading the latest one predates the action.
    EXPECT_GT(OutcomePanel::remaining(check, start.addSecs(-3)), 60);
    // 63 is what a reading 3 seconds before the start leaves. It must not show as progress, so
    // zero or less is accepted.
    EXPECT_LE(OutcomePanel::progress(63), 0);
    EXPECT_EQ(OutcomePanel::remaining(check, std::nullopt), 60);
    EXPECT_EQ(OutcomePanel::remaining(check, start.addSecs(600)), 0);
    EXPECT_FALSE(OutcomePanel::subjectStatus(check, {}));

    EXPECT_EQ(IncidentChart::axisLabel(OutcomeFocus::memory, 1), QStringLiteral("Elevated"));
    EXPECT_EQ(IncidentChart::axisLabel(OutcomeFocus::memory, 7), QStringLiteral("Critical"));
    EXPECT_EQ(IncidentChart::axisLabel(OutcomeFocus::cpu, 50), QStringLiteral("50%"));
    EXPECT_EQ(IncidentChart::accessibleLabel(OutcomeFocus::cpu), QStringLiteral("CPU history"));
    // The caption after the rule, or before it at the right edge (a refreshed incident).
    EXPECT_EQ(IncidentChart::startLabelX(100, 40, 600), 103);
    // The arguments are the rule's position, the caption's width and the chart's width, with a gap
    // of 3. 100 + 3 + 40 fits in 600, so the caption starts at 103; 590 + 3 + 40 = 633 doesn't, so
    // it starts at 590 - 3 - 40 = 547. With 20, 40 and 30 neither side fits, and -23 is raised to
    // 0.
    EXPECT_EQ(IncidentChart::startLabelX(590, 40, 600), 547);
    EXPECT_EQ(IncidentChart::startLabelX(20, 40, 30), 0);
    IncidentContext empty;
    EXPECT_EQ(IncidentChart::accessibleValue(empty), QStringLiteral("Unavailable"));
    IncidentWork work;
    work.cpu = 41.6;
    EXPECT_EQ(InvestigationPage::workValue(work, OutcomeFocus::cpu), QStringLiteral("42% CPU"));
    EXPECT_EQ(InvestigationPage::workValue(work, OutcomeFocus::memory), QStringLiteral("\u2014"));
}

class AlertViews : public ViewsFixture {};

TEST_F(AlertViews, TheAlertsPageListsOpenAndEndedAlertsAndTheBannerDismisses)
{
    // Set before start so that the load is high from the beginning. It has to last before an alert
    // opens: the page still shows none right after start, and one exists after the run of 65.
    cpu(97);
    const auto model = start();
    AlertsPage empty(*model);
    empty.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts(&empty).contains(QStringLiteral("No alerts")));
    EXPECT_TRUE(texts(&empty).contains(QStringLiteral("Nothing needs your attention.")));
    EXPECT_FALSE(texts(&empty).contains(QStringLiteral("Recent alerts")));
    EXPECT_TRUE(button(&empty, QStringLiteral("Turn on notifications")));

    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    const ResourceAlert alert = model->alerts().activeAlerts().first();
    AlertsPage page(*model);
    page.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("1 to review")));
    EXPECT_TRUE(texts(&page).contains(alert.title));
    ASSERT_TRUE(button(&page, QStringLiteral("Investigate")));
    ASSERT_TRUE(button(&page, QStringLiteral("Mute for an hour")));

    AlertBanner banner(*model, alert);
    EXPECT_TRUE(texts(&banner).contains(alert.title));
    auto *close = banner.findChild<IconButton *>();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Dismiss this alert"));
    close->click();
    // Dismissing only takes the alert out of visibleAlerts; it stays open, so the page marks it
    // Dismissed and still counts 1 to review.
    EXPECT_TRUE(model->alerts().visibleAlerts().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("Dismissed")));
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("1 to review")));

    // Looked up again, not kept from the check above: the page has updated since and may have
    // replaced its buttons.
    button(&page, QStringLiteral("Investigate"))->click();
    EXPECT_EQ(model->selection().page(), Page::investigation);

    // The load falls and stays low for the run, so the alert ends by itself and moves to the
    // recent ones.
    cpu(5);
    run(*model, 35);
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("Recent alerts")));
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("CPU activity eased")));

    // Switching alerts off leaves the kinds as they are but locks them.
    model->preferences().setAlertsEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(texts(&page).contains(QStringLiteral("Alerts are off")));
    EXPECT_FALSE(button(&page, QStringLiteral("Turn on notifications"))->isEnabled());
    EXPECT_FALSE(button(&page, QStringLiteral("Mute for an hour"))->isEnabled());
}

TEST_F(AlertViews, TheInvestigationPageShowsTheEvidenceTheProcessesAndTheResult)
{
    const auto model = start();
    InvestigationPage nothing(*model);
    EXPECT_TRUE(texts(&nothing).contains(QStringLiteral("Nothing to investigate")));

    // A real process, so that liveRecord can read it and the action has something to act on. Its
    // 60 seconds are only a ceiling; the test expects it to end much sooner.
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    const std::optional<ProcessRecord> live = liveRecord(int32_t(child.processId()));
    ASSERT_TRUE(live);
    // Keeps the identity of the real process but takes invented figures, since a sleeping one uses
    // almost no CPU.
    ProcessRecord busy = *live;
    busy.cpu = 98;
    busy.footprint = 48u << 20;
    Workload build = workload(QStringLiteral("cc1plus"), 700, 650, 900u << 20);
    build.processes.prepend(busy);
    const QList<Workload> works{build, workload(QStringLiteral("node"), 701, 30, 2u << 30)};
    cpu(96, build.processes, works);
    run(*model, 65);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 1);
    model->alerts().inspectAlert(model->alerts().activeAlerts().first());

    // An action on the busy process: its before-and-after runs for a minute.
    model->perform(ActionRequest(*live));
    ASSERT_TRUE(model->outcomeCheck());
    // Waits up to 5 seconds for the action to end the child, and collects its exit, as an ended
    // child would otherwise linger as a zombie.
    child.waitForFinished(5000);
    cpu(30, {}, works);
    // 20 stays short of the comparison's 60 seconds, so the page is caught while it still
    // compares.
    run(*model, 20);

    InvestigationPage page(*model);
    QCoreApplication::processEvents();
    // The process lists open as the user would open them.
    for (DisclosureGroup *list : page.findChildren<DisclosureGroup *>())
        list->setOpen(true);
    const QStringList shown = texts(&page);
    EXPECT_TRUE(shown.contains(QStringLiteral("1 \u00b7 Evidence")));
    EXPECT_TRUE(shown.contains(QStringLiteral("cc1plus")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Comparing before and after")));
    EXPECT_TRUE(page.findChild<IncidentChart *>());
    // Two ampersands because a button's text keeps the escaped form. The focus is CPU, so this
    // memory shortcut is not offered.
    EXPECT_FALSE(button(&page, QStringLiteral("Open Memory && models")));
    EXPECT_TRUE(shown.contains(QStringLiteral("sleep is no longer running.")));

    // Refresh: current readings under the same focus, not stored.
    const qsizetype kept = model->alerts().incidents().size();
    button(&page, QStringLiteral("Refresh"))->click();
    ASSERT_TRUE(model->alerts().selectedIncident());
    EXPECT_EQ(model->alerts().selectedIncident()->title, QStringLiteral("Current readings"));
    EXPECT_EQ(model->alerts().selectedIncident()->focus, OutcomeFocus::cpu);
    EXPECT_EQ(model->alerts().incidents().size(), kept);
}

TEST_F(AlertViews, PicturesOfTheAlertsAndInvestigationPages)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    const std::optional<ProcessRecord> live = liveRecord(int32_t(child.processId()));
    ASSERT_TRUE(live);
    ProcessRecord busy = *live;
    busy.cpu = 97;
    busy.footprint = 64u << 20;
    Workload build = workload(QStringLiteral("cc1plus"), 700, 610, 900u << 20);
    build.name = QStringLiteral("korvane (build)");
    build.processes.prepend(busy);
    const QList<Workload> works{build, workload(QStringLiteral("node"), 701, 35, 2u << 30),
                                workload(QStringLiteral("Firefox"), 702, 12, 3u << 30)};
    // The function captures build and works by reference, so both must outlive the last reading
    // taken from it.
    readings.set([&](const QDateTime &now) {
        Sample sample = plainSample(now);
        // Moves between 90 and 96.3 (19 / 3 = 6.33) in a 20-second cycle, which gives the chart a
        // shape while the load stays high.
        sample.cpu = 90 + (now.toSecsSinceEpoch() % 20) / 3.0;
        sample.totalDisk = 500ull << 30;
        // 2 of 500 GiB free raises the disk alert, the second of the two expected below.
        sample.freeDisk = 2ull << 30;
        return Collection{sample, build.processes, works, {}};
    });
    const auto model = start();
    run(*model, 120);
    ASSERT_EQ(model->alerts().activeAlerts().size(), 2);
    // One that ended before, for the recent list.
    model->preferences().setDiskAlerts(false);
    // Switching the kind off has ended its alert; on again, the setting looks as before while the
    // recent list has an entry.
    model->preferences().setDiskAlerts(true);
    model->preferences().setDesktopAlerts(false);
    // Chosen by kind because the order of the active alerts isn't assumed. The copy stays usable
    // when the list changes.
    const ResourceAlert cpuAlert = model->alerts().activeAlerts().first().kind == AlertKind::cpu
        ? model->alerts().activeAlerts().first()
        : model->alerts().activeAlerts().last();
    model->alerts().inspectAlert(cpuAlert);
    model->perform(ActionRequest(*live));
    child.waitForFinished(5000);
    // 70 is past the 60-second comparison, so the pictures show a finished result, unlike the test
    // above.
    run(*model, 70);

    for (const auto &[scheme, suffix] :
         {std::pair{ColorScheme::light, QStringLiteral("light")}, std::pair{ColorScheme::dark, QStringLiteral("dark")}}) {
        AlertsPage alerts(*model);
        const QImage a = picture(&alerts, scheme);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.pixelColor(2, 2).lightnessF() < 0.5, scheme == ColorScheme::dark);
        keep(a, QStringLiteral("alerts-") + suffix + QStringLiteral(".png"));

        InvestigationPage investigation(*model);
        const QImage i = picture(&investigation, scheme);
        ASSERT_FALSE(i.isNull());
        keep(i, QStringLiteral("investigation-") + suffix + QStringLiteral(".png"));

        QWidget holder;
        auto *layout = new QVBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout hands the banner to holder, which deletes it. Zero margins let the picture
        // end at the banner's edge.
        layout->addWidget(new AlertBanner(*model, cpuAlert));
        keep(picture(&holder, scheme, 700), QStringLiteral("banner-") + suffix + QStringLiteral(".png"));
    }
}

} // namespace
} // namespace korvane::test
