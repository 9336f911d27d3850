/*
 * Chooses the status icon's symbol, colour and tooltip from the pause state, the memory forecast
 * and the alert flags, with pausing taking precedence over the others.
 */
#include "app/shell/AppTrayIcon.h"

#include "kit/Theme.h"

namespace korvane::AppTrayIcon {

Look look(bool paused, const std::optional<MemoryForecast> &forecast, bool alertsVisible, bool alertsMuted,
          const QString &headline)
{
    const QString prefix = displayName + QStringLiteral(" \u00b7 ");
    const MemoryRisk risk = forecast ? forecast->risk : MemoryRisk::calm;
    if (paused || risk == MemoryRisk::calm || risk == MemoryRisk::watch) {
        QString symbol = QStringLiteral("waveform.path.ecg");
        if (paused)
            symbol = QStringLiteral("pause.circle");
        else if (alertsVisible && !alertsMuted)
            symbol = QStringLiteral("bell.badge");
        return {symbol, std::nullopt, prefix + headline};
    }
    // The forecast exists here, because an absent one counts as calm and has returned above. A
    // critical risk while paused has returned too, with the pause symbol.
    const ThemeColor color = risk == MemoryRisk::critical ? Theme::critical() : Theme::warning();
    return {QStringLiteral("exclamationmark.shield.fill"), color, prefix + forecast->headline};
}

QString accessibleName()
{
    return displayName + QStringLiteral(" tray panel");
}

} // namespace korvane::AppTrayIcon
