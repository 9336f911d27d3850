#pragma once

#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

// What a user thinks of as one thing using the machine: a coding project, an
// application with the helpers it started, or a lone process. Totals are
// derived on every call; callers that sort by them compute them once.
struct Workload {
    // "project:" + root, "app:" + application folder, or "process:" + record id.
    QString id;
    QString name;
    QString subtitle;
    // A symbol image name.
    QString icon;
    std::optional<QString> projectPath;
    // Largest footprint first.
    QList<ProcessRecord> processes;

    // Members without a reading count 0.
    uint64_t memory() const;
    double cpu() const;
    int64_t growth() const;
    bool hasMemory() const;
    bool isDeveloper(const ProcessNaming::Context &context = ProcessNaming::Context::system()) const;
    bool isAgent(const ProcessNaming::Context &context = ProcessNaming::Context::system()) const;

    friend bool operator==(const Workload &, const Workload &) = default;
};

namespace WorkloadBuilder {

// What the grouping asks of a process's name, kept from pass to pass: the
// answers change only when what they are made from changes, and a pass over
// a thousand processes should not name them all again.
class NameCache {
public:
    struct Names {
        QString name;
        QString subtitle;
        bool developer = false;
    };

    // The display name, category and developer flag of the record, worked
    // out again only when one of the fields naming reads has changed.
    const Names &names(const ProcessRecord &record, const ProcessNaming::Context &context);
    bool isDeveloper(const ProcessRecord &record, const ProcessNaming::Context &context);
    // Forgets every process that was not asked about since the last sweep.
    void sweep();

private:
    struct Entry {
        QString name, path, cwd, signature, scriptOrigin, owner;
        std::optional<bool> developer;
        std::optional<Names> names;
        bool used = true;
    };
    Entry &entry(const ProcessRecord &record);

    QHash<ProcessRecord::Key, Entry> m_entries;
};

// Groups one pass's records (in table order) into workloads, largest memory
// first. projectRoots maps a working directory to its project root. A cache
// kept by the caller saves naming the same processes on every pass.
QList<Workload> build(const QList<ProcessRecord> &records, const QHash<QString, QString> &projectRoots,
                      const ProcessNaming::Context &context = ProcessNaming::Context::system(),
                      NameCache *cache = nullptr);

// How far up the parent chain a process is attributed to a project or app.
inline constexpr int maxAncestors = 16;

} // namespace WorkloadBuilder

} // namespace korvane
