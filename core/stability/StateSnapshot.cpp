/*
 * Judges, compares and stores one snapshot of the machine's memory, disk, heat and load.
 * worthSaving decides whether a new snapshot should follow the last written one: it asks
 * memoryExhausted and isHot first, then sameState, and only then looks at the time that has
 * passed. sameState compares amounts through the step helpers, so small drifts don't count as a
 * change. toJson leaves absent optionals out, and fromJson reads them back as absent but refuses
 * the whole snapshot when a value doesn't decode.
 */
#include "core/stability/StateSnapshot.h"

#include "platform/DateCoding.h"
#include "platform/JsonValues.h"

#include <QJsonArray>

#include <cmath>
#include <utility>

namespace korvane {

namespace {

// Steps are fixed bands counted from zero, not a distance between the readings: with a 1 GiB step,
// 1.1 and 1.9 GiB both divide to 1 and match, while 1.9 and 2.0 GiB don't. An absent reading
// matches only another absent one. `step` must not be zero.
bool sameStep(const std::optional<uint64_t> &a, const std::optional<uint64_t> &b, uint64_t step)
{
    if (!a || !b)
        return !a && !b;
    return *a / step == *b / step;
}

// Non-finite loads (which the sampler never delivers) share one step of their own.
std::optional<double> cpuStepOf(double cpu)
{
    if (!std::isfinite(cpu))
        return std::nullopt;
    // With a step of 25, a load of 24.9 gives 0 and a load of 25 gives 1.
    return std::trunc(cpu / StateSnapshot::cpuStep);
}

bool sameCpuStep(const std::optional<double> &a, const std::optional<double> &b)
{
    // Absence is settled before the steps are compared, so an absent load never equals a
    // non-finite one, for which cpuStepOf also returns an empty result.
    if (!a || !b)
        return !a && !b;
    return cpuStepOf(*a) == cpuStepOf(*b);
}

} // namespace

StateSnapshot::StateSnapshot(QDateTime date_, std::optional<uint64_t> swapUsed_,
                             std::optional<uint64_t> swapTotal_, uint64_t physical_,
                             std::optional<uint64_t> freeDisk_, Pressure pressure_, QString thermal_,
                             MemoryRisk risk_, std::optional<double> cpu_, QStringList busiest_,
                             std::optional<bool> lidClosed_)
    : date(std::move(date_))
    , swapUsed(swapUsed_)
    , swapTotal(swapTotal_)
    , physical(physical_)
    , freeDisk(freeDisk_)
    , pressure(pressure_)
    , thermal(std::move(thermal_))
    , risk(risk_)
    , cpu(cpu_)
    , busiest(std::move(busiest_))
    , lidClosed(lidClosed_)
{
}

bool StateSnapshot::memoryExhausted() const
{
    if (risk == MemoryRisk::warning || risk == MemoryRisk::critical)
        return true;
    if (pressure == Pressure::critical)
        return true;
    // Under any pressure but warning the swap figures below don't count, however full swap is.
    if (pressure != Pressure::warning)
        return false;
    // A machine without swap must stop here: 0 used of 0 total would pass the next test as full.
    if (!swapUsed || !swapTotal || *swapTotal == 0)
        return false;
    // This also keeps the unsigned subtraction below from wrapping when the used amount exceeds
    // the total.
    if (*swapUsed >= *swapTotal)
        return true;
    // With 4 GiB of swap, 1.5 GiB used leaves 2.5 GiB and ends here. 3 GiB used leaves 1 GiB and
    // goes on to the disk test, where 20 GiB free counts as exhausted and an unknown amount
    // doesn't.
    if (*swapTotal - *swapUsed >= swapRoomFloor)
        return false;
    // Little swap room left matters only when the disk can't give it more.
    return freeDisk && *freeDisk < lowDiskFloor;
}

bool StateSnapshot::isHot() const
{
    return thermal == QLatin1String("Serious") || thermal == QLatin1String("Critical");
}

bool StateSnapshot::sameState(const StateSnapshot &other) const
{
    // The order of `busiest` matters: the same names in another ranking are a change. `physical`
    // is compared exactly, without steps.
    return pressure == other.pressure && thermal == other.thermal && risk == other.risk
        && physical == other.physical && lidClosed == other.lidClosed && busiest == other.busiest
        && sameStep(swapUsed, other.swapUsed, swapStep)
        && sameStep(swapTotal, other.swapTotal, swapStep)
        && sameStep(freeDisk, other.freeDisk, freeDiskStep) && sameCpuStep(cpu, other.cpu);
}

bool StateSnapshot::worthSaving(const std::optional<StateSnapshot> &previous, double refresh) const
{
    if (!previous)
        return true;
    // Near the limits even an unchanged snapshot is written, so the stored one stays recent if the
    // machine goes down.
    if (memoryExhausted() || isHot())
        return true;
    if (!sameState(*previous))
        return true;
    return double(previous->date.msecsTo(date)) / 1000.0 >= refresh;
}

QJsonObject StateSnapshot::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("date"), DateCoding::toIso8601(date));
    if (swapUsed)
        json.insert(QStringLiteral("swapUsed"), JsonValues::encodeBytes(*swapUsed));
    if (swapTotal)
        json.insert(QStringLiteral("swapTotal"), JsonValues::encodeBytes(*swapTotal));
    json.insert(QStringLiteral("physical"), JsonValues::encodeBytes(physical));
    if (freeDisk)
        json.insert(QStringLiteral("freeDisk"), JsonValues::encodeBytes(*freeDisk));
    json.insert(QStringLiteral("pressure"), pressure.text());
    json.insert(QStringLiteral("thermal"), thermal);
    json.insert(QStringLiteral("risk"), risk.rawValue());
    if (cpu)
        json.insert(QStringLiteral("cpu"), *cpu);
    json.insert(QStringLiteral("busiest"), QJsonArray::fromStringList(busiest));
    if (lidClosed)
        json.insert(QStringLiteral("lidClosed"), *lidClosed);
    return json;
}

std::optional<StateSnapshot> StateSnapshot::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();

    // An optional byte amount: absent or null reads as none, anything else must be bytes.
    bool ok = true;
    // A failed decode also returns an empty value, which would look like an absent key, so it is
    // reported through `ok` and checked once at the end.
    const auto optionalBytes = [&](const QString &key) -> std::optional<uint64_t> {
        const QJsonValue v = json.value(key);
        if (JsonValues::isMissing(v))
            return std::nullopt;
        const auto bytes = JsonValues::decodeBytes(v);
        if (!bytes)
            ok = false;
        return bytes;
    };

    StateSnapshot s;
    const auto date = DateCoding::decode(json.value(QStringLiteral("date")),
                                         DateCoding::Strategy::iso8601);
    const auto physical = JsonValues::decodeBytes(json.value(QStringLiteral("physical")));
    const QJsonValue pressure = json.value(QStringLiteral("pressure"));
    const QJsonValue thermal = json.value(QStringLiteral("thermal"));
    const auto riskRaw = JsonValues::decodeInteger(json.value(QStringLiteral("risk")));
    const QJsonValue busiest = json.value(QStringLiteral("busiest"));
    if (!date || !physical || !pressure.isString() || !thermal.isString() || !riskRaw
        || !busiest.isArray())
        return std::nullopt;
    const auto pressureCase = Pressure::fromText(pressure.toString());
    // The range is tested on the decoded number, before it is cast to int for the lookup.
    if (!pressureCase || *riskRaw < 0 || *riskRaw > 3)
        return std::nullopt;
    const auto risk = MemoryRisk::fromRawValue(int(*riskRaw));
    if (!risk)
        return std::nullopt;

    s.date = *date;
    s.swapUsed = optionalBytes(QStringLiteral("swapUsed"));
    s.swapTotal = optionalBytes(QStringLiteral("swapTotal"));
    s.physical = *physical;
    s.freeDisk = optionalBytes(QStringLiteral("freeDisk"));
    s.pressure = *pressureCase;
    s.thermal = thermal.toString();
    s.risk = *risk;

    const QJsonValue cpu = json.value(QStringLiteral("cpu"));
    if (!JsonValues::isMissing(cpu)) {
        if (!cpu.isDouble())
            return std::nullopt;
        s.cpu = cpu.toDouble();
    }
    // An empty list is fine, but a single entry that isn't a string fails the whole snapshot.
    for (const QJsonValue &name : busiest.toArray()) {
        if (!name.isString())
            return std::nullopt;
        s.busiest.append(name.toString());
    }
    const QJsonValue lid = json.value(QStringLiteral("lidClosed"));
    if (!JsonValues::isMissing(lid)) {
        if (!lid.isBool())
            return std::nullopt;
        s.lidClosed = lid.toBool();
    }
    if (!ok)
        return std::nullopt;
    return s;
}

// `ok` is only ever cleared here, never set, so the caller must start it as true and can share one
// flag between several calls.
std::optional<StateSnapshot> StateSnapshot::optionalFromJson(const QJsonObject &json,
                                                             const QString &key, bool &ok)
{
    const QJsonValue value = json.value(key);
    if (JsonValues::isMissing(value))
        return std::nullopt;
    std::optional<StateSnapshot> snapshot = fromJson(value);
    if (!snapshot)
        ok = false;
    return snapshot;
}

} // namespace korvane
