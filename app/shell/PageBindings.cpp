// The Your Computer, Autopilot and first-run views over the application's
// models: what they read on every reading and what their buttons call.
#include "app/dashboard/MemoryGauge.h"
#include "app/dashboard/ProcessorCard.h"
#include "app/dashboard/WeekCard.h"
#include "app/model/FileReveal.h"
#include "app/overview/AutopilotView.h"
#include "app/overview/OnboardingView.h"
#include "app/overview/OverviewView.h"
#include "app/overview/StabilityCard.h"
#include "app/shell/FixFlowBindings.h"
#include "app/shell/ShellServices.h"
#include "app/shell/WatchHelper.h"
#include "app/storage-network/LowDiskButton.h"
#include "app/storage-network/LowDiskCard.h"
#include "app/storage-network/SystemServicesCard.h"
#include "core/alerts/WatchContract.h"
#include "platform/SettingsStore.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

namespace korvane {

namespace {
using namespace FixFlowBindings;

// Packs the model into callbacks so the view needs no knowledge of it. The model is held through a
// QPointer that each callback tests before use. The watch helper and the settings store are plain
// pointers, so they must outlive the callbacks; the helper may be null.
OverviewView::Source overviewSource(AppModel &model, ShellServices &services)
{
    QPointer<AppModel> app(&model);
    WatchHelper *watch = services.watch;
    SettingsStore *settings = &services.standardSettings();
    OverviewView::Source source;
    source.state = [app, watch, settings]() -> OverviewView::State {
        // Once the model is gone the view gets a default state instead of a dangling read.
        OverviewView::State s;
        if (!app)
            return s;
        RecoveryModel &r = app->recovery();
        // Read once, so everything in this state that depends on the time uses the same instant.
        const QDateTime now = app->clock().now();
        s.diagnosis = r.diagnosis();
        s.forecast = r.forecast();
        s.findings = r.findings();
        s.rescuable = r.rescuable();
        s.ledger = r.ledger();
        s.scans = r.scans();
        s.fixing = r.fixing();
        s.memoryLabel = r.memoryLabel();
        s.sample = app->sample();
        s.appAlive = r.app() != nullptr;
        // Filled by position, so the order must match the fields of the shield's state. Free disk
        // space is left empty without a sample, which keeps "unknown" apart from 0 bytes.
        s.shield = {r.forecast(), r.findings(), r.shieldWarnings(), warningsAllowed(*app, watch), r.shieldRescue(),
                    app->sample() ? std::optional<uint64_t>(app->sample()->freeDisk) : std::nullopt};
        s.held = r.holds().items;
        s.keptCopies = r.keptCopies();
        s.holdCandidates = r.holdCandidates();
        s.holdProblem = r.holdProblem();
        s.stabilityIssues = r.stabilityIssues();
        s.recentRestarts = r.stabilityLog().restartsWithin(StabilityCard::recentSpan, now);
        s.editorWindows = r.editorWindows();
        s.systemActivities = r.systemActivities();
        s.backgroundItems = r.backgroundItems();
        SetupChecklist::State &c = s.checklist;
        c.hidden = settings->boolValue(SetupChecklist::hiddenKey).value_or(false);
        c.ledgerFixes = r.ledger().fixes;
        // Without a helper each of these flags is false, so the checklist sees a watcher that is
        // neither installed nor running.
        c.watcherInstalled = watch && watch->installed();
        c.watcherEnabled = watch && watch->enabled();
        c.watcherRegistered = watch && watch->status() == LoginItem::Status::enabled;
        c.watcherRunning = watch && watch->running();
        c.loginEnabled = watch && watch->mainAppLoginEnabled();
        c.warningsAllowed = warningsAllowed(*app, watch);
        const QList<AutopilotRule> &rules = r.autopilot().rules;
        // One enabled rule is enough; an empty rule list gives false.
        c.anyRuleEnabled = std::any_of(rules.begin(), rules.end(), [](const AutopilotRule &rule) { return rule.enabled; });
        return s;
    };

    OverviewView::Actions &a = source.actions;
    a.review = [app](const Finding &finding) {
        if (app)
            app->recovery().review(finding);
    };
    a.fixAllSafe = [app](const QList<Finding> &findings) {
        if (app)
            FixFlowBindings::fixAllSafe(*app, findings);
    };
    a.shield.showRescue = [app] {
        if (app)
            app->showRescue();
    };
    a.shield.enableWarnings = [app, watch] {
        if (app)
            enableWarnings(*app, watch);
    };
    a.shield.setShieldRescue = [app](bool on) {
        if (app)
            app->recovery().setShieldRescue(on);
    };
    // Makes a new button on each call, without handing it a parent, so the caller has to adopt it.
    // The result is null once the model is gone. The string tells this button's place apart from
    // the one on the stability card.
    a.shield.diskHandoff = [app, settings]() -> QWidget * {
        return app ? new DiskHandoffButton(*app, QStringLiteral("shield"), *settings, app->clock().now()) : nullptr;
    };
    a.stabilityDiskHandoff = [app, settings]() -> QWidget * {
        return app ? new DiskHandoffButton(*app, QStringLiteral("stability"), *settings, app->clock().now()) : nullptr;
    };
    a.holds.hold = [app](const HoldCandidate &candidate) {
        if (app)
            app->recovery().hold(candidate);
    };
    a.holds.resume = [app](const QString &id) {
        if (app)
            app->recovery().resumeHold(id);
    };
    a.holds.resumeAll = [app] {
        if (app)
            app->recovery().resumeAllHolds();
    };
    // Opening a file or folder that fails says why.
    const auto tellFailure = [app](const std::optional<QString> &failure) {
        // An empty optional means the file or folder opened, so no toast appears.
        if (failure && app)
            app->toasts().notify(*failure);
    };
    a.keptCopies.reveal = [tellFailure](const QString &path) { tellFailure(FileReveal::reveal(path)); };
    a.keptCopies.dismiss = [app] {
        if (app)
            app->recovery().dismissKeptCopies();
    };
    a.receipts = receiptServices(model);
    a.openURL = [](const QString &url) { QDesktopServices::openUrl(QUrl(url)); };
    a.reveal = [tellFailure](const QString &path) { tellFailure(FileReveal::reveal(path)); };
    a.openLoginItems = [tellFailure] {
        // The desktop's login items live in the autostart folder.
        const QString folder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)).filePath(QStringLiteral("autostart"));
        // The autostart folder need not exist yet, and there would be nothing to open; mkpath also
        // succeeds when the folder is already there.
        QDir().mkpath(folder);
        tellFailure(FileReveal::openFolder(folder));
    };
    // Copies the function assigned above. Moved before that assignment, it would copy an empty
    // one; the same holds for enableWarnings below.
    a.checklist.showRescue = a.shield.showRescue;
    a.checklist.turnOnWatch = [app, watch] {
        if (app)
            turnOnWatch(*app, watch);
    };
    // Answers with the state read back after the change, not with the state asked for, so the
    // checklist sees false if login start did not take effect. The statuses are refreshed first so
    // that the answer is current.
    a.checklist.openAtLogin = [watch] {
        if (!watch)
            return false;
        watch->setMainAppLogin(true);
        watch->refreshStatuses();
        return watch->mainAppLoginEnabled();
    };
    a.checklist.enableWarnings = a.shield.enableWarnings;
    a.checklist.openAutopilot = [app] {
        if (app)
            app->selection().setPage(Page::autopilot);
    };
    a.checklist.hide = [app, settings] {
        // The flag goes to the store and not through the model, so the model's signal is emitted
        // by hand to make the views that follow it read their state again. The flag is saved even
        // if the model is gone.
        settings->setBool(SetupChecklist::hiddenKey, true);
        if (app)
            Q_EMIT app->changed();
    };
    // Starts empty, with no reading and 0 recoverable bytes; the first update fills it.
    a.memoryGauge.make = [] { return new MemoryGauge(std::nullopt, 0); };
    a.memoryGauge.update = [](QWidget *gauge, const std::optional<Sample> &sample, uint64_t recoverable,
                              std::optional<ThemeColor> tint) {
        // The cast is unchecked, so update may only be given a widget that came from the make
        // function beside it. The disk, services and week cards follow the same rule.
        static_cast<MemoryGauge *>(gauge)->setReading(sample, recoverable, tint);
    };
    // Shared by make and update, so a fresh card and a refreshed one are built from the same
    // inputs.
    const auto diskInputs = [](AppModel &m) -> DiskHandoffCard::Inputs {
        RecoveryModel &r = m.recovery();
        return {r.forecast(), r.stabilityIssues(), r.stabilityLog()};
    };
    a.diskHandoffCard.make = [app, diskInputs, settings]() -> QWidget * {
        // Null when the model is gone, so the caller must be ready for a missing card.
        return app ? new DiskHandoffCard(*app, diskInputs(*app), *settings, app->clock().now()) : nullptr;
    };
    a.diskHandoffCard.update = [app, diskInputs](QWidget *card) {
        if (app)
            static_cast<DiskHandoffCard *>(card)->setState(diskInputs(*app), app->clock().now());
    };
    a.processorCard = [app]() -> QWidget * { return app ? new ProcessorCard(*app) : nullptr; };
    // An empty process list in a reading proves nothing about the services.
    const auto processesRead = [](AppModel &m) { return !m.sample() || !m.recovery().processes().isEmpty(); };
    // The second argument says whether the service list can be relied on. With no sample yet it is
    // true, with a sample and some processes it is true, and with a sample but an empty process
    // list it is false.
    a.systemServicesCard.make = [app, processesRead]() -> QWidget * {
        return app ? new SystemServicesCard(app->recovery().systemServices(), processesRead(*app)) : nullptr;
    };
    a.systemServicesCard.update = [app, processesRead](QWidget *card) {
        if (app)
            static_cast<SystemServicesCard *>(card)->setState(app->recovery().systemServices(), processesRead(*app));
    };
    // Takes the ledger and the time together, and update passes the same pair, so the card's week
    // moves on with the model's clock.
    a.weekCard.make = [app]() -> QWidget * {
        return app ? new WeekCard(app->recovery().ledger(), app->clock().now()) : nullptr;
    };
    a.weekCard.update = [app](QWidget *card) {
        if (app)
            static_cast<WeekCard *>(card)->setState(app->recovery().ledger(), app->clock().now());
    };
    // Uses the model's clock while it exists, so the view agrees with the rest of the state on
    // what time it is; after that, the system's UTC time.
    a.now = [app] { return app ? app->clock().now() : QDateTime::currentDateTimeUtc(); };
    return source;
}
} // namespace

// Builds the source first and hands it to the constructor that takes one, so the callbacks cannot
// rely on this view existing yet.
OverviewView::OverviewView(AppModel &model, ShellServices &services, QWidget *parent)
    : OverviewView(overviewSource(model, services), parent)
{
    // The recovery model has its own changed signal, so both are followed; with only the first, a
    // change announced by the recovery model alone would not reach the view.
    follow(&model, &AppModel::changed);
    follow(&model.recovery(), &RecoveryModel::changed);
}

// The lambda is called on the spot to build the source before the delegated constructor runs. Its
// references to the model are used only during that call; the callbacks that live on hold the
// QPointer instead.
AutopilotView::AutopilotView(AppModel &model, ShellServices &services, QWidget *parent)
    : AutopilotView(
          [&model, watch = services.watch] {
              QPointer<AppModel> app(&model);
              Source source;
              source.state = [app, watch]() -> State {
                  State s;
                  // A default state here leaves appAlive to the default of State, so the view is
                  // never fed from a deleted model.
                  if (!app)
                      return s;
                  RecoveryModel &r = app->recovery();
                  s.appAlive = r.app() != nullptr;
                  s.autopilot = r.autopilot();
                  s.receipts = r.ledger().receipts;
                  s.footprints = r.appFootprints();
                  s.budgets = r.budgets();
                  s.delivery = delivery(*app, watch);
                  return s;
              };
              source.actions.setAutopilot = [app](bool on) {
                  if (app)
                      app->recovery().setAutopilot(on);
              };
              // Rules are addressed by id, not by their position in the list, so the switch still
              // reaches the right rule if the list changes.
              source.actions.setRule = [app](const QString &id, bool on) {
                  if (app)
                      app->recovery().setRule(id, on);
              };
              // Built from the model itself and the helper, which may be null, while the source is
              // being put together.
              source.actions.budgets = budgetActions(model, watch);
              return source;
          }(),
          parent)
{
    follow(&model, &AppModel::changed);
    follow(&model.recovery(), &RecoveryModel::changed);
}

// Built like the Autopilot view: the source comes from a lambda called at once, then the other
// constructor runs with a default Pace.
OnboardingView::OnboardingView(AppModel &model, ShellServices &services, QWidget *parent)
    : OnboardingView(
          [&model, &services] {
              QPointer<AppModel> app(&model);
              WatchHelper *watch = services.watch;
              SettingsStore *store = &services.standardSettings();
              Source source;
              source.state = [app, watch]() -> State {
                  State s;
                  if (!app)
                      return s;
                  RecoveryModel &r = app->recovery();
                  // The offer appears only when the helper exists, is installed and has no
                  // decision yet; a user who has chosen is not asked again.
                  s.offersWatch = watch && watch->installed() && !watch->decided();
                  s.detectedTools = r.detectedTools();
                  s.scans = r.scans();
                  s.findings = r.findings();
                  s.diagnosis = r.diagnosis();
                  s.run = r.run();
                  s.receipts = r.ledger().receipts;
                  s.warningsAllowed = warningsAllowed(*app, watch);
                  return s;
              };
              Actions &a = source.actions;
              a.finish = [app, store] {
                  // Saved before the signal goes out, because listeners look at the flag when they
                  // hear of the change.
                  store->setBool(onboardedKey, true);
                  // The root view closes the flow on the next change it hears of.
                  if (app)
                      Q_EMIT app->changed();
              };
              a.turnOnWatch = [app, watch] {
                  if (app)
                      turnOnWatch(*app, watch);
              };
              a.declineWatch = [app, store, watch] {
                  // Writes an explicit false, which is different from leaving the flag unset. The
                  // helper applies it next and the tray is synced last. Without a helper the
                  // refusal is still saved.
                  store->setBool(WatchContract::Key::enabled, false);
                  if (watch)
                      watch->apply();
                  if (app)
                      app->watcherKeeper().syncTray();
              };
              // The done callback is moved into the fix. If the model is already gone, no fix
              // starts and done is not called.
              a.fix = [app](const Finding &finding, std::function<void()> done) {
                  if (app)
                      FixFlowBindings::fix(*app, finding, std::move(done));
              };
              a.enableWarnings = [app, watch] {
                  if (app)
                      enableWarnings(*app, watch);
              };
              a.dismissRun = [app] {
                  if (app)
                      app->recovery().dismissRun();
              };
              a.receipts = receiptServices(model);
              return source;
          }(),
          Pace{}, parent)
{
    // Scans, findings and the run come from the recovery model, so its signal is needed beside the
    // application model's to move the flow forward.
    follow(&model, &AppModel::changed);
    follow(&model.recovery(), &RecoveryModel::changed);
}

} // namespace korvane
