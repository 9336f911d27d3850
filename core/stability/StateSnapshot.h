#pragma once

#include "core/alerts/MemoryForecast.h"
#include "core/sampling/Pressure.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvane {

// The machine's state at one heartbeat of the watcher, kept with the session so
// that after an unexpected restart we can tell what the machine was doing last.
struct StateSnapshot {
    // Less swap room than this, with a small disk, counts as exhausted.
    static constexpr uint64_t swapRoomFloor = 2147483648;    // 2 GiB
    // Free disk below this leaves swap no room to grow.
    static constexpr uint64_t lowDiskFloor = 32212254720;    // 30 GiB
    // Steps within which two readings count as the same state.
    static constexpr uint64_t swapStep = 1073741824;         // 1 GiB
    static constexpr uint64_t freeDiskStep = 5368709120;     // 5 GiB
    static constexpr double cpuStep = 25;

    QDateTime date;
    std::optional<uint64_t> swapUsed;
    std::optional<uint64_t> swapTotal;
    uint64_t physical = 0;
    std::optional<uint64_t> freeDisk;
    Pressure pressure = Pressure::unknown;
    // The sampler's thermal text ("Normal", "Warm", "Serious", "Critical", "Unavailable").
    QString thermal;
    MemoryRisk risk = MemoryRisk::calm;
    std::optional<double> cpu;
    // Names of the busiest apps and processes, in the caller's ranking.
    QStringList busiest;
    // Absent when the machine has no lid or its state can't be read.
    std::optional<bool> lidClosed;

    StateSnapshot() = default;
    StateSnapshot(QDateTime date, std::optional<uint64_t> swapUsed, std::optional<uint64_t> swapTotal,
                  uint64_t physical, std::optional<uint64_t> freeDisk, Pressure pressure,
                  QString thermal, MemoryRisk risk, std::optional<double> cpu, QStringList busiest,
                  std::optional<bool> lidClosed);

    // Memory ran out or was about to: the forecast says so, the kernel says
    // critical, or under warning pressure swap is full or nearly full with no
    // disk left to grow it.
    bool memoryExhausted() const;
    // Thermal text exactly "Serious" or "Critical".
    bool isHot() const;
    // The same state apart from the date, with amounts compared in coarse steps.
    bool sameState(const StateSnapshot &other) const;
    // Whether this (new) snapshot should be written after `previous`, the one
    // written last: always near the limits or on a change, else every `refresh` seconds.
    bool worthSaving(const std::optional<StateSnapshot> &previous, double refresh) const;

    // Keys are the field names; dates ISO-8601 in whole seconds; absent
    // optional fields are left out.
    QJsonObject toJson() const;
    // Absent when a required key is missing or null, a value has the wrong
    // type or lies outside its set, or a date is not in whole-second ISO-8601.
    static std::optional<StateSnapshot> fromJson(const QJsonValue &json);
    // The snapshot under `key` of an object that may hold one: none when the
    // key is absent or null; `ok` turns false when it is there but doesn't decode.
    static std::optional<StateSnapshot> optionalFromJson(const QJsonObject &json, const QString &key,
                                                         bool &ok);

    bool operator==(const StateSnapshot &) const = default;
};

} // namespace korvane
