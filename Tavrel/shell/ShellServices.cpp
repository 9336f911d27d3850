/*
 * Keeps one process-wide pointer to the shell's services; while none is installed, or after
 * setCurrent(nullptr), current() returns a shared default-constructed object.
 */
#include "Tavrel/shell/ShellServices.h"

#include "TavrelCore/alerts/WatchContract.h"

namespace korvane {

namespace {

ShellServices *installed = nullptr;

} // namespace

ShellServices &ShellServices::current()
{
    static ShellServices none;
    return installed ? *installed : none;
}

Defaults &ShellServices::standardDefaults() const
{
    return defaults ? *defaults : SharedSnooze::defaults();
}

void ShellServices::setCurrent(ShellServices *services)
{
    // Only the pointer is stored, so the object must outlive its installation.
    installed = services;
}

} // namespace korvane
