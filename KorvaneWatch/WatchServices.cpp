#include "KorvaneWatch/WatchServices.h"
#include "TavrelCore/diagnosis/RunningApps.h"

#include "KorvaneWatch/MainAppHandOff.h"
#include "TavrelCore/alerts/WakeKey.h"
#include "TavrelCore/diagnosis/LinuxAppIds.h"
#include "TavrelCore/editor/EditorWorkspaces.h"
#include "TavrelCore/fixes/HoldBook.h"
#include "TavrelCore/sampling/MachineSampler.h"
#include "TavrelCore/stability/GrowthHistory.h"
#include "TavrelCore/stability/InhibitAdapter.h"
#include "TavrelCore/stability/StabilityLog.h"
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
    auto sampler = std::make_shared<MachineSampler>();
    services.sample = [sampler] { return sampler->sample(); };
    auto collector = std::make_shared<Collector>();
    services.collect = [collector] { return collector->collect(false, false); };
    services.launchdTable = [] { return LaunchdJobs::table(5); };
    services.assertions = [] { return InhibitAdapter::read(); };
    services.lidClosed = [] { return MachineSampler::lidClosed(); };
    services.bootTime = [] { return MachineSampler::bootTime(); };
    services.evidence = PreviousBoot::Evidence::live();
    services.lastInput = [](const QDateTime &now) { return EditorWorkspaces::lastInput(now); };
    services.runningApps = [](const QList<ProcessRecord> &processes) { return RunningApps::current(processes); };

    const QString program = MainAppHandOff::mainAppPath();
    services.mainAppRunning = [program] { return MainAppHandOff::running(program); };
    services.openInMainApp = [program](const QUrl &link) { return MainAppHandOff::open(link, program); };
    services.openPlainly = [](const QUrl &link) { return MainAppHandOff::openPlainly(link); };
    services.openWith = [](const QString &id, const QString &link) { return MainAppHandOff::openWith(id, link); };

    services.productFolder = ProductFolder::defaultPath();
    services.stabilityPath = StabilityLog::defaultURL();
    services.growthPath = GrowthHistory::defaultURL();
    services.holdsPath = HoldBook::defaultURL();
    services.keyPath = WakeKey::defaultURL();
    services.home = QDir::homePath();
    services.cores = qMax(1, QThread::idealThreadCount());
    return services;
}

} // namespace korvane
