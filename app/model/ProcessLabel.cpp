#include "app/model/ProcessLabel.h"

#include "app/model/AppModel.h"
#include "core/sampling/AlikeNames.h"

#include <optional>

namespace korvane {

QString processLabel(const AppModel &model, const ProcessRecord &process)
{
    // The reading the index was made from, held so that a new reading (a new
    // list) is told from it for sure.
    static QList<ProcessRecord> indexed;
    static std::optional<AlikeNames> index;
    if (!index || !indexed.isSharedWith(model.processes())) {
        indexed = model.processes();
        index.emplace(indexed);
    }
    return index->label(process);
}

} // namespace korvane
