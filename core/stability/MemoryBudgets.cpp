/*
 * Sums process footprints per app and reports the apps that exceed a limit the user set. The
 * limits travel as a JSON array through load and save, while appFootprints builds the totals and
 * overBudget joins the two by app name. That name has to match exactly, so a budget whose app has
 * no total is passed over without an issue. No state is held here between calls.
 */
#include "core/stability/MemoryBudgets.h"

#include "core/sampling/Display.h"
#include "platform/JsonValues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace korvane {

namespace {

// The writer and the reader share these keys; changing one makes budgets already saved unreadable,
// and load then returns none.
const QString appKey = QStringLiteral("app");
const QString limitKey = QStringLiteral("limit");
const QString appSuffix = QStringLiteral(".app");

// The app a process belongs to, by its executable path.
std::optional<QString> appName(const QString &path, const AppRoots &roots)
{
    // A path that is the bundle itself.
    if (path.endsWith(appSuffix))
        return roots.name(path);
    if (const auto root = roots.outer(path))
        return root->name;
    return std::nullopt;
}

} // namespace

QJsonValue MemoryBudget::toJson() const
{
    return QJsonObject{{appKey, app}, {limitKey, JsonValues::encodeBytes(limit)}};
}

std::optional<MemoryBudget> MemoryBudget::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue name = object.value(appKey);
    const auto limit = JsonValues::decodeBytes(object.value(limitKey));
    if (!name.isString() || !limit)
        return std::nullopt;
    return MemoryBudget{name.toString(), *limit};
}

namespace Budgets {

QList<MemoryBudget> load(const SettingsStore &defaults)
{
    const auto data = defaults.dataValue(key);
    if (!data)
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    // Absent, malformed and empty lists all come back as an empty list, so a caller can't tell
    // them apart.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<MemoryBudget> budgets;
    for (const QJsonValue &item : document.array()) {
        // One bad entry makes the whole value unreadable, not a shorter list.
        const auto budget = MemoryBudget::fromJson(item);
        if (!budget)
            return {};
        budgets.append(*budget);
    }
    return budgets;
}

SettingsStore::WriteResult save(const QList<MemoryBudget> &budgets, SettingsStore &defaults)
{
    QJsonArray array;
    for (const MemoryBudget &budget : budgets)
        array.append(budget.toJson());
    return defaults.setData(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QMap<QString, uint64_t> appFootprints(const QList<ProcessRecord> &processes, const AppRoots &roots)
{
    QMap<QString, uint64_t> totals;
    for (const ProcessRecord &process : processes) {
        if (!process.footprint)
            continue;
        // The first process of an app creates its entry at zero. An app whose processes all lack a
        // footprint gets no entry, which overBudget treats like an app that isn't running.
        if (const auto app = appName(process.path, roots))
            totals[*app] += *process.footprint;
    }
    return totals;
}

std::vector<StabilityIssue> overBudget(const QList<MemoryBudget> &budgets,
                                       const QMap<QString, uint64_t> &footprints)
{
    std::vector<StabilityIssue> issues;
    for (const MemoryBudget &budget : budgets) {
        const auto it = footprints.constFind(budget.app);
        // Using exactly the limit is within budget. Past this test the total is larger, so the
        // subtraction below can't wrap.
        if (it == footprints.constEnd() || *it <= budget.limit)
            continue;
        const uint64_t total = *it;
        // With a limit of 4 GiB, a total of 6 GiB is 2 GiB over and not yet severe, while 6.5 GiB
        // is. A limit of zero makes any use severe.
        const uint64_t over = total - budget.limit;
        // total > limit + limit/2, without the sum overflowing.
        const bool severe = over > budget.limit / 2;
        issues.emplace_back(
            StabilityKind::budget, severe,
            budget.app + QStringLiteral(" is over its ") + Display::bytes(budget.limit)
                + QStringLiteral(" budget"),
            budget.app + QStringLiteral(" is using ") + Display::bytes(total) + QStringLiteral(", ")
                + Display::bytes(over) + QStringLiteral(" over the budget you set."),
            QStringLiteral("Open Korvane to see which windows or helpers are holding it, or close "
                           "what you've finished with."),
            budget.app);
    }
    return issues;
}

} // namespace Budgets
} // namespace korvane
