/*
 * Picks the settings store: the one set, otherwise the shared one.
 */
#include "app/shell/ShellServices.h"

#include "core/alerts/WatchContract.h"

namespace korvane {

SettingsStore &ShellServices::standardSettings() const
{
    return defaults ? *defaults : SharedSnooze::defaults();
}

} // namespace korvane
