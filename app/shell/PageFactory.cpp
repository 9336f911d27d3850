/*
 * Turns a page value into a newly built view for the shell's content area. Each call makes a new
 * widget and passes it the given parent, so nothing is cached here and state kept in a view does
 * not survive a switch.
 */
#include "app/shell/PageFactory.h"

#include "app/agents-alerts/AgentsPage.h"
#include "app/agents-alerts/AlertsPage.h"
#include "app/agents-alerts/InvestigationPage.h"
#include "app/dashboard/HistoryPage.h"
#include "app/dashboard/MemoryModelsPage.h"
#include "app/dashboard/SystemActivityPage.h"
#include "app/overview/AutopilotView.h"
#include "app/overview/OverviewView.h"
#include "app/shell/PreferencesPage.h"
#include "app/shell/ShellServices.h"
#include "app/storage-network/PortsView.h"
#include "app/storage-network/StoragePage.h"
#include "app/storage-network/WorkloadsView.h"

namespace korvane {

QWidget *makePage(Page page, AppModel &model, ShellServices &services, QWidget *parent)
{
    switch (page) {
    case Page::settings:
        return new PreferencesPage(model, services, parent);
    // Two page values share one view class; going from one to the other through this function
    // still builds a new widget.
    case Page::overview:
    case Page::focus:
        return new OverviewView(model, services, parent);
    case Page::agents:
        return new AgentsPage(model, parent);
    case Page::autopilot:
        return new AutopilotView(model, services, parent);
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
    // The switch has no default label, so a compiler can warn when a new Page value lacks a case.
    // A value that matches none ends here, and the caller must accept null.
    return nullptr;
}

} // namespace korvane
