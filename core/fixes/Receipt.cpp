/*
 * Takes a receipt through its life: a constructor fills in the reading from before the fix and a
 * placeholder outcome, record() adds the reading from after it and derives the freed amount and
 * the sentence, and markUndone() stamps a time. record() works from the stored before-reading and
 * estimate, so a later call replaces what an earlier one worked out. toJson() and fromJson() share
 * one set of keys, and a key added to one must be added to the other.
 */
#include "core/fixes/Receipt.h"

#include "core/sampling/Display.h"
#include "platform/JsonValues.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace korvane {

namespace {

// Ceiling applied to byte counts before record() casts them to signed, so a huge count can't turn
// negative.
constexpr uint64_t largestSigned = uint64_t(std::numeric_limits<int64_t>::max());
// Used for writing and reading alike; the two must agree or stored dates won't load.
constexpr auto iso = DateCoding::Strategy::iso8601;

const QString partSeparator = QStringLiteral(" · ");
const QString arrow = QStringLiteral(" → ");

using JsonValues::decodeBytes;
using JsonValues::encodeBytes;
using JsonValues::isMissing;
using JsonValues::missing;
using JsonValues::wrongType;

// Names of the pressure levels inside an outcome sentence.
QString pressureName(Pressure pressure)
{
    return pressure.title().toLower();
}

} // namespace

// `after` starts as a copy of `before`, so until record() runs the receipt shows no change and
// freedBytes stays 0.
Receipt::Receipt(const Finding &finding, const Measurement &beforeMeasurement, bool autopilot,
                 const QDateTime &when, std::optional<Undo> plannedUndo)
    : id(QUuid::createUuid()),
      date(when),
      title(finding.title),
      appName(finding.appName),
      pack(finding.pack.rawValue()),
      estimatedBytes(finding.estimate.bytes),
      before(beforeMeasurement),
      after(beforeMeasurement),
      byAutopilot(autopilot),
      undo(std::move(plannedUndo))
{
    // `restarted` is set only when true. A finding without a fix takes the plain branch and leaves
    // it absent.
    if (finding.fix && finding.fix->restarts) {
        restarted = true;
        outcome = restartMeasuringText;
    } else {
        outcome = measuringText;
    }
}

// Here the caller supplies the id, and no undo is stored.
Receipt::Receipt(const QUuid &receiptID, const QDateTime &when, QString receiptTitle,
                 QString receiptAppName, QString receiptPack, uint64_t estimate,
                 const Measurement &beforeMeasurement, bool autopilot, bool restarts)
    : id(receiptID),
      date(when),
      title(std::move(receiptTitle)),
      appName(std::move(receiptAppName)),
      pack(std::move(receiptPack)),
      estimatedBytes(estimate),
      before(beforeMeasurement),
      after(beforeMeasurement),
      byAutopilot(autopilot),
      outcome(restarts ? restartMeasuringText : measuringText)
{
    if (restarts)
        restarted = true;
}

void Receipt::record(const Measurement &afterMeasurement, bool isConfirmed, std::optional<bool> cameBack)
{
    after = afterMeasurement;
    confirmed = isConfirmed;
    const uint64_t b = before.scopeBytes;
    const uint64_t a = after.scopeBytes;
    QStringList parts;

    // An absent value and a stored false both go to the plain branch.
    if (restarted == true) {
        // With both sides capped the difference always fits. 300 MiB before and 120 MiB after give
        // -188,743,680.
        netChange = int64_t(std::min(a, largestSigned)) - int64_t(std::min(b, largestSigned));
        // Until the reading is confirmed nothing is credited as freed, which keeps provisional
        // amounts out of the ledger's totals. netChange is already set by now, and the early
        // return skips the swap and pressure parts.
        if (!confirmed) {
            freedBytes = 0;
            outcome = restartMeasuringText;
            return;
        }
        freedBytes = a < b ? b - a : 0;
        // Three cases: at least 1 MiB less, within 1 MiB either way, and over 1 MiB more. Exactly
        // 1 MiB less counts as freed, while exactly 1 MiB more still counts as nothing. Testing `a
        // <= b` first keeps the unsigned `a - b` from wrapping.
        if (a < b && b - a >= noticeableBytes)
            parts << QStringLiteral("Restarted · ") + Display::bytes(b - a)
                    + QStringLiteral(" less after it reloaded");
        else if (a <= b || a - b <= noticeableBytes)
            parts << QStringLiteral("Restarted · no memory stayed freed after it reloaded");
        else
            parts << QStringLiteral("Restarted · it reloaded and uses ") + Display::bytes(a - b)
                    + QStringLiteral(" more");
    } else {
        const uint64_t freed = a < b ? b - a : 0;
        // The exact amount is stored even when it is under 1 MiB and the sentence says nothing was
        // released.
        freedBytes = freed;
        QString first = freed >= noticeableBytes ? QStringLiteral("Freed ") + Display::bytes(freed)
                                                 : QStringLiteral("No memory was released");
        const uint64_t expected = estimatedBytes;
        bool told = false;
        // With 200 MiB expected and 60 freed, 60 is under 100, so the shortfall is told. If the
        // scope went from 300 to 240 MiB and the caller gave no `cameBack`, 480 >= 300 reads as
        // having come back. The doubling is done in 128 bits so that it can't overflow.
        if (expected >= shortfallEstimate && freed < expected / 2) {
            first += QStringLiteral(" of the ") + Display::bytes(expected) + QStringLiteral(" expected");
            // Half or more of the scope is still there: it came back, unless
            // the caller knows nothing did (what is still there never stopped).
            if (cameBack.value_or((unsigned __int128)a * 2 >= b)) {
                first += QStringLiteral(": most of what was stopped started again, so the memory came back");
                told = true;
            }
        }
        parts << first;
        // Reached when the caller knows it came back but there was no shortfall to explain. An
        // absent `cameBack` doesn't equal true, so a guess is never told here.
        if (cameBack == true && !told)
            parts << cameBackText;
    }

    // Both readings must exist, and the fall is checked before subtracting, so a rise in swap is
    // left unsaid.
    if (before.swap && after.swap && *after.swap < *before.swap
        && *before.swap - *after.swap >= noticeableSwapDrop)
        parts << QStringLiteral("swap ") + Display::bytes(*before.swap) + arrow
                + Display::bytes(*after.swap);

    const int rankBefore = before.pressure.rank();
    const int rankAfter = after.pressure.rank();
    // A negative rank on either side, or no change of level, leaves pressure out of the sentence.
    if (rankBefore >= 0 && rankAfter >= 0 && rankBefore != rankAfter) {
        QString part = QStringLiteral("memory pressure ") + pressureName(before.pressure) + arrow
            + pressureName(after.pressure);
        // Equal ranks are already ruled out, so this is the case where the rank went up.
        if (!(rankBefore > rankAfter))
            part += QStringLiteral(" (still high)");
        parts << part;
    }

    // Told only if the rate began above 1 MiB per second and fell by more than half. The first
    // test also keeps the division below away from zero. 4 MiB per second falling to 1 gives 75%.
    if (before.swapInRate && after.swapInRate && *before.swapInRate > noticeableSwapInRate
        && *after.swapInRate < *before.swapInRate / 2) {
        // A rate can't be below zero; capping keeps a bad reading from saying more than 100%.
        const double drop = std::min(100.0, (1.0 - *after.swapInRate / *before.swapInRate) * 100.0);
        // Cut off rather than rounded, so 99.9 reads as 99% and not as a complete stop.
        parts << QStringLiteral("disk swapping down ") + QString::number(qint64(std::trunc(drop)))
                + QLatin1Char('%');
    }

    // Never empty here, since both branches above add a part.
    outcome = parts.join(partSeparator);
}

// Only the time is set; freedBytes and the outcome stay as recorded.
void Receipt::markUndone(const QDateTime &at)
{
    undone = at;
}

QJsonObject Receipt::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("date"), DateCoding::encode(date, iso)},
        {QStringLiteral("title"), title},
        {QStringLiteral("appName"), appName},
        {QStringLiteral("pack"), pack},
        {QStringLiteral("estimatedBytes"), encodeBytes(estimatedBytes)},
        {QStringLiteral("freedBytes"), encodeBytes(freedBytes)},
        {QStringLiteral("before"), before.toJson(iso)},
        {QStringLiteral("after"), after.toJson(iso)},
        {QStringLiteral("confirmed"), confirmed},
        {QStringLiteral("byAutopilot"), byAutopilot},
        {QStringLiteral("outcome"), outcome},
    };
    // Tests presence, not value: a false that was read from a file is written back as false.
    if (restarted)
        object.insert(QStringLiteral("restarted"), *restarted);
    if (netChange)
        object.insert(QStringLiteral("netChange"), qint64(*netChange));
    if (undo)
        object.insert(QStringLiteral("undo"), undo->toJson());
    if (undone)
        object.insert(QStringLiteral("undone"), DateCoding::encode(*undone, iso));
    return object;
}

Decoded<Receipt> Receipt::fromJson(const QJsonValue &json)
{
    using Result = Decoded<Receipt>;
    if (!json.isObject())
        return Result::failure(QStringLiteral("Expected a receipt object."));
    const QJsonObject object = json.toObject();
    Receipt r;
    QString error;

    // The helpers below share `error` and return false at the first problem, leaving `out`
    // untouched.
    const auto required = [&](const char *name) -> std::optional<QJsonValue> {
        const QString key = QLatin1String(name);
        const QJsonValue v = object.value(key);
        if (isMissing(v)) {
            error = missing(key);
            return std::nullopt;
        }
        return v;
    };
    const auto text = [&](const char *name, QString &out) {
        const auto v = required(name);
        if (!v)
            return false;
        if (!v->isString()) {
            error = wrongType(QLatin1String(name));
            return false;
        }
        out = v->toString();
        return true;
    };
    const auto flag = [&](const char *name, bool &out) {
        const auto v = required(name);
        if (!v)
            return false;
        if (!v->isBool()) {
            error = wrongType(QLatin1String(name));
            return false;
        }
        out = v->toBool();
        return true;
    };
    const auto bytes = [&](const char *name, uint64_t &out) {
        const auto v = required(name);
        if (!v)
            return false;
        const auto n = decodeBytes(*v);
        if (!n) {
            error = wrongType(QLatin1String(name));
            return false;
        }
        out = *n;
        return true;
    };
    const auto when = [&](const char *name, QDateTime &out) {
        const auto v = required(name);
        if (!v)
            return false;
        const auto d = DateCoding::decode(*v, iso);
        if (!d) {
            error = wrongType(QLatin1String(name));
            return false;
        }
        out = *d;
        return true;
    };
    const auto measurement = [&](const char *name, Measurement &out) {
        const auto v = required(name);
        if (!v)
            return false;
        const auto m = Measurement::fromJson(*v, iso);
        if (!m) {
            // Passes on the nested reader's own message, which can say more than the outer key's
            // name.
            error = m.error();
            return false;
        }
        out = *m;
        return true;
    };

    QString idText;
    if (!text("id", idText))
        return Result::failure(error);
    // The standard 36-character form, either case.
    r.id = QUuid::fromString(idText);
    // fromString() gives a null UUID for text it can't parse, so a null result is accepted only if
    // the text spells the null UUID itself. The length test refuses the form with braces, which
    // has 38 characters.
    if (idText.size() != 36 || (r.id.isNull() && idText != QUuid().toString(QUuid::WithoutBraces)))
        return Result::failure(QStringLiteral("Key \"id\" is not a UUID."));

    // Evaluation stops at the first failure, so `error` describes the earliest bad key in this
    // order.
    if (!when("date", r.date) || !text("title", r.title) || !text("appName", r.appName)
        || !text("pack", r.pack) || !bytes("estimatedBytes", r.estimatedBytes)
        || !bytes("freedBytes", r.freedBytes) || !measurement("before", r.before)
        || !measurement("after", r.after) || !flag("confirmed", r.confirmed)
        || !flag("byAutopilot", r.byAutopilot) || !text("outcome", r.outcome))
        return Result::failure(error);

    // For this key and the three after it, absence is fine, but a present value that doesn't
    // decode fails the whole receipt.
    if (const QJsonValue v = object.value(QStringLiteral("restarted")); !isMissing(v)) {
        if (!v.isBool())
            return Result::failure(wrongType(QStringLiteral("restarted")));
        r.restarted = v.toBool();
    }
    if (const QJsonValue v = object.value(QStringLiteral("netChange")); !isMissing(v)) {
        r.netChange = JsonValues::decodeInteger(v);
        if (!r.netChange)
            return Result::failure(wrongType(QStringLiteral("netChange")));
    }
    if (const QJsonValue v = object.value(QStringLiteral("undo")); !isMissing(v)) {
        const auto u = Undo::fromJson(v);
        if (!u)
            return Result::failure(u.error());
        r.undo = *u;
    }
    if (const QJsonValue v = object.value(QStringLiteral("undone")); !isMissing(v)) {
        r.undone = DateCoding::decode(v, iso);
        if (!r.undone)
            return Result::failure(wrongType(QStringLiteral("undone")));
    }
    return r;
}

} // namespace korvane
