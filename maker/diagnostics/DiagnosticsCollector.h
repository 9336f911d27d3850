#pragma once

#include "maker/diagnostics/DiagnosticsStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace korvane {

// One report as the recorder hands it over: the JSON bytes, its kind counts
// and the moment it ends.
struct DiagnosticPayload {
    QByteArray json;
    int crashes = 0;
    int hangs = 0;
    int cpu = 0;
    int diskWrites = 0;
    QDateTime timeStampEnd;
};

// Keeps the program's crash reports. Linux has no service that collects them
// for us, so the collector records them itself: start() installs a handler
// for the fatal signals that writes a small report (signal, time, version,
// build, call stack) with async-signal-safe calls only, next to the saved
// reports; the next start() turns every such report into a JSON payload and
// saves it in the store, exactly once (the store's content hash sees to it).
class DiagnosticsCollector {
public:
    explicit DiagnosticsCollector(const DiagnosticsStore &store);
    DiagnosticsCollector(const DiagnosticsCollector &) = delete;
    DiagnosticsCollector &operator=(const DiagnosticsCollector &) = delete;

    // The collector of this program's standard store (limit 20).
    static DiagnosticsCollector &shared();

    const DiagnosticsStore &store() const { return m_store; }
    bool started() const;

    // Once per process: installs the crash recorder and saves the reports
    // recorded before. Later calls do nothing.
    void start();
    // Saves delivered payloads; a payload that cannot be saved is dropped.
    void didReceive(const QList<DiagnosticPayload> &payloads);

    // The file the recorder writes a crash into (one per process).
    QString pendingPath(qint64 pid) const;

    // The payload made of one recorded crash (the recorder's text form).
    static std::optional<DiagnosticPayload> payloadFromRecord(const QByteArray &record);
    // The same read at `now`: a recorded time later than `now` or before
    // 2001 (a clock gone wrong, a damaged record) is brought into that range,
    // so the report sorts and is pruned among the others.
    static std::optional<DiagnosticPayload> payloadFromRecord(const QByteArray &record, const QDateTime &now);

private:
    void installRecorder();

    DiagnosticsStore m_store;
    bool m_started = false;
    mutable QMutex m_lock;
};

} // namespace korvane
