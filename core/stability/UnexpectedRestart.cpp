/*
 * Decides why a session ended without a clean shutdown, explains it in words and stores the result
 * as JSON. The constructor weighs the last snapshot, the panic flag and the number of thermal
 * emergencies into one cause. Both that decision and the evidence text go through recentSnapshot,
 * so a stale snapshot influences neither. Reading a record back runs the same constructor and then
 * puts the stored cause over the computed one.
 */
#include "core/stability/UnexpectedRestart.h"

#include "core/sampling/Display.h"
#include "platform/DateCoding.h"
#include "platform/JsonValues.h"

#include <QStringList>

#include <utility>

namespace korvane {

// These texts are what toJson saves and restartCause looks up, so changing one makes records
// already stored with it unreadable.
QString rawValue(RestartCause cause)
{
    switch (cause) {
    case RestartCause::memory: return QStringLiteral("memory");
    case RestartCause::heat: return QStringLiteral("heat");
    case RestartCause::memoryAndHeat: return QStringLiteral("memoryAndHeat");
    case RestartCause::kernelPanic: return QStringLiteral("kernelPanic");
    case RestartCause::unknown: return QStringLiteral("unknown");
    }
    return {};
}

std::optional<RestartCause> restartCause(const QString &text)
{
    // Searches through rawValue instead of a second table, so the two directions can't disagree. A
    // new cause must also be added to allRestartCauses, or its stored text won't be found here.
    for (RestartCause cause : allRestartCauses) {
        if (rawValue(cause) == text)
            return cause;
    }
    return std::nullopt;
}

QString phrase(RestartCause cause)
{
    switch (cause) {
    case RestartCause::memory: return QStringLiteral("memory ran out");
    case RestartCause::heat: return QStringLiteral("the computer was overheating");
    case RestartCause::memoryAndHeat:
        return QStringLiteral("memory ran out while the computer was overheating");
    case RestartCause::kernelPanic: return QStringLiteral("Linux crashed (a kernel panic)");
    case RestartCause::unknown: return QStringLiteral("no clear cause was recorded");
    }
    return {};
}

UnexpectedRestart::UnexpectedRestart(QDateTime boot_, QDateTime lastSeen_,
                                     std::optional<StateSnapshot> last_, bool forcedReset_,
                                     bool kernelPanic_, int64_t thermalEmergencies_)
    : boot(std::move(boot_))
    , lastSeen(std::move(lastSeen_))
    , last(std::move(last_))
    , forcedReset(forcedReset_)
    , kernelPanic(kernelPanic_)
    , thermalEmergencies(thermalEmergencies_)
{
    // recentSnapshot reads `last` and `lastSeen`, which the initializer list has already filled.
    // Without a recent snapshot both flags below are false, leaving the panic flag and the
    // emergency count to decide.
    const std::optional<StateSnapshot> recent = recentSnapshot();
    const bool hot = recent && recent->isHot();
    const bool exhausted = recent && recent->memoryExhausted();
    // A panic outranks everything else. Otherwise three emergencies stand in for a hot snapshot:
    // with exhausted memory they give memoryAndHeat, alone they give heat, while two alone leave
    // the cause unknown.
    const bool manyEmergencies = thermalEmergencies >= heatEmergencies;
    // forcedReset is evidence only: holding the button is what people do
    // after whatever really went wrong.
    if (kernelPanic)
        cause = RestartCause::kernelPanic;
    else if (hot)
        cause = exhausted ? RestartCause::memoryAndHeat : RestartCause::heat;
    else if (exhausted)
        cause = manyEmergencies ? RestartCause::memoryAndHeat : RestartCause::memory;
    else
        cause = manyEmergencies ? RestartCause::heat : RestartCause::unknown;
}

std::optional<StateSnapshot> UnexpectedRestart::recentSnapshot() const
{
    // Compared in milliseconds, so exactly 300 s before `lastSeen` still counts and 300.001 s does
    // not. A snapshot taken after `lastSeen` gives a negative distance and is kept.
    if (!last || last->date.msecsTo(lastSeen) > recentSnapshotAge * 1000)
        return std::nullopt;
    return last;
}

QString UnexpectedRestart::evidence() const
{
    QStringList parts;
    if (const std::optional<StateSnapshot> recent = recentSnapshot()) {
        // Swap is shown only when both figures are known, since one without the other would not
        // make a readable part.
        if (recent->swapUsed && recent->swapTotal)
            parts.append(QStringLiteral("swap ") + Display::bytes(*recent->swapUsed)
                         + QStringLiteral(" of ") + Display::bytes(*recent->swapTotal));
        if (recent->freeDisk)
            parts.append(Display::diskBytes(*recent->freeDisk) + QStringLiteral(" free on disk"));
        if (recent->isHot())
            parts.append(QStringLiteral("thermal state ") + recent->thermal.toLower());
        if (recent->lidClosed == true)
            parts.append(QStringLiteral("lid closed"));
        // The list may hold fewer names than busiestShown, and first() must not be asked for more
        // than there are.
        if (!recent->busiest.isEmpty())
            parts.append(QStringLiteral("busiest: ")
                         + recent->busiest.first(qMin(recent->busiest.size(), qsizetype(busiestShown)))
                               .join(QStringLiteral(", ")));
    }
    // A single emergency is already listed here, although it takes heatEmergencies of them to
    // affect the cause.
    if (thermalEmergencies > 0)
        parts.append(QString::number(thermalEmergencies) + QStringLiteral(" thermal-emergency sleeps"));
    if (forcedReset)
        parts.append(QStringLiteral("ended with a forced reset (power button)"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QJsonObject UnexpectedRestart::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("boot"), DateCoding::toIso8601(boot));
    json.insert(QStringLiteral("lastSeen"), DateCoding::toIso8601(lastSeen));
    // The key is left out when there is no snapshot. An old snapshot is still written, because its
    // age is judged on use and not on saving.
    if (last)
        json.insert(QStringLiteral("last"), last->toJson());
    json.insert(QStringLiteral("forcedReset"), forcedReset);
    json.insert(QStringLiteral("kernelPanic"), kernelPanic);
    json.insert(QStringLiteral("thermalEmergencies"), qint64(thermalEmergencies));
    json.insert(QStringLiteral("cause"), rawValue(cause));
    return json;
}

std::optional<UnexpectedRestart> UnexpectedRestart::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QJsonValue forcedReset = json.value(QStringLiteral("forcedReset"));
    const QJsonValue kernelPanic = json.value(QStringLiteral("kernelPanic"));
    // Both flags must be real booleans. The result is passed on to the snapshot decoding and
    // tested once below with the other required values.
    bool ok = forcedReset.isBool() && kernelPanic.isBool();
    auto last = StateSnapshot::optionalFromJson(json, QStringLiteral("last"), ok);
    const auto emergencies =
        JsonValues::decodeInteger(json.value(QStringLiteral("thermalEmergencies")));
    // A missing cause or one that isn't text matches no case name, so it is rejected just like an
    // unknown one.
    const auto cause = restartCause(json.value(QStringLiteral("cause")).toString());
    const auto dateAt = [&](const char *key) {
        return DateCoding::decode(json.value(QLatin1String(key)), DateCoding::Strategy::iso8601);
    };
    const auto boot = dateAt("boot");
    const auto lastSeen = dateAt("lastSeen");
    if (!ok || !emergencies || !cause || !boot || !lastSeen)
        return std::nullopt;
    UnexpectedRestart restart(*boot, *lastSeen, std::move(last), forcedReset.toBool(),
                              kernelPanic.toBool(), *emergencies);
    // The cause was decided when the restart was found; keep it as stored.
    restart.cause = *cause;
    return restart;
}

} // namespace korvane
