#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/fixes/Receipt.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/KeptCopy.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// Every fix's receipt, newest last, with totals that outlive the receipts
// dropped beyond the cap. Kept as "ledger.json" in the product folder: the
// application writes it, the watcher only reads it.
struct RecoveryLedger {
    // The format version new ledgers write.
    static constexpr int64_t currentVersion = 1;
    // Receipts kept; the totals keep counting the ones dropped.
    static constexpr qsizetype cap = 2000;
    static inline const QString fileName = QStringLiteral("ledger.json");

    int64_t version = currentVersion;
    QList<Receipt> receipts;
    uint64_t lifetimeFreed = 0;
    int64_t fixes = 0;
    int64_t autopilotFixes = 0;
    std::optional<QDateTime> firstFix;

    // Replaces the receipt with the same id in place, or appends a new one,
    // counts it and drops the oldest beyond the cap.
    void upsert(const Receipt &receipt);
    // Bytes freed and receipts made at or after `since`.
    uint64_t freed(const QDateTime &since) const;
    int64_t fixesSince(const QDateTime &since) const;

    // A missing or unreadable file gives an empty ledger and is left alone;
    // one that reads but does not decode is moved aside to
    // "<file>.corrupt-<SECONDS>" first. Receipts that don't decode in a
    // ledger that otherwise does are left out; with `kept` (the ledger's
    // writer) they are also taken out of the file and kept alone under such
    // a name. `kept` tells what was set aside. Never fails.
    static RecoveryLedger load(const QString &path, const Clock &clock = SystemClock::shared(),
                               std::optional<KeptCopy> *kept = nullptr);
    // Writes the file atomically as 0600 in an owner-only folder. A file in
    // the way that is not a ledger is moved aside rather than overwritten.
    // Saves of successive states must go through one `Writer`, which keeps
    // an older state from landing over a newer one.
    AtomicFile::WriteResult save(const QString &path, const Clock &clock = SystemClock::shared()) const;

    // Dates as ISO-8601 text; "firstFix" left out when absent.
    QJsonObject toJson() const;
    // With `damaged`, a receipt that doesn't decode is put there and skipped
    // instead of failing the whole ledger.
    static Decoded<RecoveryLedger> fromJson(const QJsonValue &json, QJsonArray *damaged = nullptr);

    friend bool operator==(const RecoveryLedger &, const RecoveryLedger &) = default;

    class Writer;
};

// The one writer of a ledger file. The owner hands it each new state as
// it is made, in order; saves may then run on any thread, in any order
// and at once: each writes the newest state handed over, one at a time,
// so the file never goes back to an older state. A failed save leaves
// the newest state pending for the next one.
class RecoveryLedger::Writer {
public:
    explicit Writer(QString path, const Clock &clock = SystemClock::shared());
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Call on the thread that changes the ledger, right after each change.
    void submit(const RecoveryLedger &ledger);
    // Writes the newest submitted state unless it is on disk already.
    AtomicFile::WriteResult flush();

    QString path() const { return m_path; }

private:
    const QString m_path;
    const Clock *m_clock;
    // Guards the newest state and its number.
    QMutex m_stateMutex;
    std::optional<RecoveryLedger> m_latest;
    uint64_t m_submitted = 0;
    // Held across a whole write, so writes never overlap.
    QMutex m_writeMutex;
    uint64_t m_written = 0;
};

} // namespace korvane
