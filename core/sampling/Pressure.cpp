/*
 * Maps each pressure case to its stored text, its title and its chart level, and a stored text
 * back to its case. The switches name each case without a default, and unknown leaves them for the
 * return below.
 */
#include "core/sampling/Pressure.h"

#include <QHashFunctions>

namespace korvane {

std::optional<Pressure> Pressure::fromText(QStringView text)
{
    // Compares with what text() returns, letter case included, so "Normal" gives nothing although
    // it is a title.
    for (Pressure candidate : {normal, warning, critical, unknown}) {
        if (text == candidate.text())
            return candidate;
    }
    return std::nullopt;
}

QString Pressure::text() const
{
    switch (m_case) {
    case Case::normal:
        return QStringLiteral("normal");
    case Case::warning:
        return QStringLiteral("warning");
    case Case::critical:
        return QStringLiteral("critical");
    case Case::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString Pressure::title() const
{
    switch (m_case) {
    case Case::normal:
        return QStringLiteral("Normal");
    case Case::warning:
        return QStringLiteral("Elevated");
    case Case::critical:
        return QStringLiteral("Critical");
    case Case::unknown:
        break;
    }
    return QStringLiteral("Unavailable");
}

std::optional<double> Pressure::level() const
{
    switch (m_case) {
    case Case::normal:
        return 0.0;
    case Case::warning:
        return 1.0;
    case Case::critical:
        return 2.0;
    case Case::unknown:
        break;
    }
    return std::nullopt;
}

size_t qHash(Pressure pressure, size_t seed) noexcept
{
    // The leading :: reaches Qt's integer overload, which this function's own name would hide.
    return ::qHash(static_cast<quint8>(pressure.value()), seed);
}

} // namespace korvane
