#pragma once

#include "core/sampling/Pressure.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace korvane {

// The four resource alerts; the raw value is what files and bookkeeping key by.
class AlertKind {
public:
    // The order is the order in which the engine walks kinds when settings change.
    enum class Case : quint8 { memory, cpu, growth, disk };

    constexpr AlertKind(Case value) noexcept : m_case(value) {}
    // Only the four lower-case raw values name a kind.
    static std::optional<AlertKind> fromRawValue(const QString &raw);
    static const std::array<AlertKind, 4> allCases;

    static const AlertKind memory;
    static const AlertKind cpu;
    static const AlertKind growth;
    static const AlertKind disk;

    constexpr Case value() const noexcept { return m_case; }
    QString rawValue() const;
    QString title() const;

    friend constexpr bool operator==(AlertKind, AlertKind) noexcept = default;

private:
    Case m_case;
};

inline constexpr AlertKind AlertKind::memory{AlertKind::Case::memory};
inline constexpr AlertKind AlertKind::cpu{AlertKind::Case::cpu};
inline constexpr AlertKind AlertKind::growth{AlertKind::Case::growth};
inline constexpr AlertKind AlertKind::disk{AlertKind::Case::disk};
inline constexpr std::array<AlertKind, 4> AlertKind::allCases{
    AlertKind::memory, AlertKind::cpu, AlertKind::growth, AlertKind::disk};

size_t qHash(AlertKind kind, size_t seed = 0) noexcept;

// How much one process grew over the last five minutes.
struct GrowthObservation {
    QString id;   // process identity (pid and start time)
    QString name; // shown in alert texts
    int64_t bytes = 0; // may be zero or negative

    friend bool operator==(const GrowthObservation &, const GrowthObservation &) = default;
};

// Everything the alert engine needs from one monitoring tick.
struct AlertObservation {
    AlertObservation(QDateTime date_, std::optional<double> cpu_, Pressure pressure_,
                     uint64_t physical_, QList<GrowthObservation> growth_,
                     std::optional<uint64_t> freeDisk_, std::optional<uint64_t> totalDisk_,
                     std::optional<QSet<QString>> liveProcessIDs_)
        : date(std::move(date_)), cpu(cpu_), pressure(pressure_), physical(physical_),
          freeDisk(freeDisk_), totalDisk(totalDisk_), growth(std::move(growth_)),
          liveProcessIDs(std::move(liveProcessIDs_))
    {
    }

    QDateTime date;
    std::optional<double> cpu; // percent of the whole machine
    Pressure pressure;
    uint64_t physical;
    std::optional<uint64_t> freeDisk;
    std::optional<uint64_t> totalDisk;
    QList<GrowthObservation> growth;
    // Absent: the caller did not say. Empty: no process is alive.
    std::optional<QSet<QString>> liveProcessIDs;
};

// One alert, open or finished. Made by the alert engine; callers only read it.
struct ResourceAlert {
    QUuid id;
    AlertKind kind = AlertKind::memory;
    QDateTime started; // when the condition was first seen, not when the alert opened
    QDateTime updated;
    QString title;
    QString detail;
    bool urgent = false; // never goes back once set
    std::optional<QString> subjectID;
    std::optional<QDateTime> ended;
    // Finished without a confirmed recovery (readings stopped, gap, switched off).
    bool interrupted = false;
    bool subjectExited = false;

    bool isActive() const { return !ended.has_value(); }
    QString outcome() const;

    friend bool operator==(const ResourceAlert &, const ResourceAlert &) = default;
};

// One change the engine reports, with the alert as it was right after it.
struct AlertTransition {
    enum class Change : quint8 { opened, escalated, ended };

    Change change;
    ResourceAlert alert;

    friend bool operator==(const AlertTransition &, const AlertTransition &) = default;
};

} // namespace korvane
