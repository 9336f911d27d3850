/*
 * Runs one sampling pass over the machine and its processes, and turns raw counters into rates by
 * comparing them with an earlier pass. collect reads the machine counters, the processor and the
 * process table in that order, builds a record per entry, names the owners of shared services,
 * updates the carried state and last groups the records into workloads. The native table, its
 * records and the counter baselines live on between passes and have to stay in step with each
 * other. The path helpers decide which folders may be probed and where a project begins.
 */
#include "core/sampling/Collector.h"

#include "core/sampling/CounterMath.h"
#include "core/sampling/MachineSampler.h"
#include "core/sampling/ProcessNaming.h"
#include "platform/AppRoots.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvane {

namespace {

// Other volumes: removable and network mounts can raise prompts or hang on a
// probe just like the protected folders, so they need the same leave.
constexpr const char *kVolumePrefixes[] = {"/Volumes/", "/media/", "/mnt/", "/run/media/"};

// Files that make a working directory a project by themselves.
constexpr const char *kProjectMarkers[] = {"Package.swift", "package.json", "Cargo.toml", "pyproject.toml",
                                           "go.mod"};

// The reference leads to the context's own roots when it has them, so it must not outlive them.
const AppRoots &rootsOf(const ProcessNaming::Context &context)
{
    return context.roots ? *context.roots : AppRoots::system();
}

// A failed test (no such entry, no permission on the way) counts as absent.
bool exists(const QString &path)
{
    // stat follows symbolic links, so a dangling link counts as absent. A plain file passes as
    // well as a directory, which lets a worktree's .git file mark a repository.
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

// Keeps the root folder from yielding a double slash: "/" and ".git" give "/.git".
QString joined(const QString &folder, const char *name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + QLatin1String(name)
                                             : folder + QLatin1Char('/') + QLatin1String(name);
}

// Bytes per second from a page counter. With 4096-byte pages, 500 more pages in 2 s are 250
// pages/s, or 1,024,000 bytes/s. Nothing when the counter fell or no time passed.
std::optional<double> pageRate(uint64_t pageSize, uint64_t now, uint64_t previous, double seconds)
{
    const std::optional<double> pages = CounterMath::rate(now, previous, seconds);
    if (!pages)
        return std::nullopt;
    return double(pageSize) * *pages;
}

} // namespace

// The array goes to the native reader without a length, so the null has to stay last.
const char *const Collector::kernelWorkers[] = {"kswapd0", "kcompactd0", "idle_inject", "kidle_inj", "kidle_inject",
                                                 nullptr};

Collector::Collector() : Collector(Environment{}) {}

// Each reader is replaced on its own, so a custom table reader needs a release that suits its
// tables; left empty, the native release would receive them. The clock is held by reference and
// must outlive the collector.
Collector::Collector(Environment environment)
    : m_clock(environment.clock ? *environment.clock : SystemClock::shared()),
      m_readMachine(environment.machine ? std::move(environment.machine) : MachineReader(vq_machine)),
      m_readTable(environment.table ? std::move(environment.table)
                                    : TableReader([](const VQProcess *previous, int32_t previousCount, int32_t *count,
                                                     int32_t *denied) {
                                          return vq_processes_kernel_since(previous, previousCount, kernelWorkers,
                                                                           count, denied);
                                      })),
      m_releaseTable(environment.release ? std::move(environment.release) : TableRelease(vq_free_processes)),
      m_responsible(environment.responsible ? std::move(environment.responsible)
                                            : ResponsibleLookup(vq_responsible_pid)),
      m_thermal(environment.thermal ? std::move(environment.thermal)
                                    : ThermalReader([] { return MachineSampler::thermal(); })),
      m_naming(environment.naming ? *environment.naming : ProcessNaming::Context::system()),
      m_protectedFolders(environment.protectedFolders ? *environment.protectedFolders : protectedFolders()),
      m_processor(environment.processor ? std::move(*environment.processor)
                                        : ProcessorSampler(ProcessorSampler::Layout::current())),
      m_disk(environment.disk ? std::move(*environment.disk) : DiskSpaceReader())
{
}

// The last table read is still held for a next pass that will not come, so it is given back here.
// No pass may be running by then, as the lock is not taken.
Collector::~Collector()
{
    if (m_lastTable && m_releaseTable)
        m_releaseTable(m_lastTable);
}

// The list is fixed at the first call, so a later change to the user's folder settings is not seen
// by this process.
const QStringList &Collector::protectedFolders()
{
    static const QStringList folders = protectedFolders(
        QDir::homePath(), {QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                           QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)});
    return folders;
}

QStringList Collector::protectedFolders(const QString &home, const QStringList &userFolders)
{
    // Paths are compared as text from here on, so both sides are cleaned first: "/home/u/" and
    // "/home/u/." both become "/home/u".
    const QString cleanHome = QDir::cleanPath(home);
    QStringList folders;
    for (const QString &folder : userFolders) {
        // An empty entry would count as a prefix of every absolute path in isProtected and so
        // fence off the whole disk.
        if (folder.isEmpty())
            continue;
        // A user folder set to the home folder itself would fence off every project.
        const QString clean = QDir::cleanPath(folder);
        if (clean == cleanHome || clean == QLatin1String("/") || folders.contains(clean))
            continue;
        folders << clean;
    }
    return folders;
}

bool Collector::isProtected(const QString &path)
{
    return isProtected(path, protectedFolders());
}

// A comparison of text only: nothing is read from disk, so the test itself cannot raise a prompt
// or hang. Links and ".." in the path are not resolved.
bool Collector::isProtected(const QString &path, const QStringList &folders)
{
    for (const char *prefix : kVolumePrefixes) {
        if (path.startsWith(QLatin1String(prefix)))
            return true;
    }
    for (const QString &folder : folders) {
        // The character after the prefix must be a slash or the end, so that "/home/u/Documents"
        // covers "/home/u/Documents/a" but not "/home/u/Documents2".
        if (path.startsWith(folder)
            && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

bool Collector::isProtectedHere(const QString &path) const
{
    return isProtected(path, m_protectedFolders);
}

void Collector::attributeSharedServices(QList<ProcessRecord> &records, const ResponsibleLookup &responsible,
                                        const ProcessNaming::Context &context)
{
    if (!responsible)
        return;
    const AppRoots &roots = rootsOf(context);
    // Maps a pid to its position in the records, so an owner can be found wherever it stands in
    // the table. When a pid occurs twice, the first record counts.
    QHash<int32_t, qsizetype> index;
    index.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (!index.contains(records[i].pid))
            index.insert(records[i].pid, i);
    }
    for (ProcessRecord &record : records) {
        // A service bundle started by the system on some app's behalf; services
        // shipped inside an application already carry that application's name.
        // Linux installs no such bundles, so there this finds nothing.
        if (record.ppid != 1 || !record.path.contains(QLatin1String(".xpc/")) || roots.contains(record.path))
            continue;
        const int32_t owner = responsible(record.pid);
        // Values up to 1 mean that no process is responsible, and a service responsible for itself
        // has no app to be named after.
        if (owner <= 1 || owner == record.pid)
            continue;
        const auto at = index.constFind(owner);
        // The owner may be missing from this pass's records; the service then keeps the owner it
        // had, as it does when the owner belongs to no application.
        if (at == index.constEnd())
            continue;
        const std::optional<AppRoot> app = roots.outer(records[*at].path);
        if (!app)
            continue;
        record.owner = ProcessNaming::appDisplayName(app->path, context);
    }
}

// Looks for a .git entry from the working directory upwards, then for a project marker in the
// working directory alone. With cwd "/w/app/lib", a "/w/app/.git" gives "/w/app", while a
// "/w/app/package.json" by itself gives nothing.
std::optional<QString> Collector::projectRoot(const QString &cwd, bool allowProtected) const
{
    const QString &home = m_naming.home;
    if (cwd.isEmpty() || cwd == QLatin1String("/") || cwd == home || inSystemFolder(cwd)
        || rootsOf(m_naming).contains(cwd))
        return std::nullopt;
    // Testing the working directory is enough for the whole climb: a parent inside a protected
    // folder would put the working directory inside it too.
    if (!allowProtected && isProtectedHere(cwd))
        return std::nullopt;

    QString directory = cwd;
    for (int level = 0; level < projectSearchDepth && !directory.isEmpty(); ++level) {
        // The probe comes before the stop conditions, so a repository rooted at the home folder
        // itself still counts for the directories below it.
        if (exists(joined(directory, ".git")))
            return directory;
        // Never climb out of the home folder or into a protected folder's parent.
        if (directory == home || directory == QLatin1String("/") || m_protectedFolders.contains(directory))
            break;
        directory = ProcessNaming::deletingLastPathComponent(directory);
    }
    // Reached only without a repository, so a .git further up wins over a marker in the working
    // directory.
    for (const char *marker : kProjectMarkers) {
        if (exists(joined(cwd, marker)))
            return cwd;
    }
    return std::nullopt;
}

// Growth since the oldest checkpoint inside the window, negative when memory shrank. With passes
// every 30 s, checkpoints fall at 0, 60, 120 s and so on; at 330 s the first has expired, and
// growth is measured from the one at 60 s.
std::optional<int64_t> Collector::observeGrowth(const ProcessRecord::Key &key, uint64_t footprint,
                                                const QDateTime &now)
{
    constexpr qint64 window = growthWindowSeconds * 1000;
    constexpr qint64 spacing = checkpointSpacingSeconds * 1000;
    // Creates an empty list for a process seen for the first time; it receives its first
    // checkpoint before the method returns.
    std::vector<Checkpoint> &list = m_checkpoints[key];
    // Not seen for too long: what it used then says nothing about now.
    if (!list.empty() && list.back().date.msecsTo(now) > window)
        list.clear();
    while (list.size() > 1 && list.front().date.msecsTo(now) > window)
        list.erase(list.begin());

    std::optional<int64_t> growth;
    if (!list.empty()) {
        constexpr uint64_t largest = uint64_t(std::numeric_limits<int64_t>::max());
        // Both values are capped to the signed range before subtracting, so neither the conversion
        // nor the difference can overflow.
        growth = int64_t(std::min(footprint, largest)) - int64_t(std::min(list.front().footprint, largest));
    }
    // Added after the growth is worked out, so a first sighting reports no growth instead of a
    // zero measured against itself.
    if (list.empty() || list.back().date.msecsTo(now) >= spacing)
        list.push_back(Checkpoint{now, footprint});
    return growth;
}

Collection Collector::collect(bool enableGPU, bool probeProtectedFolders)
{
    // Held to the end of the pass, because the baselines, caches and last table are used below
    // without further locking.
    std::lock_guard<std::mutex> lock(m_passLock);

    // Protected directories are probed again under the new setting.
    if (probeProtectedFolders != m_allowedProtected) {
        m_allowedProtected = probeProtectedFolders;
        // Both caches must drop the same directories: one left here would not be probed again, and
        // a root left in m_roots would still be reported after the leave is withdrawn.
        m_checkedDirectories.removeIf([this](const QString &directory) { return isProtectedHere(directory); });
        m_roots.removeIf([this](const QHash<QString, QString>::iterator it) { return isProtectedHere(it.key()); });
    }

    // Intervals are measured on the uptime clock, while the wall time dates the sample and the
    // growth checkpoints.
    const double start = m_clock.uptime();
    const QDateTime now = m_clock.now();
    const VQMachine machine = m_readMachine();

    // Too soon after the last rate-computing pass: report its rates and keep
    // its baselines, so every rate covers at least a second.
    const bool reuse = m_previousTime && start - *m_previousTime < minimumRateInterval;
    // Zero on the first pass, which leaves the process rates empty as there is nothing to compare
    // with.
    const double elapsed = m_previousTime ? start - *m_previousTime : 0.0;

    MachineRates machineRates;
    std::optional<double> decompressRate;
    if (reuse) {
        machineRates = m_lastMachineRates;
        decompressRate = m_lastDecompressRate;
    } else if (m_previousMachine) {
        const VQMachine &previous = *m_previousMachine;
        if (previous.cpu_valid && machine.cpu_valid) {
            // Low-priority (nice) time counts as busy. If the busy counters rise by 150 and idle
            // by 450, the result is 25 percent.
            machineRates.cpu = CounterMath::cpu(machine.cpu_user + machine.cpu_system + machine.cpu_nice,
                                                machine.cpu_idle,
                                                previous.cpu_user + previous.cpu_system + previous.cpu_nice,
                                                previous.cpu_idle);
        }
        if (previous.memory_valid && machine.memory_valid) {
            machineRates.swapOut = pageRate(machine.page_size, machine.swapouts, previous.swapouts, elapsed);
            machineRates.swapIn = pageRate(machine.page_size, machine.swapins, previous.swapins, elapsed);
            decompressRate = pageRate(machine.page_size, machine.decompressions, previous.decompressions, elapsed);
        }
    }

    ProcessorReading processor = m_processor.sample(start, enableGPU);
    // Set on every pass, so a pass without a graphics reading reports none instead of repeating an
    // old value.
    m_gpu = processor.gpu ? processor.gpu->utilization : std::nullopt;

    int32_t count = 0;
    int32_t denied = 0;
    // The last table must still be allocated during this call, since the reader may look into it;
    // it is released only once the new one has arrived.
    VQProcess *table = m_readTable(m_lastTable, m_lastCount, &count, &denied);
    // A failed reading becomes a pass with no entries. A table that came with a negative count is
    // still taken over below, so it gets released later.
    if (!table || count < 0) {
        count = 0;
        denied = 0;
    }
    // The new table replaces the last one; a failed reading keeps the last
    // one (and its records) for the next try.
    const bool replaced = table != nullptr;
    if (replaced) {
        if (m_lastTable && m_releaseTable)
            m_releaseTable(m_lastTable);
        m_lastTable = table;
        m_lastCount = count;
    }
    // Runs parallel to the native table, kernel threads included, unlike `records`, which leaves
    // them out.
    std::vector<ProcessRecord> entryRecords;
    if (replaced)
        entryRecords.reserve(size_t(count));

    // Checked before the loop, so one pass may overshoot the limit. Both go together, since a
    // directory marked as checked but stripped of its root would lose its project.
    if (m_checkedDirectories.size() > directoryCacheLimit) {
        m_roots.clear();
        m_checkedDirectories.clear();
    }

    QList<ProcessRecord> records;
    records.reserve(count);
    QList<ProcessRecord> kernelThreads;
    QHash<ProcessRecord::Key, Counters> counters;
    counters.reserve(count);
    QHash<ProcessRecord::Key, Rates> rates;
    rates.reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        const VQProcess &entry = table[i];
        const bool usage = entry.rusage_valid != 0;
        // The same process in the last table: its texts are shared, not decoded again.
        const ProcessRecord *before = entry.previous >= 0 && size_t(entry.previous) < m_lastRecords.size()
            ? &m_lastRecords[size_t(entry.previous)]
            : nullptr;
        ProcessRecord record = ProcessRecord::fromNative(entry, before);
        // Copied before the rates are filled in and before any entry is skipped: the next table's
        // `previous` values index this list by table position.
        entryRecords.push_back(record);
        const ProcessRecord::Key key = record.key();

        // A process whose usage was refused reports no rates, not stale ones.
        Rates rate;
        if (usage && reuse) {
            // A process that was not in the last pass gets empty rates here.
            rate = m_lastRates.value(key);
        } else if (usage && elapsed > 0) {
            // 3,000,000,000 ns more processor time over 2 s gives 150 percent. Each counter is
            // judged separately, so one that went backwards empties only its own rate.
            if (const auto previous = m_previousProcesses.constFind(key); previous != m_previousProcesses.constEnd()) {
                // No upper clamp: a process busy on four cores reports about 400.
                if (entry.cpu_ns >= previous->cpu)
                    rate.cpu = double(entry.cpu_ns - previous->cpu) / elapsed / 1e9 * 100.0;
                rate.read = CounterMath::rate(entry.disk_read, previous->read, elapsed);
                rate.write = CounterMath::rate(entry.disk_written, previous->write, elapsed);
            }
        }
        // Kernel threads carry a CPU rate only. They leave the loop here, before growth and
        // project probing, but still need a baseline for the next rate.
        if (entry.kernel_thread) {
            rates.insert(key, rate);
            counters.insert(key, Counters{entry.cpu_ns, 0, 0, 0});
            record.cpu = rate.cpu;
            record.footprint.reset(); // a kernel thread's memory is the kernel's
            record.resident.reset();
            kernelThreads.append(std::move(record));
            continue;
        }
        if (usage) {
            rates.insert(key, rate);
            record.growth = observeGrowth(key, entry.phys_footprint, now);
        }
        record.cpu = rate.cpu;
        record.readRate = rate.read;
        record.writeRate = rate.write;

        // Each directory is probed once, and only for developer processes.
        if (!record.cwd.isEmpty() && !m_checkedDirectories.contains(record.cwd)
            && m_names.isDeveloper(record, m_naming)) {
            // Marked even when no root is found, so a fruitless probe is not repeated. A directory
            // seen only with other processes stays unmarked and can be probed once a developer
            // process works there.
            m_checkedDirectories.insert(record.cwd);
            if (const std::optional<QString> root = projectRoot(record.cwd, probeProtectedFolders))
                m_roots.insert(record.cwd, *root);
        }

        // A process without a usage reading stays out of the counters, so its checkpoints and
        // baseline are dropped below and it starts afresh once it can be read again.
        if (usage)
            counters.insert(key, Counters{entry.cpu_ns, entry.disk_read, entry.disk_written, entry.phys_footprint});
        records.append(std::move(record));
    }

    // Has to wait until the loop is done, because `before` points into the old list.
    if (replaced)
        m_lastRecords = std::move(entryRecords);

    // Runs on the finished list, as an owner may come later in the table than its service, and
    // before the grouping, which then sees the owners.
    attributeSharedServices(records, m_responsible, m_naming);

    m_checkpoints.removeIf([&counters](const QHash<ProcessRecord::Key, std::vector<Checkpoint>>::iterator it) {
        return !counters.contains(it.key());
    });
    // After a burst of processes the table's room goes back too.
    if (m_checkpoints.capacity() > 4 * m_checkpoints.size() + 256)
        m_checkpoints.squeeze();
    m_lastRates = std::move(rates);

    // With passes at 10.0, 10.4 and 11.2 s, the second repeats the rates of the first and leaves
    // the baseline time at 10.0, so the third measures over 1.2 s.
    if (reuse) {
        // Keep the older baselines so the next rate-computing pass measures
        // its whole interval; only newcomers get one.
        m_previousProcesses.removeIf([&counters](const QHash<ProcessRecord::Key, Counters>::iterator it) {
            return !counters.contains(it.key());
        });
        for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
            if (!m_previousProcesses.contains(it.key()))
                m_previousProcesses.insert(it.key(), it.value());
        }
    } else {
        // Process counters, machine counters and time move forward together, since one elapsed
        // time divides them all.
        m_previousProcesses = std::move(counters);
        m_previousMachine = machine;
        m_previousTime = start;
        m_lastMachineRates = machineRates;
        m_lastDecompressRate = decompressRate;
    }

    const DiskSpaceReader::Space disk = m_disk.current(now);

    const int32_t ownPID = int32_t(::getpid());
    // The program's own cost comes from its record in this same pass, and is empty when the table
    // could not be read. The lookup has to precede the move of the records at the end.
    const auto own = std::find_if(records.cbegin(), records.cend(),
                                  [ownPID](const ProcessRecord &r) { return r.pid == ownPID; });
    const std::optional<uint64_t> ownMemory = own != records.cend() ? own->footprint : std::nullopt;
    const std::optional<double> ownCPU = own != records.cend() ? own->cpu : std::nullopt;

    const QString thermal = m_thermal();
    const double end = m_clock.uptime();

    // Without its valid flag a value is left out of the sample, where a zero would pass for a real
    // reading.
    const bool memory = machine.memory_valid != 0;
    const bool swap = machine.swap_valid != 0;
    const auto memoryField = [memory](uint64_t value) {
        return memory ? std::optional<uint64_t>(value) : std::nullopt;
    };
    const auto swapField = [swap](uint64_t value) { return swap ? std::optional<uint64_t>(value) : std::nullopt; };

    // The process count leaves out kernel threads. The duration is in milliseconds: a pass from
    // 12.000 to 12.035 s reports 35.
    Sample sample(now, machineRates.cpu, m_gpu, Pressure(machine.pressure), machine.physical,
                  memoryField(MachineSampler::memoryInUse(machine)),
                  memoryField(machine.compressed), memoryField(machine.unevictable), memoryField(machine.inactive),
                  memoryField(machine.purgeable), swapField(machine.swap_used), machineRates.swapOut,
                  machineRates.swapIn, disk.free, disk.total, thermal, int(records.size()), int(denied),
                  (end - start) * 1000.0, ownMemory, ownCPU);
    sample.compressorStored = memoryField(machine.compressor_stored);
    sample.swapTotal = swapField(machine.swap_total);
    sample.fileBacked = memoryField(machine.file_backed);
    sample.decompressRate = decompressRate;

    // Grouping is not part of the pass's own reported cost.
    QList<Workload> workloads = WorkloadBuilder::build(records, m_roots, m_naming, &m_names);
    // Comes after the grouping, the last use of the name cache in this pass.
    m_names.sweep();

    return Collection{std::move(sample), std::move(records), std::move(workloads), std::move(processor),
                      std::move(kernelThreads)};
}

} // namespace korvane
