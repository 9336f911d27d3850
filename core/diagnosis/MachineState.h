#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace korvane {

// How the machine's memory is doing as a whole. Stored as its raw value text.
class MachineState {
public:
    enum class Case : quint8 { comfortable, strained, struggling, unknown };

    constexpr MachineState(Case value) noexcept : m_case(value) {}
    // Absent for any text but the four raw values.
    static std::optional<MachineState> fromRawValue(QStringView raw);

    static const MachineState comfortable;
    static const MachineState strained;
    static const MachineState struggling;
    static const MachineState unknown;

    constexpr Case value() const noexcept { return m_case; }
    QString rawValue() const;

    friend constexpr bool operator==(MachineState, MachineState) noexcept = default;

private:
    Case m_case;
};

inline constexpr MachineState MachineState::comfortable{MachineState::Case::comfortable};
inline constexpr MachineState MachineState::strained{MachineState::Case::strained};
inline constexpr MachineState MachineState::struggling{MachineState::Case::struggling};
inline constexpr MachineState MachineState::unknown{MachineState::Case::unknown};

size_t qHash(MachineState state, size_t seed = 0) noexcept;

} // namespace korvane
