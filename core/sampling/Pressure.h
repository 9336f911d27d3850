#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvane {

// The kernel's memory-pressure level as four cases with fixed texts. The
// stored text is what files hold; the title is what people read.
class Pressure {
public:
    enum class Case : quint8 { normal, warning, critical, unknown };

    constexpr Pressure(Case value) noexcept : m_case(value) {}
    // The native level: 1 normal, 2 warning, 4 critical; anything else unknown.
    explicit constexpr Pressure(int32_t raw) noexcept
        : m_case(raw == 1   ? Case::normal
                 : raw == 2 ? Case::warning
                 : raw == 4 ? Case::critical
                            : Case::unknown)
    {
    }

    // The case whose stored text this is; absent for any other text.
    static std::optional<Pressure> fromText(QStringView text);

    static const Pressure normal;
    static const Pressure warning;
    static const Pressure critical;
    static const Pressure unknown;

    constexpr Case value() const noexcept { return m_case; }
    QString text() const;
    QString title() const;
    // 0, 1, 2 for charts; absent when unknown.
    std::optional<double> level() const;
    // The same order as a whole number for comparisons: -1 when unknown.
    int rank() const { return level() ? int(*level()) : -1; }

    friend constexpr bool operator==(Pressure, Pressure) noexcept = default;

private:
    Case m_case;
};

inline constexpr Pressure Pressure::normal{Pressure::Case::normal};
inline constexpr Pressure Pressure::warning{Pressure::Case::warning};
inline constexpr Pressure Pressure::critical{Pressure::Case::critical};
inline constexpr Pressure Pressure::unknown{Pressure::Case::unknown};

size_t qHash(Pressure pressure, size_t seed = 0) noexcept;

} // namespace korvane
