/*
 * Gives each kind of alert its stored name, its title and the sentence shown once it has ended.
 * Reading a stored name back searches with the same rawValue() that writes it, so the two
 * directions cannot drift apart.
 */
#include "core/alerts/ResourceAlert.h"

#include <QHashFunctions>

namespace korvane {

std::optional<AlertKind> AlertKind::fromRawValue(const QString &raw)
{
    for (AlertKind kind : allCases) {
        if (kind.rawValue() == raw)
            return kind;
    }
    // An unknown name gives no kind, so callers must handle the absence.
    return std::nullopt;
}

QString AlertKind::rawValue() const
{
    switch (m_case) {
    case Case::memory:
        return QStringLiteral("memory");
    case Case::cpu:
        return QStringLiteral("cpu");
    case Case::growth:
        return QStringLiteral("growth");
    case Case::disk:
        return QStringLiteral("disk");
    }
    return {};
}

QString AlertKind::title() const
{
    switch (m_case) {
    case Case::memory:
        return QStringLiteral("Memory pressure");
    case Case::cpu:
        return QStringLiteral("CPU activity");
    case Case::growth:
        return QStringLiteral("Memory growth");
    case Case::disk:
        return QStringLiteral("Disk space");
    }
    return {};
}

// Hashes the number of the case, so equal kinds get equal hashes for the same seed.
size_t qHash(AlertKind kind, size_t seed) noexcept
{
    return ::qHash(int(kind.value()), seed);
}

// The two flags go before the kind, as neither ending shows that the condition eased. If both are
// set, the exit is reported.
QString ResourceAlert::outcome() const
{
    if (subjectExited)
        return QStringLiteral("Ended \u00b7 the process exited");
    if (interrupted)
        return QStringLiteral("Ended \u00b7 not confirmed");
    switch (kind.value()) {
    case AlertKind::Case::memory:
        return QStringLiteral("Memory pressure returned to normal");
    case AlertKind::Case::cpu:
        return QStringLiteral("CPU activity eased");
    case AlertKind::Case::growth:
        return QStringLiteral("Memory growth eased");
    case AlertKind::Case::disk:
        return QStringLiteral("Available disk space increased");
    }
    return {};
}

} // namespace korvane
