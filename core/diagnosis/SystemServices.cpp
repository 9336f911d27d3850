/*
 * Picks out the operating system's own services from a list of processes and adds up the memory
 * they hold under each name. isSystemService judges one process by its path, user, owner and
 * relation to running applications; large runs the measured processes through it, sums those that
 * pass by name and sorts them; advice words a hint for that list. The location and worker tables
 * are built on first use and handed out by reference.
 */
#include "core/diagnosis/SystemServices.h"

#include "core/stability/SystemWork.h"

#include <QHash>

#include <algorithm>

namespace korvane::SystemServices {

namespace {

bool startsWithAny(const QString &path, const QStringList &prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString &prefix) { return path.startsWith(prefix); });
}

std::optional<QString> catalogTitle(const QString &name)
{
    // The first matching row decides, so the catalogue's order matters when two rows match one
    // name.
    for (const SystemWorkInfo &row : SystemWork::catalog()) {
        if (SystemWork::matches(row, name))
            return row.title;
    }
    return std::nullopt;
}

} // namespace

const QStringList &appWorkers()
{
    // WebKitGTK's web, network and GPU processes work for the app that shows
    // the page; glycin's loaders decode images for the app that opens them.
    static const QStringList workers = {QStringLiteral("WebKit"), QStringLiteral("glycin-")};
    return workers;
}

const QStringList &systemLocations()
{
    static const QStringList locations = {
        QStringLiteral("/usr/libexec/"),
        QStringLiteral("/usr/sbin/"),
        QStringLiteral("/sbin/"),
        // The service manager and its helpers; /lib/systemd/ where /lib is
        // not merged into /usr.
        QStringLiteral("/usr/lib/systemd/"),
        QStringLiteral("/lib/systemd/"),
    };
    return locations;
}

const QStringList &otherUsersLocations()
{
    static const QStringList locations = {QStringLiteral("/usr/lib/")};
    return locations;
}

bool isSystemService(const ProcessRecord &process, const QList<RunningApp> &runningApps,
                     uint32_t currentUID)
{
    if (process.pid <= 0)
        return false;
    // With currentUID 1000, a uid 0 process under /usr/lib/ passes and a uid 1000 one there does
    // not, while /usr/libexec/ passes for both. The trailing slashes keep /usr/lib/ from matching
    // /usr/libexec/.
    const bool systemPath =
        startsWithAny(process.path, systemLocations())
        || (process.uid != currentUID && startsWithAny(process.path, otherUsersLocations()));
    if (!systemPath)
        return false;
    // A shared service the sampling pass attributed to an application is
    // that application's memory.
    if (!process.owner.isEmpty())
        return false;
    for (const QString &worker : appWorkers()) {
        // The path test matches the start of any folder or file name, so
        // /usr/libexec/glycin-loaders/x is left out whatever the process is called.
        if (process.name.startsWith(worker) || process.path.contains(QLatin1Char('/') + worker))
            return false;
    }
    for (const RunningApp &app : runningApps) {
        if (!app.isRegular)
            continue;
        if (process.path.startsWith(app.path + QLatin1Char('/')) || process.pid == app.pid)
            return false;
    }
    return true;
}

QList<SystemService> large(const QList<ProcessRecord> &processes,
                           const QList<RunningApp> &runningApps, uint64_t atLeast,
                           uint32_t currentUID)
{
    QHash<QString, SystemService> byName;
    for (const ProcessRecord &process : processes) {
        if (!process.footprint || !isSystemService(process, runningApps, currentUID))
            continue;
        SystemService &service = byName[process.name];
        service.process = process.name;
        service.bytes += *process.footprint;
        service.copies += 1;
    }

    QList<SystemService> result;
    for (SystemService &service : byName) {
        // The limit applies to the sum: three copies of 400 MiB make 1200 MiB and pass a limit of
        // 1 GiB, though none would alone.
        if (service.bytes < atLeast)
            continue;
        service.title = catalogTitle(service.process);
        result.append(std::move(service));
    }
    // QHash iterates in no fixed order; names are unique here, so the tie-break by name makes the
    // result repeatable.
    std::sort(result.begin(), result.end(), [](const SystemService &a, const SystemService &b) {
        if (a.bytes != b.bytes)
            return a.bytes > b.bytes;
        return a.process > b.process;
    });
    return result;
}

std::optional<QString> advice(const QList<SystemService> &services)
{
    if (services.isEmpty())
        return std::nullopt;
    // Counts entries, not copies: one service with five copies still reads "it".
    if (services.size() == 1)
        return QStringLiteral("Restarting your computer clears it.");
    return QStringLiteral("Restarting your computer clears them.");
}

} // namespace korvane::SystemServices
