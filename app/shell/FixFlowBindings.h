#pragma once

#include "app/fixflow/BudgetsSection.h"
#include "app/fixflow/ReceiptServices.h"
#include "app/model/AppModel.h"
#include "app/model/Page.h"
#include "app/model/RecoveryModel.h"

#include <QWidget>

#include <functional>

namespace korvane {

class RootView;
struct ShellServices;
class WatchHelper;

// How the fix-flow and Your Computer views reach the application: the
// models, the watcher control and the window, in one place. A null watcher
// control is a build without the watcher.
namespace FixFlowBindings {

// Warnings reach the user: the application may post, or the watcher is on
// and allowed to.
bool warningsAllowed(AppModel &model, WatchHelper *watch);
// Turns warnings on in one step as far as this desktop allows, and says why
// when no notification service can show them.
void enableWarnings(AppModel &model, WatchHelper *watch);
inline const QString noNotificationService = QStringLiteral(
    "Warnings are on, but no notification service is running on this desktop, so they can't appear. Korvane "
    "uses one as soon as it runs.");
void turnOnWatch(AppModel &model, WatchHelper *watch);
// Starts the fix of an approved finding; `done` runs when the request returned.
void fix(AppModel &model, const Finding &finding, std::function<void()> done = {});
void fixAllSafe(AppModel &model, const QList<Finding> &findings);
// The product page the share text names.
QString site();
ReceiptServices receiptServices(AppModel &model);
BudgetsSection::Delivery delivery(AppModel &model, WatchHelper *watch);
BudgetsSection::Actions budgetActions(AppModel &model, WatchHelper *watch);

} // namespace FixFlowBindings

// The fix flow's sheets in the main window, one at a time: the rescue list,
// the review of a finding, the run in progress, and the first-run flow while
// "onboarded" is not stored, each while its model state holds.
namespace FixFlowSheets {

// The onboarding reads and stores "onboarded" in the services' standard settings.
void install(RootView &root, AppModel &model, ShellServices &services);

// The content of each sheet, bound to the models.
QWidget *review(AppModel &model, QWidget *parent);
QWidget *run(AppModel &model, QWidget *parent);
QWidget *rescue(AppModel &model, QWidget *parent);

} // namespace FixFlowSheets

} // namespace korvane
