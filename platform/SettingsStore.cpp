#include "platform/SettingsStore.h"

#include "platform/FileChangeWatch.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <unistd.h>

namespace korvane {

namespace {

std::optional<QJsonObject> storeObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The shared domain "com.korvane.mac" lives in "korvane.json" in the same
// folder. Domains whose file is named otherwise on disk: the shared domain keeps
// its name wherever it is spelled (it is the other programs' word for it),
// but its file takes this program's own name on Linux, its desktop entry's
// id. Files that carried the domain's name are moved over once.
struct StoredName {
    QLatin1StringView domain;
    QLatin1StringView file;
};
constexpr StoredName storedNames[] = {{QLatin1StringView("com.korvane.mac"), QLatin1StringView("korvane")}};

QString fileStem(const QString &domain)
{
    for (const StoredName &name : storedNames)
        if (domain == name.domain)
            return name.file;
    return domain;
}

QString storePath(const QString &domain, const QString &folder)
{
    if (!AtomicFile::isPlainName(domain))
        return {};
    return folder + QLatin1Char('/') + fileStem(domain) + QStringLiteral(".json");
}

// Moves the file named after the domain to the store's own name, once. A
// hard link never replaces a file: when both programs start at once only one
// move happens, and a store file already there is never overwritten.
void moveFormerFile(const QString &domain, const QString &folder, const QString &path)
{
    if (path.isEmpty() || fileStem(domain) == domain)
        return;
    const QByteArray former = QFile::encodeName(folder + QLatin1Char('/') + domain + QStringLiteral(".json"));
    if (::link(former.constData(), QFile::encodeName(path).constData()) != 0)
        return;
    ::unlink(former.constData());
    // Its lock guarded the old name only.
    ::unlink((former + ".lock").constData());
}

} // namespace

SettingsStore::SettingsStore(const QString &domain, const Clock &clock)
    : SettingsStore(domain, defaultFolder(), clock)
{
}

SettingsStore::SettingsStore(const QString &domain, const QString &folder, const Clock &clock)
    : m_domain(domain), m_path(storePath(domain, folder)), m_clock(&clock)
{
    moveFormerFile(domain, folder, m_path);
    if (!m_path.isEmpty())
        m_watch = std::make_unique<FileChangeWatch>(m_path);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Korvane");
}

void SettingsStore::refresh() const
{
    if (m_path.isEmpty())
        return;
    // Asked before the file is looked at: a change made while we read it is
    // told at the next read.
    if (!m_watch->mayHaveChanged() && m_loaded)
        return;
    const auto current = AtomicFile::stamp(m_path);
    if (m_loaded && current == m_stamp)
        return;

    const AtomicFile::ReadResult file = AtomicFile::read(m_path, maxFileBytes);
    switch (file.status) {
    case AtomicFile::ReadStatus::failed:
        // A passing error or something planted at the path: keep what we knew
        // and look again on the next read.
        m_loaded = false;
        return;
    case AtomicFile::ReadStatus::absent:
        m_stamp.reset();
        m_values.clear();
        break;
    case AtomicFile::ReadStatus::unreadable:
        m_stamp = current;
        m_values.clear();
        break;
    case AtomicFile::ReadStatus::read: {
        m_stamp = file.stamp;
        m_values.clear();
        const auto object = storeObject(file.bytes);
        if (!object)
            break;
        for (auto it = object->begin(); it != object->end(); ++it) {
            // A value we can't decode reads as missing but stays in the file.
            if (auto decoded = SettingsValue::fromJson(it.value()))
                m_values.insert(it.key(), std::move(*decoded));
        }
        break;
    }
    }
    m_loaded = true;
}

std::optional<SettingsValue> SettingsStore::value(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    refresh();
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

std::optional<bool> SettingsStore::boolValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toBool() : std::nullopt;
}

std::optional<qint64> SettingsStore::integerValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toInteger() : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toDouble() : std::nullopt;
}

std::optional<QString> SettingsStore::textValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toText() : std::nullopt;
}

std::optional<QDateTime> SettingsStore::dateValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toDate() : std::nullopt;
}

std::optional<QByteArray> SettingsStore::dataValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toData() : std::nullopt;
}

std::optional<SettingsValue::Array> SettingsStore::arrayValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toArray() : std::nullopt;
}

std::optional<SettingsValue::Map> SettingsStore::mapValue(const QString &key) const
{
    const auto stored = value(key);
    return stored ? stored->toMap() : std::nullopt;
}

QStringList SettingsStore::keys() const
{
    QMutexLocker locker(&m_mutex);
    refresh();
    return m_values.keys();
}

template <typename Edit>
SettingsStore::WriteResult SettingsStore::change(const QString &keys, Edit edit)
{
    if (m_path.isEmpty()) {
        return WriteResult::failure(
            QStringLiteral("Couldn't save \"%1\": \"%2\" can't name a settings file.")
                .arg(keys, m_domain));
    }
    QMutexLocker locker(&m_mutex);
    const auto isStore = [](const QByteArray &bytes) { return storeObject(bytes).has_value(); };
    const auto apply = [&](const std::optional<QByteArray> &current) -> std::optional<QByteArray> {
        QJsonObject object = current ? storeObject(*current).value_or(QJsonObject{}) : QJsonObject{};
        if (!edit(object))
            return std::nullopt;
        return QJsonDocument(object).toJson(QJsonDocument::Indented);
    };
    const WriteResult result =
        AtomicFile::update(m_path, isStore, apply, m_clock->now().toSecsSinceEpoch(), maxFileBytes);
    m_loaded = false;
    return result;
}

SettingsStore::WriteResult SettingsStore::setValue(const QString &key, const SettingsValue &value)
{
    return setValues({{key, value}});
}

SettingsStore::WriteResult SettingsStore::setValues(const QList<Change> &changes)
{
    // Each key with what the file should hold for it: nothing for a removal.
    QList<std::pair<QString, std::optional<QJsonValue>>> wanted;
    wanted.reserve(changes.size());
    QStringList keys;
    for (const auto &[key, value] : changes) {
        keys.append(key);
        if (!value) {
            wanted.append({key, std::nullopt});
            continue;
        }
        const auto json = value->toJson();
        if (!json) {
            return WriteResult::failure(
                QStringLiteral("Couldn't save \"%1\": the value can't be stored.").arg(key));
        }
        wanted.append({key, *json});
    }
    {
        // Settled without the lock when what we last read already holds every
        // value. A removal always looks at the file: a value we could not
        // decode reads as missing but is still there.
        QMutexLocker locker(&m_mutex);
        refresh();
        const bool settled = m_loaded && std::all_of(wanted.cbegin(), wanted.cend(), [this](const auto &entry) {
            if (!entry.second)
                return false;
            const auto known = m_values.constFind(entry.first);
            return known != m_values.cend() && known->toJson() == entry.second;
        });
        if (settled)
            return WriteResult::success();
    }
    return change(keys.join(QStringLiteral(", ")), [&](QJsonObject &object) {
        bool changed = false;
        for (const auto &[key, json] : wanted) {
            const auto stored = object.constFind(key);
            if (!json) {
                if (stored != object.constEnd()) {
                    object.remove(key);
                    changed = true;
                }
                continue;
            }
            if (stored != object.constEnd() && *stored == *json)
                continue;
            object.insert(key, *json);
            changed = true;
        }
        return changed;
    });
}

SettingsStore::WriteResult SettingsStore::setBool(const QString &key, bool value)
{
    return setValue(key, SettingsValue::boolean(value));
}

SettingsStore::WriteResult SettingsStore::setInteger(const QString &key, qint64 value)
{
    return setValue(key, SettingsValue::integer(value));
}

SettingsStore::WriteResult SettingsStore::setDouble(const QString &key, double value)
{
    return setValue(key, SettingsValue::real(value));
}

SettingsStore::WriteResult SettingsStore::setText(const QString &key, const QString &value)
{
    return setValue(key, SettingsValue::text(value));
}

SettingsStore::WriteResult SettingsStore::setDate(const QString &key, const QDateTime &value)
{
    return setValue(key, SettingsValue::date(value));
}

SettingsStore::WriteResult SettingsStore::setData(const QString &key, const QByteArray &value)
{
    return setValue(key, SettingsValue::data(value));
}

SettingsStore::WriteResult SettingsStore::setArray(const QString &key, const SettingsValue::Array &value)
{
    return setValue(key, SettingsValue::array(value));
}

SettingsStore::WriteResult SettingsStore::setMap(const QString &key, const SettingsValue::Map &value)
{
    return setValue(key, SettingsValue::map(value));
}

SettingsStore::WriteResult SettingsStore::remove(const QString &key)
{
    return setValues({{key, std::nullopt}});
}

} // namespace korvane
