/*
 * Converts a MachineState to and from its stored text. Reading compares the input with rawValue()
 * of each state, so both directions share one spelling, and changing a word there makes text
 * stored earlier unreadable.
 */
#include "core/diagnosis/MachineState.h"

#include <QHashFunctions>


namespace korvane {

std::optional<MachineState> MachineState::fromRawValue(QStringView raw)
{
    // A new state must be added here too, or its own text reads back as absent.
    for (MachineState candidate : {comfortable, strained, struggling, unknown}) {
        if (raw == candidate.rawValue())
            return candidate;
    }
    return std::nullopt;
}

QString MachineState::rawValue() const
{
    switch (m_case) {
    case Case::comfortable:
        return QStringLiteral("comfortable");
    case Case::strained:
        return QStringLiteral("strained");
    case Case::struggling:
        return QStringLiteral("struggling");
    case Case::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

size_t qHash(MachineState state, size_t seed) noexcept
{
    return ::qHash(int(state.value()), seed);
}

} // namespace korvane
