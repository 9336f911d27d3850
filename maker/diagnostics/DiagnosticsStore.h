#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// The folder of saved diagnostic reports: one JSON file per report, named
// "<UTC stamp>-<kind>-<hash>.json" so that names sorted backwards list the
// newest first, at most `limit` files kept. It holds nothing in memory; every
// call reads the folder afresh.
class DiagnosticsStore {
public:
    static constexpr int applicationLimit = 20;
    static constexpr int longestKind = 40;

    DiagnosticsStore(const QString &directory, int limit);
    // "Diagnostics" in the product folder (~/.local/share/Korvane). Reports
    // an earlier version kept in "<data home>/<bundleID>/Diagnostics" are
    // moved there first.
    static DiagnosticsStore standard(const QString &bundleID, int limit);
    // Moves every file of `from` into `to` (made owner-only when missing),
    // then removes `from` and its parent folder when they are left empty. A
    // name that `to` already has, or a file that can't be moved, stays where
    // it is: nothing is overwritten or lost.
    static void moveOver(const QString &from, const QString &to);

    QString directory() const { return m_directory; }
    int limit() const { return m_limit; }

    // Saves the report (or finds it already saved, by its content hash) and
    // returns its path. Absent, with `error` set, when the folder cannot be
    // made or the file not written; absent without an error when the report
    // was older than every kept one and the pruning took it straight away.
    std::optional<QString> save(const QByteArray &data, const QString &kind, const QDateTime &at,
                                QString *error = nullptr) const;
    // The report files, newest first (only names ending in ".json").
    QStringList files() const;
    // Deletes the files beyond `limit`; one that cannot be deleted stays.
    void prune() const;
    void removeAll() const;

    // The parts of a report's name.
    static QString stamp(const QDateTime &at);
    static QString hash(const QByteArray &data);
    static QString safeKind(const QString &kind);

    bool operator==(const DiagnosticsStore &other) const = default;

private:
    QString m_directory;
    int m_limit;
};

} // namespace korvane
