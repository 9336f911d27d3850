/*
 * Turns the models' state and the watcher control into plain structs and callbacks for the views,
 * and registers the four sheets the main window can show. Callbacks that reach the application
 * model hold it through a QPointer and check it on each call, so one that outlives the model does
 * nothing. For each sheet, install() pairs a test of stored or model state with a factory and a
 * close action, and that action changes the model or asks the onboarding view to close instead of
 * deleting a widget. The rescue and run sheets are rebuilt whenever the fix model changes, while a
 * review is built once from the finding it opens with.
 */
#include "app/shell/FixFlowBindings.h"

#include "app/fixflow/FixReviewSheet.h"
#include "app/fixflow/RescueSheet.h"
#include "app/fixflow/RunSheet.h"
#include "app/fixflow/ShareReceiptButton.h"
#include "app/fixflow/ViewParts.h"
#include "app/overview/OnboardingView.h"
#include "app/shell/RootView.h"
#include "app/shell/ShellServices.h"
#include "app/shell/WatchHelper.h"
#include "core/alerts/WatcherSupervision.h"
#include "maker/brand/Brenvik.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoroTask>

#include <memory>

namespace korvane {

namespace {
// A plain "not allowed" from the alerts model is reported as notAsked, so callers of this helper
// can't tell a refusal from a question never put.
WarningRoute::AppPermission appPermission(AppModel &model)
{
    return model.alerts().appNotificationsAllowed() ? WarningRoute::AppPermission::allowed
                                           : WarningRoute::AppPermission::notAsked;
}

// The parameters are taken by value because the coroutine frame has to own them: a reference would
// dangle once the caller returned while the fix is suspended. `done` runs even when the model was
// already gone and nothing was fixed, so it signals the end of the request and not success.
QCoro::Task<> runFix(QPointer<RecoveryModel> recovery, Finding finding, std::function<void()> done)
{
    if (recovery) {
        QCoro::Task<> fixing = recovery->fix(std::move(finding), false, true, {});
        co_await std::move(fixing);
    }
    if (done)
        done();
}

// Owns its list of findings for the same reason as runFix(), and ends at once when the model is
// gone.
QCoro::Task<> runFixAll(QPointer<RecoveryModel> recovery, QList<Finding> findings)
{
    if (!recovery)
        co_return;
    QCoro::Task<> fixing = recovery->fixAllSafe(std::move(findings));
    co_await std::move(fixing);
}

// A sheet's content that redraws itself from the fix model.
class LiveSheet : public QWidget {
public:
    LiveSheet(RecoveryModel &recovery, std::function<QWidget *()> make, QWidget *parent)
        : QWidget(parent), m_make(std::move(make))
    {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        // Keeps the sheet at its content's size hint, so it grows and shrinks with each redraw.
        m_layout->setSizeConstraint(QLayout::SetFixedSize);
        // The first redraw() needs both m_make and m_layout, so it comes last. The sheet is the
        // connection's receiver, so model changes stop reaching it once it is destroyed.
        connect(&recovery, &RecoveryModel::changed, this, &LiveSheet::redraw);
        redraw();
    }

private:
    void redraw()
    {
        // A null result means there is nothing to draw, for instance a run just dismissed. The
        // last content then stays up until the window takes the sheet away, instead of flashing
        // empty.
        QWidget *next = m_make();
        if (!next)
            return;
        ViewParts::replaceContent(m_layout, m_shown, next, this);
    }

    std::function<QWidget *()> m_make;
    QVBoxLayout *m_layout;
    QWidget *m_shown = nullptr;
};
} // namespace

namespace FixFlowBindings {

bool warningsAllowed(AppModel &model, WatchHelper *watch)
{
    // The watcher counts only when it is both installed and enabled. Otherwise its permission
    // isn't read and notAsked stands in for it, leaving the application's own permission to
    // decide.
    const bool watchOn = watch && watch->installed() && watch->enabled();
    return WarningRoute::reachable(watchOn,
                                   watchOn ? watch->permission() : WatchContract::NoticePermission::notAsked,
                                   appPermission(model));
}

void enableWarnings(AppModel &model, WatchHelper *watch)
{
    // The order matters: the setting is stored and the permission refreshed before the watcher
    // applies its state, and warningsAllowed() is asked last so that it judges the result of these
    // steps.
    model.recovery().setShieldWarnings(true);
    model.alerts().refreshNotificationAuthorization();
    if (watch && watch->installed() && watch->enabled())
        watch->apply();
    // Without a notification service on the bus the switch would seem to do
    // nothing, so say why.
    if (!warningsAllowed(model, watch))
        model.toasts().notify(noNotificationService);
}

void turnOnWatch(AppModel &model, WatchHelper *watch)
{
    // The application's own permission goes along with the request; without a watcher control this
    // does nothing.
    if (watch)
        watch->setWatch(model, true, appPermission(model));
}

void fix(AppModel &model, const Finding &finding, std::function<void()> done)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The QPointer lets it notice a model destroyed before it starts.
    runFix(QPointer<RecoveryModel>(&model.recovery()), finding, std::move(done));
}

void fixAllSafe(AppModel &model, const QList<Finding> &findings)
{
    runFixAll(QPointer<RecoveryModel>(&model.recovery()), findings);
}

QString site()
{
    return Brenvik::appPage(QStringLiteral("korvane")).toString();
}

ReceiptServices receiptServices(AppModel &model)
{
    QPointer<AppModel> app(&model);
    ReceiptServices services;
    // The services hold only the QPointer, so a receipt view may keep them longer than the model
    // lives; undo is then reported as unavailable.
    services.undoAvailable = [app](const Receipt &receipt) -> std::optional<Undo> {
        return app ? app->recovery().undoAvailable(receipt) : std::nullopt;
    };
    services.undo = [app](const Receipt &receipt, const Undo &undo) {
        if (app)
            app->recovery().undo(receipt, undo);
    };
    services.share = [app](const Receipt &receipt) {
        if (!app)
            return;
        // Before the first sample there is no physical value, and 0 is passed on in its place.
        const uint64_t physical = app->sample() ? app->sample()->physical : 0;
        ShareReceiptButton::share(receipt, physical, site(), QApplication::activeWindow());
    };
    return services;
}

BudgetsSection::Delivery delivery(AppModel &model, WatchHelper *watch)
{
    // A snapshot of the moment of the call, so a view has to ask again after a change. With a null
    // watcher control the three watcher flags are all false.
    BudgetsSection::Delivery result;
    result.shieldWarnings = model.recovery().shieldWarnings();
    result.warningsAllowed = warningsAllowed(model, watch);
    result.watcherInstalled = watch && watch->installed();
    result.watcherEnabled = watch && watch->enabled();
    result.watcherRunning = watch && watch->running();
    return result;
}

BudgetsSection::Actions budgetActions(AppModel &model, WatchHelper *watch)
{
    QPointer<AppModel> app(&model);
    // The callbacks are matched to the struct's members by position: store the budgets, turn
    // warnings on, turn the watcher on. Reordering either side would bind a button to the wrong
    // action. `watch` is held as a plain pointer and must outlive them.
    return {
        [app](const QList<MemoryBudget> &budgets) {
            if (app)
                app->recovery().setBudgets(budgets);
        },
        [app, watch] {
            if (app)
                enableWarnings(*app, watch);
        },
        [app, watch] {
            if (app)
                turnOnWatch(*app, watch);
        },
    };
}

} // namespace FixFlowBindings

namespace FixFlowSheets {

QWidget *review(AppModel &model, QWidget *parent)
{
    RecoveryModel &recovery = model.recovery();
    // The optional is dereferenced below, so a review that has ended must be caught here.
    if (!recovery.reviewing())
        return nullptr;
    auto *sheet = new FixReviewSheet(*recovery.reviewing(), recovery.processes(), parent);
    QPointer<AppModel> app(&model);
    // Only the model's state is cleared; the window sees that the sheet's test no longer holds.
    QObject::connect(sheet, &FixReviewSheet::closeRequested, sheet, [app] {
        if (app)
            app->recovery().clearReviewing();
    });
    QObject::connect(sheet, &FixReviewSheet::confirmed, sheet, [app](const Finding &finding) {
        if (app)
            FixFlowBindings::fix(*app, finding);
    });
    return sheet;
}

QWidget *run(AppModel &model, QWidget *parent)
{
    QPointer<AppModel> app(&model);
    // Built once and copied into the factory, so every redraw hands the new RunSheet the same
    // callbacks.
    RunSheet::Actions actions{[app] {
                                  if (app)
                                      app->recovery().dismissRun();
                              },
                              FixFlowBindings::receiptServices(model)};
    return new LiveSheet(
        model.recovery(),
        [app, actions]() -> QWidget * {
            // Asked again on each redraw, since the model may have dropped the run after the sheet
            // opened.
            if (!app || !app->recovery().run())
                return nullptr;
            return new RunSheet(*app->recovery().run(), false, actions);
        },
        parent);
}

QWidget *rescue(AppModel &model, QWidget *parent)
{
    QPointer<AppModel> app(&model);
    return new LiveSheet(
        model.recovery(),
        [app]() -> QWidget * {
            if (!app)
                return nullptr;
            RecoveryModel &recovery = app->recovery();
            // Takes the model's values as they are now; a later change reaches the screen through
            // a new RescueSheet, not an update of this one. Its connections below use the sheet
            // itself as context and end with it.
            auto *sheet = new RescueSheet(
                {recovery.rescuable(), recovery.forecast(), recovery.scans(), recovery.fixing()});
            QObject::connect(sheet, &RescueSheet::closeRequested, sheet, [app] {
                if (app)
                    app->recovery().setShowingRescue(false);
            });
            QObject::connect(sheet, &RescueSheet::reviewRequested, sheet, [app](const Finding &finding) {
                if (app)
                    app->recovery().review(finding);
            });
            QObject::connect(sheet, &RescueSheet::fixAllSafeRequested, sheet, [app](const QList<Finding> &findings) {
                if (app)
                    FixFlowBindings::fixAllSafe(*app, findings);
            });
            return sheet;
        },
        parent);
}

void install(RootView &root, AppModel &model, ShellServices &services)
{
    QPointer<AppModel> app(&model);
    ShellServices *shell = &services;
    SettingsStore *store = &services.standardSettings();
    // Read from the store on each call, so finishing the onboarding takes effect without a new
    // registration. A missing value counts as not onboarded. The store and the services are held
    // by plain pointer and must outlive the root view's use of these sheets.
    const auto onboarded = [store] { return store->boolValue(OnboardingView::onboardedKey).value_or(false); };
    // The root view presents on the application model's changes; the fix
    // model's own changes open and close these sheets too.
    QObject::connect(&model.recovery(), &RecoveryModel::changed, &root, [app] {
        if (app)
            Q_EMIT app->changed();
    });
    // In the window's order: the rescue, a fix to review, a fix's run once
    // the onboarding is over (a run during it shows inside it), the onboarding.
    root.addSheet({[app] { return app && app->recovery().showingRescue(); },
                   [app](QWidget *parent) { return app ? rescue(*app, parent) : nullptr; },
                   [app] {
                       if (app)
                           app->recovery().setShowingRescue(false);
                   }});
    root.addSheet({[app] { return app && app->recovery().reviewing().has_value(); },
                   [app](QWidget *parent) { return app ? review(*app, parent) : nullptr; },
                   [app] {
                       if (app)
                           app->recovery().clearReviewing();
                   }});
    // With a run under way and "onboarded" not stored, this test is false and the onboarding's is
    // true. Once it is stored the two swap, and a run still present gets its own sheet.
    root.addSheet({[app, onboarded] { return app && onboarded() && app->recovery().run().has_value(); },
                   [app](QWidget *parent) { return app ? run(*app, parent) : nullptr; },
                   [app] {
                       if (app)
                           app->recovery().dismissRun();
                   }});
    // Escape, the close button and the window manager close it as "Skip" does.
    auto flow = std::make_shared<QPointer<OnboardingView>>();
    // The factory and the close action share `flow`, so closing reaches the view made last. The
    // inner QPointer turns null when that view is destroyed, which makes a late close harmless.
    root.addSheet({[onboarded] { return !onboarded(); },
                   [app, shell, flow](QWidget *parent) -> QWidget * {
                       if (!app)
                           return nullptr;
                       *flow = new OnboardingView(*app, *shell, parent);
                       return flow->data();
                   },
                   [flow] {
                       if (*flow)
                           (*flow)->requestClose();
                   }});
}

} // namespace FixFlowSheets

} // namespace korvane
