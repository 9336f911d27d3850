#pragma once

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/SettingsValue.h"

#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

namespace korvane {

class FileChangeWatch;

// A typed key store for one domain, shared by all our programs: the file
// "<domain>.json" in the user's config folder ("<config>/Korvane"). Every read
// notices a change made by another program: the folder is watched, so a read
// looks at the file only after something changed it (and then re-reads it only
// when its stamp moved); where the folder can't be watched, every read takes a
// cheap stat instead. Every write re-reads the file under an exclusive lock and
// changes only its own key, so concurrent writers never lose each other's keys.
// A store file that can't be used (or is over maxFileBytes) reads as empty
// and is set aside by the next write. A write that would leave the stored
// value as it is writes nothing. Safe to use from any thread.
class SettingsStore {
public:
    using WriteResult = AtomicFile::WriteResult;

    // Far above what our settings take (a few dozen keys, the largest a
    // short list of records): a bigger file is not ours to read and rewrite
    // on every change.
    static constexpr qint64 maxFileBytes = 4 * 1024 * 1024;

    explicit SettingsStore(const QString &domain, const Clock &clock = SystemClock::shared());
    // The store of `domain` in the given folder instead of the user's config folder.
    SettingsStore(const QString &domain, const QString &folder,
             const Clock &clock = SystemClock::shared());
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // "<config>/Korvane", <config> being $XDG_CONFIG_HOME or ~/.config.
    static QString defaultFolder();

    QString domain() const { return m_domain; }
    // Empty when the domain can't name a file (empty, "/" or "..").
    QString path() const { return m_path; }

    // The value with its stored type.
    std::optional<SettingsValue> value(const QString &key) const;
    // Nothing when the key is missing or holds a value of another type.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integerValue(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> textValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<SettingsValue::Array> arrayValue(const QString &key) const;
    std::optional<SettingsValue::Map> mapValue(const QString &key) const;
    // The keys that hold a readable value, sorted.
    QStringList keys() const;

    WriteResult setValue(const QString &key, const SettingsValue &value);
    WriteResult setBool(const QString &key, bool value);
    WriteResult setInteger(const QString &key, qint64 value);
    WriteResult setDouble(const QString &key, double value);
    WriteResult setText(const QString &key, const QString &value);
    WriteResult setDate(const QString &key, const QDateTime &value);
    WriteResult setData(const QString &key, const QByteArray &value);
    WriteResult setArray(const QString &key, const SettingsValue::Array &value);
    WriteResult setMap(const QString &key, const SettingsValue::Map &value);
    WriteResult remove(const QString &key);

    // One key's new value, or its removal when it has none.
    using Change = std::pair<QString, std::optional<SettingsValue>>;
    // Several keys in one locked read and rewrite of the file, for a program
    // that writes them together: another program's keys are kept as with one
    // key, keys that already hold their value are left as they are (nothing
    // is written when all do), and a value that can't be stored refuses the
    // whole write.
    WriteResult setValues(const QList<Change> &changes);

private:
    // Must be called with the mutex held.
    void refresh() const;
    // `keys` names what is written, for the error text.
    template <typename Edit>
    WriteResult change(const QString &keys, Edit edit);

    QString m_domain;
    QString m_path;
    const Clock *m_clock;

    mutable QMutex m_mutex;
    // Absent when there is no file to watch (no path).
    std::unique_ptr<FileChangeWatch> m_watch;
    mutable bool m_loaded = false;
    mutable std::optional<AtomicFile::Stamp> m_stamp;
    mutable SettingsValue::Map m_values;
};

} // namespace korvane
