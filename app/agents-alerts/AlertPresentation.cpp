/*
 * Turns alert facts into icon names, colours and button titles with free functions that keep no
 * state. In the switches, the kinds that share the default answer break out to the return below.
 */
#include "app/agents-alerts/AlertPresentation.h"

#include "kit/Theme.h"

namespace korvane::AlertPresentation {

QString kindSymbol(AlertKind kind)
{
    switch (kind.value()) {
    case AlertKind::Case::cpu:
        return QStringLiteral("cpu");
    case AlertKind::Case::disk:
        return QStringLiteral("externaldrive");
    case AlertKind::Case::memory:
    case AlertKind::Case::growth:
        break;
    }
    return QStringLiteral("memorychip");
}

QString actionTitle(AlertKind kind)
{
    switch (kind.value()) {
    case AlertKind::Case::growth:
        return QStringLiteral("Inspect");
    case AlertKind::Case::disk:
        return QStringLiteral("Review disk space");
    case AlertKind::Case::memory:
    case AlertKind::Case::cpu:
        break;
    }
    return QStringLiteral("Investigate");
}

QString endingSymbol(const ResourceAlert &alert)
{
    // An exited subject wins over an interruption: when both flags are set the symbol is
    // "xmark.circle".
    if (alert.subjectExited)
        return QStringLiteral("xmark.circle");
    if (alert.interrupted)
        return QStringLiteral("pause.circle");
    return QStringLiteral("checkmark.circle");
}

QString badgeText(bool urgent)
{
    return urgent ? QStringLiteral("Needs attention") : QStringLiteral("Worth a look");
}

ThemeColor badgeColor(bool urgent)
{
    return urgent ? Theme::warning() : Theme::secondary();
}

Status status(bool anyOpen, bool anyKindWatched, bool paused, bool muted, bool alertsEnabled)
{
    // Starts from an enabled mute button and no detail; the steps below change only what differs.
    Status result{anyOpen ? QStringLiteral("bell.badge") : QStringLiteral("checkmark.shield"),
                  anyOpen ? Theme::warning() : Theme::healthy(),
                  std::nullopt,
                  Status::Button::mute,
                  true};
    if (!anyOpen)
        result.detail = anyKindWatched ? QStringLiteral("Nothing needs your attention.")
                                       : QStringLiteral("Choose what to watch below.");
    // Pausing outranks muting, so paused and muted together offer resume. Only the mute button
    // depends on alertsEnabled: with alerts off and muted true, unmute stays enabled, while with
    // neither paused nor muted the mute button is shown disabled.
    if (paused)
        result.button = Status::Button::resume;
    else if (muted)
        result.button = Status::Button::unmute;
    else
        result.buttonEnabled = alertsEnabled;
    return result;
}

QString buttonTitle(Status::Button button)
{
    switch (button) {
    case Status::Button::resume:
        return QStringLiteral("Resume monitoring");
    case Status::Button::unmute:
        return QStringLiteral("Unmute");
    case Status::Button::mute:
        break;
    }
    return QStringLiteral("Mute for an hour");
}

} // namespace korvane::AlertPresentation
