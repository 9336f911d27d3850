#pragma once

#include <QString>

namespace korvane {

// A damaged file of ours that was set aside under a new name instead of being
// lost, as the user is told of it.
struct KeptCopy {
    // The file's own name ("ledger.json").
    QString file;
    // Where the damaged content now lies ("<folder>/ledger.json.corrupt-<SECONDS>").
    QString keptAs;
    // Only a damaged part (one receipt, say) was taken out; the rest is in use.
    bool partial = false;

    // "ledger.json was damaged; Korvane kept it as ledger.json.corrupt-… and
    // started a new one."
    QString text() const;

    friend bool operator==(const KeptCopy &, const KeptCopy &) = default;
};

} // namespace korvane
