/*
 * Turns a Page value into a newly built widget, passing on the model and the parent. The settings
 * page also gets whatever ShellServices::current() returns at that moment, so the services need to
 * be installed before that page is made. Nothing is cached here: asking twice for one page gives
 * two widgets.
 */
#include "Tavrel/shell/PageFactory.h"

#include "Tavrel/agents-alerts/AgentsPage.h"
#include "Tavrel/agents-alerts/AlertsPage.h"
#include "Tavrel/agents-alerts/InvestigationPage.h"
#include "Tavrel/dashboard/HistoryPage.h"
#include "Tavrel/dashboard/MemoryModelsPage.h"
#include "Tavrel/dashboard/SystemActivityPage.h"
#include "Tavrel/shell/PreferencesPage.h"
#include "Tavrel/shell/ShellServices.h"
#include "Tavrel/storage-network/PortsView.h"
#include "Tavrel/storage-network/StoragePage.h"
#include "Tavrel/storage-network/WorkloadsView.h"
#include "Tavrel/yourmac/AutopilotView.h"
#include "Tavrel/yourmac/YourMacView.h"

namespace korvane {

QWidget *makePage(Page page, AppModel &model, QWidget *parent)
{
    switch (page) {
    case Page::settings:
        return new PreferencesPage(model, ShellServices::current(), parent);
    // Both values open the same view, which is not told which of the two was asked for.
    case Page::overview:
    case Page::focus:
        return new YourMacView(model, parent);
    case Page::agents:
        return new AgentsPage(model, parent);
    case Page::autopilot:
        return new AutopilotView(model, parent);
    case Page::investigation:
        return new InvestigationPage(model, parent);
    case Page::disk:
        return new DiskCleanupView(model, parent);
    case Page::ports:
        return new PortsView(model, parent);
    case Page::metrics:
        return new SystemActivityPage(model, parent);
    case Page::workloads:
        return new WorkloadsView(model, parent);
    case Page::timeline:
        return new HistoryPage(model, parent);
    case Page::alerts:
        return new AlertsPage(model, parent);
    case Page::recover:
        return new MemoryModelsPage(model, parent);
    }
    // Reached only for a value that no case names, so callers can get null. Without a default
    // label, a compiler can warn when a new Page is left out.
    return nullptr;
}

} // namespace korvane
