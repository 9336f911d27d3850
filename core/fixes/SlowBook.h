#pragma once

#include "core/sampling/ProcessRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// The record of processes the user moved into the background band, kept so
// they can be put back on request, at quit, and at the next start after a
// crash. It also follows what each slowed process started while slowed, since
// those inherit the band.

namespace korvane {

class SettingsStore;

struct SlowedProcess {
    // One process as it was when recorded.
    struct Identity {
        int32_t pid = 0;
        uint64_t startSec = 0;
        uint64_t startUsec = 0;
        uint32_t uid = 0;
        QString path;
        // Start ticks since boot, which a step of the wall clock never moves;
        // 0 when unknown (entries written before it was kept).
        uint64_t startTicks = 0;

        Identity() = default;
        Identity(int32_t pid, uint64_t startSec, uint64_t startUsec, uint32_t uid, QString path);
        explicit Identity(const ProcessRecord &record);

        // Same key as ProcessRecord::id(), so a record and its identity match.
        QString id() const;
        // The record is this same process: by pid and start ticks when both
        // are known, else by the key.
        bool matches(const ProcessRecord &record) const;

        friend bool operator==(const Identity &, const Identity &) = default;
    };

    // Most processes followed per entry; the oldest fall off first.
    static constexpr qsizetype startedCap = 64;

    Identity process;
    QString name;
    QDateTime since;
    // Still-running processes it (or its descendants) started while slowed, oldest first.
    QList<Identity> started;

    SlowedProcess() = default;
    SlowedProcess(const ProcessRecord &record, const QDateTime &since);

    QString id() const { return process.id(); }

    friend bool operator==(const SlowedProcess &, const SlowedProcess &) = default;
};

size_t qHash(const SlowedProcess::Identity &identity, size_t seed = 0) noexcept;

struct SlowBook {
    static constexpr qsizetype cap = 16;
    static inline const QString key = QStringLiteral("slowedProcesses");

    // In the order slowed; no two with the same id.
    QList<SlowedProcess> items;

    QSet<QString> ids() const;

    // False, changing nothing, for a process already in the book or a full book.
    bool add(const ProcessRecord &record, const QDateTime &now);
    std::optional<SlowedProcess> remove(const QString &id);
    QList<SlowedProcess> removeAll();

    // Follows what live entries started and drops entries whose process has
    // ended; returns those, with their started lists as they stood, so the
    // caller can put their children back.
    QList<SlowedProcess> update(const QList<ProcessRecord> &table);

    // The table's descendants of the entry's process that started at or
    // after the second it was slowed, in the order found.
    static QList<ProcessRecord> startedWhileSlowed(const SlowedProcess &entry,
                                                   const QList<ProcessRecord> &table);

    // The stored form: compact JSON with every key written, dates as seconds
    // since 2001. Decoding gives nothing when any key is missing or mistyped.
    // Nothing when a date cannot be written.
    std::optional<QByteArray> encode() const;
    static std::optional<SlowBook> decode(const QByteArray &data);

    // An empty book when the key is missing or doesn't decode.
    static SlowBook load(const SettingsStore &defaults);
    // An empty book removes the key; a failed write keeps the old value.
    bool save(SettingsStore &defaults) const;

    friend bool operator==(const SlowBook &, const SlowBook &) = default;
};

} // namespace korvane
