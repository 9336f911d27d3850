/*
 * Decides, from facts passed in and without touching any window, which duplicate main windows to
 * close and what follows when the last one closes.
 */
#include "app/shell/LifecycleRules.h"

#include "core/alerts/WatcherSupervision.h"

namespace korvane::LifecycleRules {

QList<int> windowsToClose(const QList<WindowFacts> &windows)
{
    if (windows.size() < 2)
        return {};
    auto first = [&](auto test) -> int {
        for (int i = 0; i < windows.size(); ++i)
            if (test(windows[i]))
                return i;
        return -1;
    };
    // Each test runs only if the one before found nothing. For a plain window, one with a sheet
    // and the main one without, index 1 is kept and 0 and 2 are closed. With two sheets, both
    // windows stay.
    int kept = first([](const WindowFacts &w) { return w.isMain && w.hasSheet; });
    if (kept < 0)
        kept = first([](const WindowFacts &w) { return w.hasSheet; });
    if (kept < 0)
        kept = first([](const WindowFacts &w) { return w.isMain; });
    if (kept < 0)
        kept = 0;
    QList<int> closed;
    for (int i = 0; i < windows.size(); ++i)
        if (i != kept && !windows[i].hasSheet)
            closed.append(i);
    return closed;
}

bool quitsAfterLastWindowClosed(bool watchRunning, bool watchOnDuty, std::optional<bool> appCanNotify)
{
    return WarningRoute::mayQuitOnClose(watchRunning, watchOnDuty, appCanNotify.value_or(false));
}

AfterClose afterLastWindowClosed(bool quits, bool iconShown, bool canTell, bool toldBefore)
{
    // The order is the rule: toldBefore matters only without an icon and with a notice possible.
    if (quits)
        return AfterClose::quit;
    if (iconShown)
        return AfterClose::stay;
    if (canTell)
        return toldBefore ? AfterClose::stay : AfterClose::stayAndTell;
    return AfterClose::quit;
}

} // namespace korvane::LifecycleRules
