/*
 * Turns a Sample into a JSON object and back. Writing goes through two small helpers that leave
 * absent figures out, so an absent optional field is a missing key, not a null. Reading goes
 * through a FieldReader, which fetches one key at a time and collects failures in a single flag.
 * fromJson reads every field first, checks that flag once, and only then builds the Sample. The
 * two directions share key strings but no table, so a key changed on one side must be changed on
 * the other too.
 */
#include "core/sampling/Sample.h"

#include "platform/JsonValues.h"

#include <cmath>
#include <utility>

namespace korvane {

namespace {

using JsonValues::encodeBytes;

// The test is for presence, not for value: an optional holding 0 is still written, and reads back
// as 0 rather than as absent.
void putBytes(QJsonObject &object, const QString &key, const std::optional<uint64_t> &value)
{
    if (value)
        object.insert(key, encodeBytes(*value));
}

void putNumber(QJsonObject &object, const QString &key, const std::optional<double> &value)
{
    // A non-finite figure has no JSON form; writing it as null would make the
    // whole document unreadable later, so it is left out like an absent one.
    if (value && std::isfinite(*value))
        object.insert(key, *value);
}

// Reads the fields of one object. Missing or null optional keys read as absent;
// a missing required key or a value of the wrong type clears `ok`.
class FieldReader {
public:
    explicit FieldReader(const QJsonObject &object) : m_object(object) {}

    // Starts true and is only ever cleared here, so callers can read many fields in a row and
    // check once at the end. An empty result alone does not tell an absent optional key from a bad
    // value; this flag does.
    bool ok = true;

    std::optional<uint64_t> bytes(const QString &key, bool required = false)
    {
        const QJsonValue value = present(key, required);
        if (value.isUndefined())
            return std::nullopt;
        // Tests whether decoding gave a value, so a decoded 0 is returned and does not fall
        // through to the failure below.
        if (const auto whole = JsonValues::decodeBytes(value))
            return whole;
        ok = false;
        return std::nullopt;
    }

    std::optional<double> number(const QString &key, bool required = false)
    {
        const QJsonValue value = present(key, required);
        if (value.isUndefined())
            return std::nullopt;
        // Qt reports every JSON number as a double, so 12 and 12.5 both pass, while the string
        // "12" clears the flag.
        if (value.isDouble())
            return value.toDouble();
        ok = false;
        return std::nullopt;
    }

    // Has no optional form: a missing or null key always clears the flag, as in text().
    std::optional<int> count(const QString &key)
    {
        const QJsonValue value = present(key, true);
        if (value.isUndefined())
            return std::nullopt;
        if (const auto whole = JsonValues::decodeWhole<int>(value))
            return whole;
        ok = false;
        return std::nullopt;
    }

    std::optional<QString> text(const QString &key)
    {
        const QJsonValue value = present(key, true);
        if (value.isUndefined())
            return std::nullopt;
        if (value.isString())
            return value.toString();
        ok = false;
        return std::nullopt;
    }

    // The value, or undefined when the key is missing or null (failing when required).
    QJsonValue present(const QString &key, bool required)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull()) {
            if (required)
                ok = false;
            // Undefined has to be named, because a default-built QJsonValue is null and would slip
            // past the isUndefined() tests in the callers, which would then treat it as a value of
            // the wrong type.
            return QJsonValue(QJsonValue::Undefined);
        }
        return value;
    }

private:
    // Held by reference, so the object must outlive the reader; fromJson keeps it in a local for
    // that reason.
    const QJsonObject &m_object;
};

} // namespace

// Many neighbouring parameters share a type, so two swapped arguments still compile and put
// figures in the wrong fields. Keep the order in step with the call in fromJson.
Sample::Sample(QDateTime date_, std::optional<double> cpu_, std::optional<double> gpu_,
               Pressure pressure_, uint64_t physical_, std::optional<uint64_t> occupied_,
               std::optional<uint64_t> compressed_, std::optional<uint64_t> unevictable_,
               std::optional<uint64_t> inactive_, std::optional<uint64_t> purgeable_,
               std::optional<uint64_t> swap_, std::optional<double> swapOutRate_,
               std::optional<double> swapInRate_, std::optional<uint64_t> freeDisk_,
               std::optional<uint64_t> totalDisk_, QString thermal_, int processCount_,
               int deniedCount_, double collectorMS_, std::optional<uint64_t> ownMemory_,
               std::optional<double> ownCPU_)
    : date(std::move(date_)), cpu(cpu_), gpu(gpu_), pressure(pressure_), physical(physical_),
      occupied(occupied_), compressed(compressed_), unevictable(unevictable_), inactive(inactive_),
      purgeable(purgeable_), swap(swap_), swapOutRate(swapOutRate_), swapInRate(swapInRate_),
      freeDisk(freeDisk_), totalDisk(totalDisk_), thermal(std::move(thermal_)),
      processCount(processCount_), deniedCount(deniedCount_), collectorMS(collectorMS_),
      ownMemory(ownMemory_), ownCPU(ownCPU_)
{
}

QJsonObject Sample::toJson(DateCoding::Strategy strategy) const
{
    QJsonObject o;
    o.insert(QStringLiteral("date"), DateCoding::encode(date, strategy));
    putNumber(o, QStringLiteral("cpu"), cpu);
    putNumber(o, QStringLiteral("gpu"), gpu);
    o.insert(QStringLiteral("pressure"), pressure.text());
    o.insert(QStringLiteral("physical"), encodeBytes(physical));
    putBytes(o, QStringLiteral("occupied"), occupied);
    putBytes(o, QStringLiteral("compressed"), compressed);
    // The key differs from the field name here, and fromJson reads the same "wired" key.
    putBytes(o, QStringLiteral("wired"), unevictable);
    putBytes(o, QStringLiteral("inactive"), inactive);
    putBytes(o, QStringLiteral("purgeable"), purgeable);
    putBytes(o, QStringLiteral("swap"), swap);
    putNumber(o, QStringLiteral("swapOutRate"), swapOutRate);
    putNumber(o, QStringLiteral("swapInRate"), swapInRate);
    putBytes(o, QStringLiteral("freeDisk"), freeDisk);
    putBytes(o, QStringLiteral("totalDisk"), totalDisk);
    o.insert(QStringLiteral("thermal"), thermal);
    o.insert(QStringLiteral("processCount"), processCount);
    o.insert(QStringLiteral("deniedCount"), deniedCount);
    // fromJson requires this key, so it cannot be left out like the optional figures: a NaN is
    // written as 0.0, which keeps the sample readable but does not restore the NaN.
    o.insert(QStringLiteral("collectorMS"), std::isfinite(collectorMS) ? collectorMS : 0.0);
    putBytes(o, QStringLiteral("ownMemory"), ownMemory);
    putNumber(o, QStringLiteral("ownCPU"), ownCPU);
    putBytes(o, QStringLiteral("compressorStored"), compressorStored);
    putBytes(o, QStringLiteral("swapTotal"), swapTotal);
    putBytes(o, QStringLiteral("fileBacked"), fileBacked);
    putNumber(o, QStringLiteral("decompressRate"), decompressRate);
    return o;
}

std::optional<Sample> Sample::fromJson(const QJsonValue &json, DateCoding::Strategy strategy)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    FieldReader r(o);

    const QJsonValue dateValue = r.present(QStringLiteral("date"), true);
    // A date that is present but does not decode leaves r.ok true, so the empty optional is what
    // carries the failure. The pressure text below works the same way.
    const std::optional<QDateTime> date =
        dateValue.isUndefined() ? std::nullopt : DateCoding::decode(dateValue, strategy);
    const std::optional<QString> pressureText = r.text(QStringLiteral("pressure"));
    const std::optional<Pressure> pressure =
        pressureText ? Pressure::fromText(*pressureText) : std::nullopt;
    const auto physical = r.bytes(QStringLiteral("physical"), true);
    const auto thermal = r.text(QStringLiteral("thermal"));
    const auto processCount = r.count(QStringLiteral("processCount"));
    const auto deniedCount = r.count(QStringLiteral("deniedCount"));
    const auto collectorMS = r.number(QStringLiteral("collectorMS"), true);

    // From here on a missing key is fine, but a wrong type still rejects the whole sample: "cpu":
    // "12" yields no Sample, not one without cpu.
    const auto cpu = r.number(QStringLiteral("cpu"));
    const auto gpu = r.number(QStringLiteral("gpu"));
    const auto occupied = r.bytes(QStringLiteral("occupied"));
    const auto compressed = r.bytes(QStringLiteral("compressed"));
    const auto unevictable = r.bytes(QStringLiteral("wired"));
    const auto inactive = r.bytes(QStringLiteral("inactive"));
    const auto purgeable = r.bytes(QStringLiteral("purgeable"));
    const auto swap = r.bytes(QStringLiteral("swap"));
    const auto swapOutRate = r.number(QStringLiteral("swapOutRate"));
    const auto swapInRate = r.number(QStringLiteral("swapInRate"));
    const auto freeDisk = r.bytes(QStringLiteral("freeDisk"));
    const auto totalDisk = r.bytes(QStringLiteral("totalDisk"));
    const auto ownMemory = r.bytes(QStringLiteral("ownMemory"));
    const auto ownCPU = r.number(QStringLiteral("ownCPU"));
    const auto compressorStored = r.bytes(QStringLiteral("compressorStored"));
    const auto swapTotal = r.bytes(QStringLiteral("swapTotal"));
    const auto fileBacked = r.bytes(QStringLiteral("fileBacked"));
    const auto decompressRate = r.number(QStringLiteral("decompressRate"));

    // This check must come before the dereferences below. With r.ok true, physical, thermal, both
    // counts and collectorMS hold values, since each empty return for a required key clears the
    // flag. The date and pressure need their own tests because their second decoding step is
    // outside the reader.
    if (!r.ok || !date || !pressure)
        return std::nullopt;

    Sample sample(*date, cpu, gpu, *pressure, *physical, occupied, compressed, unevictable, inactive,
                  purgeable, swap, swapOutRate, swapInRate, freeDisk, totalDisk, *thermal,
                  *processCount, *deniedCount, *collectorMS, ownMemory, ownCPU);
    // The constructor does not take these four, so they are set afterwards; without these lines
    // they would be lost on reading although toJson writes them.
    sample.compressorStored = compressorStored;
    sample.swapTotal = swapTotal;
    sample.fileBacked = fileBacked;
    sample.decompressRate = decompressRate;
    return sample;
}

} // namespace korvane
