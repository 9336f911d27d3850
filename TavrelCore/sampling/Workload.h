#pragma once

#include "TavrelCore/sampling/AgentRecognition.h"
#include "TavrelCore/sampling/ProcessRecord.h"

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

// Groups one pass's records (in table order) into workloads, largest memory
// first. projectRoots maps a working directory to its project root.
QList<Workload> build(const QList<ProcessRecord> &records, const QHash<QString, QString> &projectRoots,
                      const ProcessNaming::Context &context = ProcessNaming::Context::system());

// How far up the parent chain a process is attributed to a project or app.
inline constexpr int maxAncestors = 16;

} // namespace WorkloadBuilder

} // namespace korvane
