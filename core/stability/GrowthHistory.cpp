/*
 * Turns per-app footprint readings into hourly peaks, keeps them as JSON on disk, and picks out
 * the apps whose memory keeps climbing. Readings enter through record(), which merges them by UTC
 * hour and then trims by point count, age and number of apps. load() and save() both hand
 * isHistory() to AtomicFile, so one strict parser, fromJson(), decides what counts as a history.
 * GrowthWatch::trends() only reads the points and relies on them being oldest first, an order that
 * neither record() nor fromJson() enforces by sorting.
 */
#include "core/stability/GrowthHistory.h"

#include "core/sampling/Display.h"
#include "platform/DateCoding.h"
#include "platform/JsonValues.h"
#include "platform/ProductFolder.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvane {

namespace {

const QString pointsKey = QStringLiteral("points");
const QString hourKey = QStringLiteral("hour");
const QString peakKey = QStringLiteral("peak");

constexpr qint64 msPerHour = 3'600'000;

// Floors toward the past, also before 1970.
QDateTime hourOf(const QDateTime &date)
{
    // C++ division rounds toward zero, so a negative time with a remainder needs one more step
    // down: -1 ms gives hour 0, then -1, which is 23:00 on 31 December 1969.
    const qint64 ms = date.toMSecsSinceEpoch();
    qint64 hours = ms / msPerHour;
    if (ms % msPerHour < 0)
        --hours;
    return QDateTime::fromMSecsSinceEpoch(hours * msPerHour, Qt::UTC);
}

std::optional<GrowthHistory> decode(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return GrowthHistory::fromJson(document.object());
}

bool isHistory(const QByteArray &bytes)
{
    return decode(bytes).has_value();
}

} // namespace

// Folds one reading into the history. An app below recordFrom adds no point, so its list can have
// gaps between hours.
void GrowthHistory::record(const QMap<QString, uint64_t> &footprints, const QDateTime &at)
{
    const QDateTime hour = hourOf(at);
    for (auto it = footprints.cbegin(); it != footprints.cend(); ++it) {
        if (it.value() < recordFrom)
            continue;
        QList<GrowthPoint> &list = points[it.key()];
        // Within an hour the peak can only rise: 3 GB at 10:05 and 2 GB at 10:50 leave one point
        // of 3 GB. Only the last point is compared, which is why readings should arrive in time
        // order.
        if (!list.isEmpty() && list.last().hour == hour)
            list.last().peak = std::max(list.last().peak, it.value());
        else
            list.append({hour, it.value()});
        if (list.size() > keepPoints)
            list.remove(0, list.size() - keepPoints);
    }

    const qint64 now = at.toMSecsSinceEpoch();
    // This runs over every stored app, not just those in the reading, so an app that has quit
    // still ages out. Empty lists, which fromJson() accepts, go too. erase() returns the next
    // valid iterator, so the loop advances only when it keeps an entry.
    for (auto it = points.begin(); it != points.end();) {
        if (it->isEmpty() || now - it->last().hour.toMSecsSinceEpoch() >= keepSeconds * 1000)
            it = points.erase(it);
        else
            ++it;
    }

    if (points.size() <= keepApps)
        return;
    std::vector<std::pair<QString, uint64_t>> newest;
    newest.reserve(size_t(points.size()));
    for (auto it = points.cbegin(); it != points.cend(); ++it)
        newest.emplace_back(it.key(), it->isEmpty() ? 0 : it->last().peak);
    // Ranks apps by their latest peak, not their highest ever. Equal peaks stay in the map's name
    // order, so the earlier name survives the cut.
    std::stable_sort(newest.begin(), newest.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    for (size_t i = size_t(keepApps); i < newest.size(); ++i)
        points.remove(newest[i].first);
}

QString GrowthHistory::defaultURL()
{
    return ProductFolder::defaultPath() + QLatin1Char('/') + fileName;
}

GrowthHistory GrowthHistory::load(const QString &path, const Clock &clock, std::optional<KeptCopy> *kept)
{
    const AtomicFile::Recovery file =
        AtomicFile::readOrMoveAside(path, isHistory, clock.now().toSecsSinceEpoch());
    // The caller's value is left untouched unless a file was really moved, so it should start out
    // empty.
    if (file.status == AtomicFile::RecoveryStatus::movedAside && kept)
        *kept = KeptCopy{QFileInfo(path).fileName(), file.movedTo, false};
    if (file.status != AtomicFile::RecoveryStatus::read)
        return {};
    return decode(file.bytes).value_or(GrowthHistory{});
}

AtomicFile::WriteResult GrowthHistory::save(const QString &path, const Clock &clock) const
{
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    // The callback ignores the current content: the file is replaced by this history, not merged
    // with it. Points that another writer saved since load() are lost.
    return AtomicFile::update(
        path, isHistory,
        [&bytes](const std::optional<QByteArray> &) { return std::optional<QByteArray>(bytes); },
        clock.now().toSecsSinceEpoch());
}

QJsonObject GrowthHistory::toJson() const
{
    QJsonObject apps;
    for (auto it = points.cbegin(); it != points.cend(); ++it) {
        QJsonArray list;
        for (const GrowthPoint &point : *it) {
            list.append(QJsonObject{{hourKey, DateCoding::toIso8601(point.hour)},
                                    {peakKey, JsonValues::encodeBytes(point.peak)}});
        }
        apps.insert(it.key(), list);
    }
    return QJsonObject{{pointsKey, apps}};
}

// One bad point rejects the whole document, so load() never returns a partly decoded history. The
// limits on age, points and apps are not applied here; the next record() does that.
std::optional<GrowthHistory> GrowthHistory::fromJson(const QJsonObject &json)
{
    const QJsonValue apps = json.value(pointsKey);
    if (!apps.isObject())
        return std::nullopt;
    GrowthHistory history;
    const QJsonObject object = apps.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it->isArray())
            return std::nullopt;
        QList<GrowthPoint> list;
        for (const QJsonValue &item : it->toArray()) {
            if (!item.isObject())
                return std::nullopt;
            const QJsonObject point = item.toObject();
            const QJsonValue hourText = point.value(hourKey);
            const auto hour = hourText.isString() ? DateCoding::fromIso8601(hourText.toString())
                                                  : std::nullopt;
            const auto peak = JsonValues::decodeBytes(point.value(peakKey));
            if (!hour || !peak)
                return std::nullopt;
            list.append({*hour, *peak});
        }
        history.points.insert(it.key(), list);
    }
    return history;
}

QString GrowthTrend::summary() const
{
    return app + QStringLiteral(" grew from ") + Display::bytes(from) + QStringLiteral(" to ")
        + Display::bytes(to) + QStringLiteral(" in ") + QString::number(hours)
        + QStringLiteral(" hours, about ") + Display::bytes(perHour)
        + QStringLiteral(" an hour, and hasn't come back down.");
}

namespace GrowthWatch {

// Each app has to pass every test below, and the first failure skips it. Points exactly
// windowSeconds old still count.
QList<GrowthTrend> trends(const GrowthHistory &history, const QDateTime &now)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    QList<GrowthTrend> result;
    for (auto it = history.points.cbegin(); it != history.points.cend(); ++it) {
        QList<GrowthHistory::GrowthPoint> window;
        for (const auto &point : *it) {
            if (nowMs - point.hour.toMSecsSinceEpoch() <= windowSeconds * 1000)
                window.append(point);
        }
        if (window.size() < minimumPoints)
            continue;
        const auto &first = window.first();
        const auto &last = window.last();
        // Besides demanding real growth, this keeps the unsigned subtraction further down from
        // wrapping around.
        if (last.peak <= first.peak || last.peak < minimumPeak)
            continue;
        qsizetype holding = 0;
        for (qsizetype i = 1; i < window.size(); ++i) {
            if (window[i].peak >= window[i - 1].peak)
                ++holding;
        }
        // Equal peaks count as holding. Four points make three steps and need 2.25, so all three
        // must hold; five points make four steps, and one may fall.
        if (double(holding) < risingShare * double(window.size() - 1))
            continue;
        // Time comes from the hours themselves, not the number of points, so gaps lower the rate.
        // From 1 GiB to 2.5 GiB over 3 hours is 0.5 GiB an hour, above minimumPerHour. The floor
        // of 1 prevents a division by zero.
        const int64_t hours = std::max<int64_t>(
            1, (last.hour.toMSecsSinceEpoch() - first.hour.toMSecsSinceEpoch()) / msPerHour);
        const uint64_t perHour = (last.peak - first.peak) / uint64_t(hours);
        if (perHour < minimumPerHour)
            continue;
        result.append({it.key(), perHour, hours, first.peak, last.peak});
    }
    // Apps with equal rates stay in name order, because the map was walked in key order.
    std::stable_sort(result.begin(), result.end(),
                     [](const GrowthTrend &a, const GrowthTrend &b) { return a.perHour > b.perHour; });
    return result;
}

} // namespace GrowthWatch
} // namespace korvane
