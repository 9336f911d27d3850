/*
 * Keeps receipts and running totals in memory and moves them to and from a JSON file. upsert()
 * changes memory only; to reach the disk, a state is handed to the Writer with submit() and
 * written by flush() through save(). load() first decodes leniently, collecting damaged receipts
 * apart, and falls back to moving the whole file aside. The strict and lenient checks differ only
 * in whether a damaged receipt spoils the ledger, and each file operation has to be given the
 * right one.
 */
#include "core/fixes/RecoveryLedger.h"

#include "platform/JsonValues.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <limits>

namespace korvane {

namespace {

constexpr uint64_t largestUnsigned = std::numeric_limits<uint64_t>::max();
constexpr auto iso = DateCoding::Strategy::iso8601;

// toJson() and fromJson() share these keys. On reading, only firstFix may be missing.
const QString versionKey = QStringLiteral("version");
const QString receiptsKey = QStringLiteral("receipts");
const QString lifetimeFreedKey = QStringLiteral("lifetimeFreed");
const QString fixesKey = QStringLiteral("fixes");
const QString autopilotFixesKey = QStringLiteral("autopilotFixes");
const QString firstFixKey = QStringLiteral("firstFix");

using JsonValues::decodeBytes;
using JsonValues::decodeInteger;
using JsonValues::encodeBytes;
using JsonValues::isMissing;
using JsonValues::missing;
using JsonValues::wrongType;

// Totals of a hand-edited file may be huge; they stop at the top rather than wrap.
uint64_t saturatingAdd(uint64_t a, uint64_t b)
{
    // Compares against the room left instead of adding first, as the sum itself could wrap. With
    // `a` 5 below the top and `b` 10, 10 > 5 gives the top value.
    return b > largestUnsigned - a ? largestUnsigned : a + b;
}

// Without `damaged` a single bad receipt fails the decode; with it, bad receipts are collected
// there and the rest is returned.
Decoded<RecoveryLedger> decode(const QByteArray &bytes, QJsonArray *damaged = nullptr)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return Decoded<RecoveryLedger>::failure(error.errorString());
    if (!document.isObject())
        return Decoded<RecoveryLedger>::failure(QStringLiteral("Expected a ledger object."));
    return RecoveryLedger::fromJson(document.object(), damaged);
}

bool isLedger(const QByteArray &bytes)
{
    return decode(bytes).has_value();
}

// A ledger apart from damaged receipts, which have been kept elsewhere.
bool isLedgerBesidesReceipts(const QByteArray &bytes)
{
    // The list is thrown away; only success matters. load() needs this looser check for its
    // rewrite, because the file still holds the damaged receipts at that moment and isLedger would
    // refuse it.
    QJsonArray damaged;
    return decode(bytes, &damaged).has_value();
}

} // namespace

void RecoveryLedger::upsert(const Receipt &receipt)
{
    for (Receipt &stored : receipts) {
        if (stored.id != receipt.id)
            continue;
        // Takes the receipt's old amount out before adding the new one: a total of 500 with 100
        // replaced by 40 becomes 440. It stops at zero because a total read from a file may be
        // smaller than the receipt's amount. The fix counts stay as they are, since this fix was
        // counted when it was appended.
        lifetimeFreed = lifetimeFreed >= stored.freedBytes ? lifetimeFreed - stored.freedBytes : 0;
        lifetimeFreed = saturatingAdd(lifetimeFreed, receipt.freedBytes);
        stored = receipt;
        return;
    }
    receipts.append(receipt);
    fixes += 1;
    if (receipt.byAutopilot)
        autopilotFixes += 1;
    lifetimeFreed = saturatingAdd(lifetimeFreed, receipt.freedBytes);
    // Set once, from the first receipt appended, and kept after that receipt is dropped.
    if (!firstFix)
        firstFix = receipt.date;
    // New receipts go at the end, so cutting from the front drops those added earliest. The totals
    // are not reduced.
    if (receipts.size() > cap)
        receipts.remove(0, receipts.size() - cap);
}

// Sums only receipts still in the list, so unlike lifetimeFreed it can't reach back to dropped
// ones. A receipt dated exactly `since` counts.
uint64_t RecoveryLedger::freed(const QDateTime &since) const
{
    uint64_t total = 0;
    for (const Receipt &receipt : receipts)
        if (receipt.date >= since)
            total = saturatingAdd(total, receipt.freedBytes);
    return total;
}

int64_t RecoveryLedger::fixesSince(const QDateTime &since) const
{
    int64_t count = 0;
    for (const Receipt &receipt : receipts)
        if (receipt.date >= since)
            ++count;
    return count;
}

QJsonObject RecoveryLedger::toJson() const
{
    QJsonArray list;
    for (const Receipt &receipt : receipts)
        list.append(receipt.toJson());
    // The version is written as held, so one read from a file goes back unchanged.
    QJsonObject object{
        {versionKey, qint64(version)},
        {receiptsKey, list},
        {lifetimeFreedKey, encodeBytes(lifetimeFreed)},
        {fixesKey, qint64(fixes)},
        {autopilotFixesKey, qint64(autopilotFixes)},
    };
    if (firstFix)
        object.insert(firstFixKey, DateCoding::encode(*firstFix, iso));
    return object;
}

Decoded<RecoveryLedger> RecoveryLedger::fromJson(const QJsonValue &json, QJsonArray *damaged)
{
    using Result = Decoded<RecoveryLedger>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected a ledger object."));
    const QJsonObject object = json.toObject();
    RecoveryLedger ledger;

    // Pairs each key with the address of its field, so the three required integers share one
    // check.
    for (const auto &[key, field] : {std::pair{versionKey, &ledger.version},
                                     std::pair{fixesKey, &ledger.fixes},
                                     std::pair{autopilotFixesKey, &ledger.autopilotFixes}}) {
        const QJsonValue v = object.value(key);
        if (isMissing(v))
            return Result::failure(missing(key));
        const auto n = decodeInteger(v);
        if (!n)
            return Result::failure(wrongType(key));
        *field = *n;
    }

    const QJsonValue freed = object.value(lifetimeFreedKey);
    if (isMissing(freed))
        return Result::failure(missing(lifetimeFreedKey));
    const auto freedBytes = decodeBytes(freed);
    if (!freedBytes)
        return Result::failure(wrongType(lifetimeFreedKey));
    ledger.lifetimeFreed = *freedBytes;

    const QJsonValue list = object.value(receiptsKey);
    if (isMissing(list))
        return Result::failure(missing(receiptsKey));
    if (!list.isArray())
        return Result::failure(wrongType(receiptsKey));
    const QJsonArray array = list.toArray();
    ledger.receipts.reserve(array.size());
    for (const QJsonValue &item : array) {
        const auto receipt = Receipt::fromJson(item);
        // The raw item is kept, not a partly read receipt. The stored totals are left alone, so
        // they still include the skipped receipt's share.
        if (!receipt && damaged) {
            damaged->append(item);
            continue;
        }
        if (!receipt)
            return Result::failure(receipt.error());
        ledger.receipts.append(*receipt);
    }

    const QJsonValue first = object.value(firstFixKey);
    if (!isMissing(first)) {
        ledger.firstFix = DateCoding::decode(first, iso);
        if (!ledger.firstFix)
            return Result::failure(wrongType(firstFixKey));
    }
    return ledger;
}

// Returns the decoded ledger where it can and an empty one otherwise. Passing `kept` is what
// allows damaged receipts to be taken out of the file.
RecoveryLedger RecoveryLedger::load(const QString &path, const Clock &clock, std::optional<KeptCopy> *kept)
{
    const AtomicFile::ReadResult file = AtomicFile::read(path);
    // Missing, unreadable, or not a plain file: start empty and leave it be.
    if (file.status != AtomicFile::ReadStatus::read)
        return {};
    const QString name = QFileInfo(path).fileName();
    QJsonArray damaged;
    if (auto ledger = decode(file.bytes, &damaged)) {
        // Only the ledger's writer takes damaged receipts out of the file;
        // a reader just goes without them.
        if (damaged.isEmpty() || !kept)
            return *ledger;
        QString reason;
        // Wraps the raw items under the usual receipts key, so the copy holds them as they were
        // read.
        const QByteArray part = QJsonDocument(QJsonObject{{receiptsKey, damaged}}).toJson(QJsonDocument::Indented);
        // The copy must exist before the file is rewritten. Stopping between the two steps leaves
        // the damaged receipts in both places, while the reverse order could lose them.
        if (const auto keptAs = AtomicFile::keepAside(path, part, clock.now().toSecsSinceEpoch(), &reason)) {
            *kept = KeptCopy{name, *keptAs, true};
            // The rest is written back without them, so the next start keeps the file.
            const QByteArray rest = QJsonDocument(ledger->toJson()).toJson(QJsonDocument::Compact);
            AtomicFile::update(
                path, isLedgerBesidesReceipts,
                [&rest](const std::optional<QByteArray> &) { return std::optional<QByteArray>(rest); },
                clock.now().toSecsSinceEpoch());
            return *ledger;
        }
        // Could not be kept apart: rather the whole file aside than a receipt lost.
    }
    // Set it aside only if it is still bad with no writer running; a save
    // may have replaced it meanwhile.
    const AtomicFile::Recovery recovered =
        AtomicFile::readOrMoveAside(path, isLedger, clock.now().toSecsSinceEpoch());
    // The strict check found a whole ledger this time, so its newer content is used. A file whose
    // damaged receipts couldn't be kept apart fails that check and is moved aside.
    if (recovered.status == AtomicFile::RecoveryStatus::read) {
        if (auto ledger = decode(recovered.bytes))
            return *ledger;
    }
    // The false marks a whole file set aside, where the true above marks receipts only.
    if (recovered.status == AtomicFile::RecoveryStatus::movedAside && kept)
        *kept = KeptCopy{name, recovered.movedTo, false};
    return {};
}

// Replaces the whole content whatever the file held before. `bytes` is captured by reference and
// stays alive until update() returns.
AtomicFile::WriteResult RecoveryLedger::save(const QString &path, const Clock &clock) const
{
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    return AtomicFile::update(
        path, isLedger,
        [&bytes](const std::optional<QByteArray> &) { return std::optional<QByteArray>(bytes); },
        clock.now().toSecsSinceEpoch());
}

// Only the clock's address is kept, so the clock must outlive the writer.
RecoveryLedger::Writer::Writer(QString path, const Clock &clock)
    : m_path(std::move(path)), m_clock(&clock)
{
}

void RecoveryLedger::Writer::submit(const RecoveryLedger &ledger)
{
    // The receipts list is shared, not copied, until either side changes it.
    QMutexLocker locker(&m_stateMutex);
    // State and number change under one lock, so flush() always reads a matching pair. States are
    // not queued: after three submits, one flush writes just the third.
    m_latest = ledger;
    ++m_submitted;
}

AtomicFile::WriteResult RecoveryLedger::Writer::flush()
{
    // Taken before the state lock and held until return; it also guards m_written. A second flush
    // waits here, then finds nothing new and reports success.
    QMutexLocker writing(&m_writeMutex);
    RecoveryLedger state;
    uint64_t number = 0;
    {
        // Held only while copying, so submit() never waits for the disk.
        QMutexLocker locker(&m_stateMutex);
        // Nothing newer than what the file holds: a save that ran late for an
        // older state must not write anything.
        if (!m_latest || m_submitted == m_written)
            return AtomicFile::WriteResult::success();
        state = *m_latest;
        number = m_submitted;
    }
    const AtomicFile::WriteResult result = state.save(m_path, *m_clock);
    // Stores the number that was copied, not the current m_submitted. If state 6 arrives while 5
    // is being written, m_written becomes 5 and the next flush writes 6. After a failure it stays
    // put, so the state is tried again.
    if (result)
        m_written = number;
    return result;
}

} // namespace korvane
