/*
 * Connects the watcher's outside calls to the running machine and turns an environment value into
 * a divisor for its waits. The lambdas do their reading or opening only when a caller invokes
 * them, while the paths, the core count and the divisor are worked out once, as the struct is
 * filled.
 */
#include "KorvaneWatch/WatchServices.h"
#include "core/diagnosis/RunningApps.h"

#include "KorvaneWatch/MainAppHandOff.h"
#include "core/alerts/WakeKey.h"
#include "core/diagnosis/LinuxAppIds.h"
#include "core/editor/EditorWorkspaces.h"
#include "core/fixes/HoldBook.h"
#include "core/sampling/MachineSampler.h"
#include "core/stability/GrowthHistory.h"
#include "core/stability/InhibitAdapter.h"
#include "core/stability/StabilityLog.h"
#include "platform/AppLaunch.h"
#include "platform/ProductFolder.h"

#include <QDir>
#include <QThread>

#include <memory>

namespace korvane {


WatchServices WatchServices::live()
{
    WatchServices services;
    services.clock = &SystemClock::shared();
    // std::function needs a copyable target, so the sampler is held by shared_ptr: copies of the
    // struct share one sampler, which lives until the last copy goes.
    auto sampler = std::make_shared<MachineSampler>();
    services.sample = [sampler] { return sampler->sample(); };
    auto collector = std::make_shared<Collector>();
    services.collect = [collector] { return collector->collect(false, false); };
    services.unitsTable = [] { return ServiceUnits::table(5); };
    services.assertions = [] { return InhibitAdapter::read(); };
    services.lidClosed = [] { return MachineSampler::lidClosed(); };
    services.bootTime = [] { return MachineSampler::bootTime(); };
    services.evidence = PreviousBoot::Evidence::live();
    services.lastInput = [](const QDateTime &now) { return EditorWorkspaces::lastInput(now); };
    services.runningApps = [](const QList<ProcessRecord> &processes) { return RunningApps::current(processes); };

    // Resolved once and captured by value, so later opens use this same path; whether the
    // application runs is asked afresh each time.
    const QString program = MainAppHandOff::mainAppPath();
    services.mainAppRunning = [] { return MainAppHandOff::running(); };
    services.openInMainApp = [program](const QUrl &link) { return MainAppHandOff::open(link, program); };
    services.openPlainly = [](const QUrl &link) { return MainAppHandOff::openPlainly(link); };
    services.openWith = [](const QString &id, const QString &link) { return MainAppHandOff::openWith(id, link); };

    services.productFolder = ProductFolder::defaultPath();
    services.stabilityPath = StabilityLog::defaultURL();
    services.growthPath = GrowthHistory::defaultURL();
    services.holdsPath = HoldBook::defaultURL();
    services.keyPath = WakeKey::defaultURL();
    services.home = QDir::homePath();
    // Keeps the count at 1 or more, whatever Qt reports.
    services.cores = qMax(1, QThread::idealThreadCount());
    services.hurry = hurryFrom(qEnvironmentVariable(hurryVariable));
    return services;
}

int WatchServices::hurryFrom(const QString &value)
{
    bool ok = false;
    const int hurry = value.trimmed().toInt(&ok);
    // Empty, fractional or overflowing text leaves ok false. So " 60 " gives 60, while "61", "0"
    // and "2.5" give 1.
    return ok && hurry >= 1 && hurry <= hurryMost ? hurry : 1;
}

} // namespace korvane
