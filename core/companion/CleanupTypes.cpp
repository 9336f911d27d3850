/*
 * Supplies the texts for each kind of cleanup folder, the date that stands for "no time known",
 * and a stop flag shared between threads. One thread sets the flag while a running scan or
 * measurement polls it between entries, so work ends at the next poll rather than at once.
 */
#include "core/companion/CleanupTypes.h"

namespace korvane {

QString rawValue(CleanupKind kind)
{
    switch (kind) {
    case CleanupKind::dependencies:
        return QStringLiteral("dependencies");
    case CleanupKind::environment:
        return QStringLiteral("environment");
    case CleanupKind::buildCache:
        return QStringLiteral("buildCache");
    case CleanupKind::downloadCache:
        return QStringLiteral("downloadCache");
    }
    // Reached only by a value outside the enumeration. Without a default case, compilers can warn
    // when a new kind is missing above.
    return {};
}

QString title(CleanupKind kind)
{
    switch (kind) {
    case CleanupKind::dependencies:
        return QStringLiteral("Project dependencies");
    case CleanupKind::environment:
        return QStringLiteral("Python environment");
    case CleanupKind::buildCache:
        return QStringLiteral("Build cache");
    case CleanupKind::downloadCache:
        return QStringLiteral("Download cache");
    }
    return {};
}

QString cost(CleanupKind kind)
{
    switch (kind) {
    case CleanupKind::dependencies:
        return QStringLiteral("Dependencies must be installed again before this project runs. "
                              "Local edits inside this folder would be removed.");
    case CleanupKind::environment:
        return QStringLiteral("The environment must be recreated, with its original Python version "
                              "and packages. Dependency records may not capture every installed "
                              "package.");
    case CleanupKind::buildCache:
        return QStringLiteral("The next build or indexing pass may take longer. Finish builds "
                              "before moving this folder.");
    case CleanupKind::downloadCache:
        return QStringLiteral("Future installations may need network downloads. Offline "
                              "installations can be affected.");
    }
    return {};
}

QDateTime distantPast()
{
    // Fixed in UTC so that it is the same moment in every local time zone.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// There is no way back: once set, the flag stays set, so new work needs a new object.
void CleanupCancellation::cancel()
{
    std::lock_guard guard(m_lock);
    m_stopped = true;
}

bool CleanupCancellation::cancelled() const
{
    // Called for every entry visited, so the lock is held just long enough to read the flag.
    std::lock_guard guard(m_lock);
    return m_stopped;
}

} // namespace korvane
