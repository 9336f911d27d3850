#include "app/model/ProcessLabel.h"

#include "app/model/AppModel.h"
#include "core/sampling/AlikeNames.h"
#include "core/sampling/Workload.h"

#include <optional>

namespace korvane {

QString processLabel(const AppModel &model, const ProcessRecord &process)
{
    // The reading the index was made from, held so that a new reading (a new
    // list) is told from it for sure.
    static QList<ProcessRecord> indexed;
    static std::optional<AlikeNames> index;
    // Names kept from reading to reading: a view open on one process (its
    // detail, a question about it) would otherwise name every process of
    // every reading again; a process is named anew only when what its name
    // is made from changed.
    static WorkloadBuilder::NameCache names;
    const ProcessNaming::Context &context = ProcessNaming::Context::system();
    if (!index || !indexed.isSharedWith(model.processes())) {
        indexed = model.processes();
        index.emplace(indexed, [&context](const ProcessRecord &p) { return names.names(p, context).name; });
        names.sweep();
    }
    return index->label(names.names(process, context).name, process.id(), process.pid, process.cwd);
}

} // namespace korvane
