#pragma once

#include "core/sampling/AgentRecognition.h"
#include "core/sampling/DiskSpaceReader.h"
#include "core/sampling/ProcessRecord.h"
#include "core/sampling/ProcessorReading.h"
#include "core/sampling/ProcessorSampler.h"
#include "core/sampling/Sample.h"
#include "core/sampling/Workload.h"
#include "platform/Clock.h"
#include "shim/vq.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace korvane {

// What one full sampling pass saw.
struct Collection {
    Sample sample;
    // One record per process-table entry, in table order.
    QList<ProcessRecord> processes;
    // Largest memory first.
    QList<Workload> workloads;
    ProcessorReading processor;
    // The kernel threads of Collector::kernelWorkers that the table read, with
    // their CPU; never part of `processes`, counts or workloads: no one can
    // quit, lower or own them.
    QList<ProcessRecord> kernelThreads = {};
};

// The full sampling pass: the machine, every process, their rates, growth,
// projects and owners. Rates need the previous reading, so this is the one
// stateful object of the sampling layer; each program keeps one for its life.
// Passes run one at a time: a caller on another thread waits for the pass in
// progress to finish.
class Collector {
public:
    using MachineReader = std::function<VQMachine()>;
    // Returns the table (null when it could not be read) and fills the entry
    // and denied counts; the table goes back through TableRelease. `previous`
    // is the table of the last pass (null on the first), still allocated, so
    // the reader can carry over what does not change for a running process.
    using TableReader = std::function<VQProcess *(const VQProcess *previous, int32_t previousCount,
                                                  int32_t *count, int32_t *denied)>;
    using TableRelease = std::function<void(VQProcess *table)>;
    // The pid of the process a process works for; -1, 0 or 1 when there is none.
    using ResponsibleLookup = std::function<int32_t(int32_t pid)>;
    // A thermal word of Sample (thermalNormal ... thermalUnavailable).
    using ThermalReader = std::function<QString()>;

    // Where a pass reads from. Anything left empty is the running machine:
    // the system clock, the native readers, a processor sampler over the
    // machine's core layout, the home volume, the user's home folder and
    // installed applications, and the user's protected folders.
    struct Environment {
        Clock *clock = nullptr;
        MachineReader machine;
        TableReader table;
        TableRelease release;
        ResponsibleLookup responsible;
        ThermalReader thermal;
        std::optional<ProcessorSampler> processor;
        std::optional<DiskSpaceReader> disk;
        std::optional<ProcessNaming::Context> naming;
        std::optional<QStringList> protectedFolders;
    };

    // Kernel threads whose work a user feels and may wonder about: memory
    // reclaim and compaction, and the idling of the processor to cool it
    // (each name also matches its per-processor threads "name/N"). The
    // default table reader reads these along with the processes.
    static const char *const kernelWorkers[];

    // Passes closer together than this reuse the last rates.
    static constexpr double minimumRateInterval = 1.0;
    // Above this many probed directories both directory caches start over.
    static constexpr qsizetype directoryCacheLimit = 2048;
    // How many directories a project-root probe looks at: the working
    // directory and up to nine of its parents.
    static constexpr int projectSearchDepth = 10;
    // Growth is measured against checkpoints at most this old ...
    static constexpr qint64 growthWindowSeconds = 300;
    // ... taken at most this often.
    static constexpr qint64 checkpointSpacingSeconds = 60;

    Collector();
    explicit Collector(Environment environment);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // One pass. enableGPU runs the graphics probe; probeProtectedFolders lets
    // project-root probing look inside the protected folders and other volumes.
    Collection collect(bool enableGPU, bool probeProtectedFolders);

    // The folders whose contents are probed only with the user's leave: the
    // Desktop, Documents and Downloads folders as the user's folder settings
    // name them (left out when one of them is the home folder itself). Built once.
    static const QStringList &protectedFolders();
    // The same list for a given home folder and user folders.
    static QStringList protectedFolders(const QString &home, const QStringList &userFolders);

    // Inside a protected folder or on another volume.
    static bool isProtected(const QString &path);
    static bool isProtected(const QString &path, const QStringList &folders);

    // Sets `owner` of system-started service processes (parent pid 1, a
    // service bundle outside any application) to the application of the
    // process they work for.
    static void attributeSharedServices(
        QList<ProcessRecord> &records, const ResponsibleLookup &responsible = vq_responsible_pid,
        const ProcessNaming::Context &context = ProcessNaming::Context::system());

    // The repository or package folder a working directory belongs to, if any.
    // Reads only the file system and this collector's fixed settings.
    std::optional<QString> projectRoot(const QString &cwd, bool allowProtected) const;

private:
    struct Counters {
        uint64_t cpu = 0;
        uint64_t read = 0;
        uint64_t write = 0;
        uint64_t footprint = 0;
    };
    struct Rates {
        std::optional<double> cpu;
        std::optional<double> read;
        std::optional<double> write;
    };
    struct MachineRates {
        std::optional<double> cpu;
        std::optional<double> swapOut;
        std::optional<double> swapIn;
    };
    struct Checkpoint {
        QDateTime date;
        uint64_t footprint = 0;
    };

    std::optional<int64_t> observeGrowth(const ProcessRecord::Key &key, uint64_t footprint, const QDateTime &now);
    bool isProtectedHere(const QString &path) const;

    // Fixed for the collector's life.
    Clock &m_clock;
    MachineReader m_readMachine;
    TableReader m_readTable;
    TableRelease m_releaseTable;
    ResponsibleLookup m_responsible;
    ThermalReader m_thermal;
    ProcessNaming::Context m_naming;
    QStringList m_protectedFolders;

    std::mutex m_passLock;

    // State carried from pass to pass.
    // The last pass's native table, kept for the next reading.
    VQProcess *m_lastTable = nullptr;
    int32_t m_lastCount = 0;
    // The records made from that table's entries, in its order.
    std::vector<ProcessRecord> m_lastRecords;
    std::optional<VQMachine> m_previousMachine;
    std::optional<double> m_previousTime;
    QHash<ProcessRecord::Key, Counters> m_previousProcesses;
    QHash<QString, QString> m_roots;
    QSet<QString> m_checkedDirectories;
    bool m_allowedProtected = false;
    QHash<ProcessRecord::Key, std::vector<Checkpoint>> m_checkpoints;
    std::optional<double> m_gpu;
    MachineRates m_lastMachineRates;
    std::optional<double> m_lastDecompressRate;
    QHash<ProcessRecord::Key, Rates> m_lastRates;
    WorkloadBuilder::NameCache m_names;
    ProcessorSampler m_processor;
    DiskSpaceReader m_disk;
};

} // namespace korvane
