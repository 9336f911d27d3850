/*
 * Turns the autopilot's rules, pause flag, fire times and approved commands into JSON and back,
 * moves them to and from the product folder, and supplies the fixed catalogue with the default
 * rules built from it. Decoding is all or nothing: a nested decoder gives up at the first bad
 * entry and its caller passes the absent value on. load goes through read and fromJson and then
 * fills the rules up from the catalogue, while read alone gives just what is stored. save runs the
 * same fromJson over the file already in place to tell a state from something else.
 */
#include "core/fixes/AutopilotRules.h"

#include "platform/DateCoding.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace korvane {

namespace {

// Shared by the encoders and decoders below; changing it on one side alone would shift the dates
// that were stored before.
constexpr auto dateStrategy = DateCoding::Strategy::referenceSeconds;

const QString idKey = QStringLiteral("id");
const QString enabledKey = QStringLiteral("enabled");
const QString maxPerDayKey = QStringLiteral("maxPerDay");
const QString cooldownKey = QStringLiteral("cooldown");
const QString approvedAtKey = QStringLiteral("approvedAt");
const QString rulesKey = QStringLiteral("rules");
const QString pausedKey = QStringLiteral("paused");
const QString firesKey = QStringLiteral("fires");
const QString approvedCommandsKey = QStringLiteral("approvedCommands");

// A JSON number that is a whole number within 64 bits; 6.5 or 1e30 is not.
std::optional<int64_t> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger falls back to its default for anything that isn't an exact
    // 64-bit integer, so two different defaults tell a failure apart.
    const qint64 first = value.toInteger(0);
    // For 6.5 the two calls give 0 and 1 and the value is rejected; a stored 0 or 1 gives the same
    // number both times and passes.
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

// One entry that doesn't decode rejects the whole list, so a daily limit is not judged on a
// shortened one. An empty array gives an empty list, not an absent one.
std::optional<QList<QDateTime>> dateList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QDateTime> dates;
    for (const QJsonValue &item : value.toArray()) {
        auto date = DateCoding::decode(item, dateStrategy);
        if (!date)
            return std::nullopt;
        dates.append(*date);
    }
    return dates;
}

} // namespace

AutopilotRule::AutopilotRule(QString id_, bool enabled_, int64_t maxPerDay_, double cooldown_,
                             std::optional<QDateTime> approvedAt_)
    : id(std::move(id_)), enabled(enabled_), maxPerDay(maxPerDay_), cooldown(cooldown_),
      approvedAt(std::move(approvedAt_))
{
}

QJsonObject AutopilotRule::toJson() const
{
    // The limit is cast because int64_t and qint64 can be different types of the same size, which
    // would leave the choice of QJsonValue constructor ambiguous.
    QJsonObject object{
        {idKey, id},
        {enabledKey, enabled},
        {maxPerDayKey, qint64(maxPerDay)},
        {cooldownKey, cooldown},
    };
    if (approvedAt)
        object.insert(approvedAtKey, DateCoding::encode(*approvedAt, dateStrategy));
    return object;
}

std::optional<AutopilotRule> AutopilotRule::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue id = object.value(idKey);
    const QJsonValue enabled = object.value(enabledKey);
    // Only wholeness is checked, not range: a limit of zero or below is decoded as it stands.
    const auto maxPerDay = wholeNumber(object.value(maxPerDayKey));
    const QJsonValue cooldown = object.value(cooldownKey);
    if (!id.isString() || !enabled.isBool() || !maxPerDay || !cooldown.isDouble())
        return std::nullopt;
    std::optional<QDateTime> approvedAt;
    const QJsonValue approved = object.value(approvedAtKey);
    // A missing key and an explicit null both mean there is no approval date; anything else must
    // decode or the rule is rejected.
    if (!approved.isUndefined() && !approved.isNull()) {
        approvedAt = DateCoding::decode(approved, dateStrategy);
        if (!approvedAt)
            return std::nullopt;
    }
    return AutopilotRule(id.toString(), enabled.toBool(), *maxPerDay, cooldown.toDouble(),
                         std::move(approvedAt));
}

AutopilotState::AutopilotState(QList<AutopilotRule> rules_)
    : rules(std::move(rules_))
{
}

QJsonObject AutopilotState::toJson() const
{
    QJsonArray ruleArray;
    for (const AutopilotRule &rule : rules)
        ruleArray.append(rule.toJson());
    QJsonObject fireObject;
    // A rule whose list of fires is empty still gets its key, with an empty array.
    for (auto it = fires.cbegin(); it != fires.cend(); ++it) {
        QJsonArray dates;
        for (const QDateTime &date : it.value())
            dates.append(DateCoding::encode(date, dateStrategy));
        fireObject.insert(it.key(), dates);
    }
    return QJsonObject{
        {rulesKey, ruleArray},
        {pausedKey, paused},
        {firesKey, fireObject},
        {approvedCommandsKey, QJsonArray::fromStringList(approvedCommands)},
    };
}

std::optional<AutopilotState> AutopilotState::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();

    const QJsonValue ruleValue = object.value(rulesKey);
    if (!ruleValue.isArray())
        return std::nullopt;
    // Filled step by step but handed out only at the end, so a failure further down drops what was
    // gathered up to then.
    AutopilotState state;
    for (const QJsonValue &item : ruleValue.toArray()) {
        auto rule = AutopilotRule::fromJson(item);
        if (!rule)
            return std::nullopt;
        // Rules sharing an id are both kept, in stored order, which the rule that the first one
        // counts depends on.
        state.rules.append(std::move(*rule));
    }

    const QJsonValue pausedValue = object.value(pausedKey);
    if (!pausedValue.isUndefined() && !pausedValue.isNull()) {
        if (!pausedValue.isBool())
            return std::nullopt;
        state.paused = pausedValue.toBool();
    }

    const QJsonValue fireValue = object.value(firesKey);
    if (!fireValue.isUndefined() && !fireValue.isNull()) {
        if (!fireValue.isObject())
            return std::nullopt;
        const QJsonObject fireObject = fireValue.toObject();
        // The ids are not compared with the rules read above, so fires recorded for an id without
        // a rule survive reading and saving.
        for (auto it = fireObject.constBegin(); it != fireObject.constEnd(); ++it) {
            auto dates = dateList(it.value());
            if (!dates)
                return std::nullopt;
            state.fires.insert(it.key(), std::move(*dates));
        }
    }

    const QJsonValue commandValue = object.value(approvedCommandsKey);
    if (!commandValue.isUndefined() && !commandValue.isNull()) {
        if (!commandValue.isArray())
            return std::nullopt;
        for (const QJsonValue &item : commandValue.toArray()) {
            if (!item.isString())
                return std::nullopt;
            state.approvedCommands.append(item.toString());
        }
    }
    return state;
}

std::optional<AutopilotState> AutopilotState::read(const ProductFolder &folder)
{
    const auto path = folder.filePath(fileName);
    if (!path)
        return std::nullopt;
    const AtomicFile::ReadResult file = AtomicFile::read(*path);
    // A missing file and one that can't be read give the same absent answer, so a caller can't
    // tell the two apart.
    if (file.status != AtomicFile::ReadStatus::read)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

// Writes nothing: default rules added here exist only in memory until save is called.
AutopilotState AutopilotState::load(const ProductFolder &folder)
{
    std::optional<AutopilotState> stored = read(folder);
    if (!stored)
        return AutopilotState(AutopilotEngine::defaultRules());
    stored->rules = withDefaultRules(std::move(stored->rules));
    return std::move(*stored);
}

// Stored rules keep their place and settings, also those with ids the catalogue doesn't know. A
// list holding only "models.ollama" comes back with that rule first and the six other defaults
// after it.
QList<AutopilotRule> AutopilotState::withDefaultRules(QList<AutopilotRule> rules)
{
    QSet<QString> present;
    for (const AutopilotRule &rule : rules)
        present.insert(rule.id);
    for (const AutopilotRule &rule : AutopilotEngine::defaultRules()) {
        if (!present.contains(rule.id))
            rules.append(rule);
    }
    return rules;
}

AtomicFile::WriteResult AutopilotState::save(const ProductFolder &folder, const QDateTime &now) const
{
    const auto path = folder.filePath(fileName);
    if (!path)
        return AtomicFile::WriteResult::failure(
            QStringLiteral("\"%1\" isn't a usable file name.").arg(fileName));
    // The folder has to exist before the update can put a file into it; a failure here is returned
    // as the result of the save.
    if (const auto created = folder.create(); !created)
        return created;
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
    // Uses the full decoder, so a file that is valid JSON but has, say, a text under "paused" does
    // not count as a state.
    const auto isState = [](const QByteArray &current) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(current, &error);
        return error.error == QJsonParseError::NoError && document.isObject()
            && fromJson(document.object()).has_value();
    };
    // The callback ignores the current content: this state replaces the stored one whole and
    // nothing is merged, so the last save wins.
    return AtomicFile::update(
        *path, isState,
        [&](const std::optional<QByteArray> &) { return std::optional<QByteArray>(bytes); },
        now.toSecsSinceEpoch());
}

namespace AutopilotEngine {

// Built at the first call and kept for the life of the program, so the returned reference stays
// valid. The keys are also the ids of the default rules, so an entry added here reaches stored
// states through withDefaultRules.
const QMap<QString, QString> &eligible()
{
    static const QMap<QString, QString> catalogue{
        {QStringLiteral("leftovers.orphan-mcp"),
         QStringLiteral("Stop AI-tool helpers left behind by closed apps")},
        {QStringLiteral("browser.discard"), QStringLiteral("Unload browser tabs idle for 30+ minutes")},
        {QStringLiteral("models.ollama"), QStringLiteral("Unload idle Ollama models")},
        {QStringLiteral("editor.language-server"),
         QStringLiteral("Restart oversized code-intelligence servers")},
        {QStringLiteral("creative.adobe"), QStringLiteral("Stop idle Adobe background helpers")},
        {QStringLiteral("agents.long-idle-sessions"),
         QStringLiteral("Close AI coding sessions idle for 3+ hours (resume with claude --resume)")},
        {QStringLiteral("editor.busy-window"),
         QStringLiteral("Restart editor windows stuck for 30+ minutes that nobody has used for 3+ "
                        "hours (never with an AI agent inside)")},
    };
    return catalogue;
}

// The text must match a catalogue key exactly, since rules are looked up by id text.
const QSet<QString> &cpuRules()
{
    static const QSet<QString> rules{QStringLiteral("editor.busy-window")};
    return rules;
}

const QList<AutopilotRule> &defaultRules()
{
    static const QList<AutopilotRule> rules = [] {
        // The map sorts by UTF-16 units, which can differ from byte order for characters beyond
        // the basic plane. Sorted by bytes, "editor.busy-window" comes before
        // "editor.language-server" and "models.ollama" is last.
        QStringList ids = eligible().keys();
        // Byte order of the ids, whatever order the map keeps.
        std::sort(ids.begin(), ids.end(),
                  [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
        QList<AutopilotRule> result;
        for (const QString &id : ids)
            result.append(AutopilotRule(id, false, defaultMaxPerDay, defaultCooldown));
        return result;
    }();
    return rules;
}

// Filters a copy and leaves the input alone. The result is for display: saved as the state, it
// would lose the hidden rules' settings, and load would bring those rules back as switched-off
// defaults.
QList<AutopilotRule> visibleRules(const QList<AutopilotRule> &rules, bool companionPublished)
{
    QList<AutopilotRule> shown;
    for (const AutopilotRule &rule : rules) {
        if (rule.id == creativeRuleID || (!companionPublished && rule.id == companionRuleID))
            continue;
        shown.append(rule);
    }
    return shown;
}

} // namespace AutopilotEngine
} // namespace korvane
