#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/sampling/Pressure.h"
#include "platform/DateCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>

namespace korvane {

// One reading taken before or after a fix: what the fix's scope held and how
// the machine's memory stood. Receipts keep two of them.
struct Measurement {
    uint64_t scopeBytes = 0;
    std::optional<uint64_t> swap;
    std::optional<double> swapInRate;
    Pressure pressure = Pressure::unknown;
    QDateTime date;

    // "swap" and "swapInRate" are left out when absent. The date is written
    // in the encoding of the file that holds the measurement.
    QJsonObject toJson(DateCoding::Strategy strategy) const;
    // "scopeBytes", "pressure" and "date" are required; "swap" and
    // "swapInRate" may be missing (or null); unknown keys are ignored.
    static Decoded<Measurement> fromJson(const QJsonValue &json, DateCoding::Strategy strategy);

    friend bool operator==(const Measurement &, const Measurement &) = default;
};

} // namespace korvane
