#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace korvane {

class AppRoots;

// Memory held by models loaded in the local model server, and by virtual
// machines that container and VM applications keep running: both hold all
// they were given whether or not anything uses it right now.
class ModelsDetector final : public Detector {
public:
    // Loaded models need more than this (150 MiB) together to be reported.
    static constexpr uint64_t modelFloor = 157'286'400;
    // Above this (2 GiB) the loaded models are important.
    static constexpr uint64_t modelImportant = 2'147'483'648;
    // A virtual machine needs more than this (1 GiB) to be reported.
    static constexpr uint64_t vmFloor = 1'073'741'824;
    // Above this a virtual machine with a running owner is important...
    static constexpr uint64_t vmImportantOwned = 2'147'483'648;
    // ...and above this one without.
    static constexpr uint64_t vmImportantUnowned = 4'294'967'296;
    // The kernel keeps this many characters of a process name.
    static constexpr int nameLength = 15;
    // The VM's parent and at most 12 further ancestors are searched for its app.
    static constexpr int ownerWalk = 13;

    // Process names of the virtual machines run on Linux (Docker Desktop and
    // Podman machines run theirs in QEMU).
    static constexpr std::array<const char *, 8> vmServices{
        "qemu-system-aarch64",
        "qemu-system-x86_64",
        "qemu-kvm",
        "VirtualBoxVM",
        "VBoxHeadless",
        "vmware-vmx",
        "cloud-hypervisor",
        "firecracker",
    };

    static inline const QString unnamed = QStringLiteral("A virtual machine");
    static inline const QString dockerBundleID = QStringLiteral("com.docker.docker");
    static const QStringList dockerSteps;

    // roots: how application folders are told in executable paths; null means
    // AppRoots::system().
    explicit ModelsDetector(QString id = QStringLiteral("models"), Pack pack = Pack::models,
                            const AppRoots *roots = nullptr);

    // The loaded-models finding (at most one), then the virtual machines.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;
    // The virtual-machine findings alone, in group-name order.
    QList<Finding> virtualMachines(const Snapshot &snapshot) const;

    // Whether a process name or path is one of `vmServices`.
    static bool isVMProcess(const ProcessRecord &process);

private:
    struct Group {
        QString name;
        std::optional<QString> bundle;
        QList<ProcessRecord> vms;
    };

    QList<Finding> virtualMachines(const SnapshotFacts &facts) const;
    std::optional<Finding> loadedModels(const Snapshot &snapshot) const;
    std::optional<Finding> groupFinding(const Group &group, const Snapshot &snapshot) const;
    // The application folder a path lies in (or is), if any.
    std::optional<QString> bundleOf(const QString &path) const;
    QString bundleName(const QString &bundle) const;

    const AppRoots *m_roots;
};

} // namespace korvane
