#pragma once

#include "core/sampling/ProcessRecord.h"
#include "core/stability/StabilityIssue.h"
#include "platform/AppRoots.h"
#include "platform/SettingsStore.h"
#include "shim/vq.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// How hot the machine is, in plain words, from the thermal state: cool and warm
// run at full speed, hot and very hot are being slowed to cool down.
class Heat {
public:
    enum class Case : int { cool = 0, warm = 1, hot = 2, veryHot = 3 };

    constexpr Heat(Case value) noexcept : m_case(value) {}
    // From a thermal state, 0 nominal to 3 critical. A state we don't know
    // (a level added later) reads as warm: not cool, and not proven hot.
    explicit constexpr Heat(int thermalState) noexcept
        : m_case(thermalState >= 0 && thermalState <= 3 ? Case(thermalState) : Case::warm)
    {
    }

    // 0 to 3 only.
    static std::optional<Heat> fromRawValue(int raw);
    // The heat level now. Absent where the machine exposes no thermal zones
    // with trip points: a machine we cannot read is not "warm".
    static std::optional<Heat> current(const std::function<int32_t()> &readState = vq_thermal_state);

    static const Heat cool;
    static const Heat warm;
    static const Heat hot;
    static const Heat veryHot;
    static const std::array<Heat, 4> allCases;

    constexpr Case value() const noexcept { return m_case; }
    constexpr int rawValue() const noexcept { return int(m_case); }

    QString word() const;
    std::optional<QString> consequence() const;
    // The word, then " — " and the consequence when there is one.
    QString sentence() const;
    bool slowing() const { return m_case == Case::hot || m_case == Case::veryHot; }

    friend constexpr bool operator==(Heat, Heat) noexcept = default;
    friend constexpr auto operator<=>(Heat a, Heat b) noexcept { return a.rawValue() <=> b.rawValue(); }

private:
    Case m_case;
};

inline constexpr Heat Heat::cool{Heat::Case::cool};
inline constexpr Heat Heat::warm{Heat::Case::warm};
inline constexpr Heat Heat::hot{Heat::Case::hot};
inline constexpr Heat Heat::veryHot{Heat::Case::veryHot};
inline constexpr std::array<Heat, 4> Heat::allCases{Heat::cool, Heat::warm, Heat::hot, Heat::veryHot};

size_t qHash(Heat heat, size_t seed = 0) noexcept;

// The app held responsible for the heat, and how many cores' worth of
// processor time it used on average (one core flat out = 1.0).
struct HeatCause {
    QString name;
    double cores = 0;

    friend bool operator==(const HeatCause &, const HeatCause &) = default;
};

// Which apps used the processor while the machine was hot, over the last few
// minutes of one uninterrupted hot period. Kept in memory by its owner.
struct HeatLoad {
    struct Reading {
        QDateTime date;
        // Percent of one core per app (two cores flat out = 200).
        QHash<QString, double> users;
        // The whole machine, same unit.
        double total = 0;

        friend bool operator==(const Reading &, const Reading &) = default;
    };

    static constexpr double window = 180;
    static constexpr int minimumReadings = 2;
    static constexpr double minimumSpan = 60;
    static constexpr double minimumCores = 1.0;
    static constexpr double minimumMachineShare = 0.25;
    static constexpr double minimumShare = 0.5;
    static constexpr double leadOverNext = 2.0;

    // Oldest first.
    QList<Reading> readings;

    // The app a process belongs to: its application folder's name, a bare
    // bundle path's name, else the process's own name.
    static QString appName(const ProcessRecord &process, const AppRoots &roots = AppRoots::system());
    // Processor use per app; processes without a positive figure, pid 0 and
    // the kernel's own task are left out.
    static QHash<QString, double> users(const QList<ProcessRecord> &processes,
                                        const AppRoots &roots = AppRoots::system());

    // machineCPU: whole-machine percent (0 to 100); thermal: the reading's
    // thermal-state word. A reading that is not hot ends the hot period.
    void record(const QList<ProcessRecord> &processes, std::optional<double> machineCPU, int cores,
                const QString &thermal, const QDateTime &at, const AppRoots &roots = AppRoots::system());
    void record(const QHash<QString, double> &users, std::optional<double> machineCPU, int cores, bool hot,
                const QDateTime &at);

    // The one app clearly to blame for the heat, if any. Changes nothing.
    std::optional<HeatCause> cause(const QDateTime &now, int cores) const;

    friend bool operator==(const HeatLoad &, const HeatLoad &) = default;
};

// The heat issue, and the user's switch that silences it.
namespace HeatWarning {

// A Boolean in the application's defaults domain; absent means on.
inline const QString key = QStringLiteral("heatWarnings");

bool enabled(const SettingsStore &defaults);
// The issues to announce: all of them, or all but the heat issues when heat
// warnings are off. Order kept.
std::vector<StabilityIssue> wanted(std::span<const StabilityIssue> issues, const SettingsStore &defaults);
// lidClosed: absent when the lid state is unknown, which counts as open.
StabilityIssue issue(bool veryHot, const std::optional<HeatCause> &cause, int cores,
                     std::optional<bool> lidClosed);
// "about 3 of your 10 processor cores", or "about 12 processor cores" when it
// is all of them (or more).
QString busy(double cores, int of);

} // namespace HeatWarning
} // namespace korvane
