#include "app/shell/ShellServices.h"

#include "core/alerts/WatchContract.h"

namespace korvane {

namespace {

ShellServices *installed = nullptr;

} // namespace

ShellServices &ShellServices::current()
{
    static ShellServices none;
    return installed ? *installed : none;
}

SettingsStore &ShellServices::standardSettings() const
{
    return defaults ? *defaults : SharedSnooze::defaults();
}

void ShellServices::setCurrent(ShellServices *services)
{
    installed = services;
}

} // namespace korvane
