/*
 * Settles through a session lock which copy of a program does the work, and when a helper is to be
 * started. The lock lives in the returned Claim, so the caller must hold on to it.
 */
#include "core/alerts/InstanceGuard.h"

namespace korvane::InstanceGuard {

Claim claim(const QString &program)
{
    return claim(SessionLock::runtimeFolder(), program);
}

Claim claim(const std::optional<QString> &folder, const QString &program)
{
    // Without a folder the copy goes ahead with no lock and does not yield.
    if (!folder)
        return {};
    Claim result;
    result.lock = SessionLock::take(*folder, program);
    result.yields = !result.lock;
    return result;
}

std::optional<SessionLock::Holder> keeper(const QString &program)
{
    const std::optional<QString> folder = SessionLock::runtimeFolder();
    if (!folder)
        return std::nullopt;
    return SessionLock::holder(*folder, program);
}

bool running(const QString &program)
{
    const std::optional<QString> folder = SessionLock::runtimeFolder();
    return folder && SessionLock::held(*folder, program);
}

// Order matters: a pending start beats everything, and replacing an outdated helper waits 2 s even
// while one is running.
HelperStart helperStart(bool running, bool justRegistered, bool replacingOutdated,
                        bool startPending)
{
    using K = HelperStart::Kind;
    if (startPending)
        return {K::none};
    if (replacingOutdated)
        return {K::afterDelay, 2};
    if (running)
        return {K::none};
    if (justRegistered)
        return {K::afterDelay, 3};
    return {K::now};
}

} // namespace korvane::InstanceGuard
