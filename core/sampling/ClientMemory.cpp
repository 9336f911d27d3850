#include "core/sampling/ClientMemory.h"

#include "platform/DateCoding.h"
#include "platform/JsonValues.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvane {

namespace {

using Start = std::pair<uint64_t, uint64_t>;

Start startOf(const ClientMemory::Seen &seen)
{
    return {seen.startSec, seen.startUsec};
}

Start startOf(const ProcessRecord &record)
{
    return {record.startSec, record.startUsec};
}

// The same clock reading as a process start: whole seconds and microseconds.
// Absent for an invalid date or one before 1970, which no start can follow.
std::optional<Start> asStart(const QDateTime &date)
{
    if (!date.isValid())
        return std::nullopt;
    const qint64 msecs = date.toMSecsSinceEpoch();
    if (msecs < 0)
        return std::nullopt;
    return Start{uint64_t(msecs / 1000), uint64_t(msecs % 1000) * 1000};
}

} // namespace

QJsonObject ClientMemory::Seen::toJson() const
{
    return QJsonObject{
        {QStringLiteral("startSec"), JsonValues::encodeBytes(startSec)},
        {QStringLiteral("startUsec"), JsonValues::encodeBytes(startUsec)},
        {QStringLiteral("name"), name},
        {QStringLiteral("lastSeen"), DateCoding::encode(lastSeen, DateCoding::Strategy::iso8601)},
    };
}

std::optional<ClientMemory::Seen> ClientMemory::Seen::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const auto startSec = JsonValues::decodeWhole<uint64_t>(object.value(QStringLiteral("startSec")));
    const auto startUsec = JsonValues::decodeWhole<uint64_t>(object.value(QStringLiteral("startUsec")));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const auto lastSeen =
        DateCoding::decode(object.value(QStringLiteral("lastSeen")), DateCoding::Strategy::iso8601);
    if (!startSec || !startUsec || !name.isString() || !lastSeen)
        return std::nullopt;
    return Seen{*startSec, *startUsec, name.toString(), *lastSeen};
}

void ClientMemory::record(const QList<ProcessRecord> &processes, const QDateTime &now,
                          const ClientNamer &clientName)
{
    for (const ProcessRecord &process : processes) {
        if (const auto name = clientName ? clientName(process) : std::nullopt) {
            seen.insert(process.pid, Seen{process.startSec, process.startUsec, *name, now});
            continue;
        }
        // The remembered client has gone and its pid now names another
        // process; keeping the entry would lend the client's identity to it.
        const auto found = seen.find(process.pid);
        if (found != seen.end() && startOf(*found) != startOf(process))
            seen.erase(found);
    }

    const qint64 keepMSecs = keep * 1000;
    for (auto it = seen.begin(); it != seen.end();) {
        // An entry without a valid date can never be judged fresh.
        const bool stale = !it->lastSeen.isValid() || it->lastSeen.msecsTo(now) >= keepMSecs;
        if (stale)
            it = seen.erase(it);
        else
            ++it;
    }

    if (seen.size() > cap) {
        std::vector<std::pair<int32_t, Seen>> entries;
        entries.reserve(size_t(seen.size()));
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            entries.emplace_back(it.key(), it.value());
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            return a.second.lastSeen > b.second.lastSeen;
        });
        entries.resize(size_t(cap));
        seen.clear();
        for (auto &[pid, entry] : entries)
            seen.insert(pid, std::move(entry));
    }
}

std::optional<ClientMemory::Seen>
ClientMemory::clientOf(const ProcessRecord &server, int32_t responsiblePID,
                       const QHash<int32_t, Seen> &pastClients,
                       const QHash<int32_t, ProcessRecord> &byPID)
{
    const auto found = pastClients.constFind(responsiblePID);
    if (found == pastClients.constEnd())
        return std::nullopt;
    const Seen &client = *found;

    // A client born after the server cannot have started it.
    if (startOf(client) > startOf(server))
        return std::nullopt;
    // Nor one that was last seen before the server started: it may have quit
    // by then and its pid have passed to whoever started the server.
    const auto lastSeen = asStart(client.lastSeen);
    if (!lastSeen || *lastSeen < startOf(server))
        return std::nullopt;
    // Another process at that pid now means the remembered client is gone.
    const auto current = byPID.constFind(responsiblePID);
    if (current != byPID.constEnd() && startOf(*current) != startOf(client))
        return std::nullopt;
    return client;
}

} // namespace korvane
