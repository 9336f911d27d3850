#pragma once

#include "core/sampling/Pressure.h"
#include "platform/DateCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// One reading of the whole machine. Bytes are unsigned 64-bit, rates bytes per
// second, percentages 0 to 100; optional fields are absent when the producer
// could not (or does not) read them. A sample's identity is its date.
struct Sample {
    // The thermal-state words that pages compare `thermal` against.
    static inline const QString thermalNormal = QStringLiteral("Normal");
    static inline const QString thermalWarm = QStringLiteral("Warm");
    static inline const QString thermalSerious = QStringLiteral("Serious");
    static inline const QString thermalCritical = QStringLiteral("Critical");
    static inline const QString thermalUnavailable = QStringLiteral("Unavailable");

    // Fields 1 to 21; the four later fields start absent and are set by the
    // code that has them.
    Sample(QDateTime date, std::optional<double> cpu, std::optional<double> gpu, Pressure pressure,
           uint64_t physical, std::optional<uint64_t> occupied, std::optional<uint64_t> compressed,
           std::optional<uint64_t> unevictable, std::optional<uint64_t> inactive,
           std::optional<uint64_t> purgeable, std::optional<uint64_t> swap,
           std::optional<double> swapOutRate, std::optional<double> swapInRate,
           std::optional<uint64_t> freeDisk, std::optional<uint64_t> totalDisk, QString thermal,
           int processCount, int deniedCount, double collectorMS, std::optional<uint64_t> ownMemory,
           std::optional<double> ownCPU);

    QDateTime date;
    std::optional<double> cpu;
    std::optional<double> gpu;
    Pressure pressure;
    uint64_t physical;
    std::optional<uint64_t> occupied;
    std::optional<uint64_t> compressed;
    std::optional<uint64_t> unevictable;
    std::optional<uint64_t> inactive;
    std::optional<uint64_t> purgeable;
    std::optional<uint64_t> swap;
    std::optional<double> swapOutRate;
    std::optional<double> swapInRate;
    std::optional<uint64_t> freeDisk;
    std::optional<uint64_t> totalDisk;
    QString thermal;
    int processCount;
    int deniedCount;
    double collectorMS;
    std::optional<uint64_t> ownMemory;
    std::optional<double> ownCPU;
    std::optional<uint64_t> compressorStored;
    std::optional<uint64_t> swapTotal;
    std::optional<uint64_t> fileBacked;
    std::optional<double> decompressRate;

    const QDateTime &id() const { return date; }

    friend bool operator==(const Sample &, const Sample &) = default;

    // Keys are the field names; absent fields are left out. The date uses the
    // strategy of the document that holds the sample.
    QJsonObject toJson(DateCoding::Strategy strategy) const;
    // Absent when a required key is missing or null, a value has the wrong
    // type, or the pressure text is unknown. Unknown keys are ignored.
    static std::optional<Sample> fromJson(const QJsonValue &json, DateCoding::Strategy strategy);
};

} // namespace korvane
