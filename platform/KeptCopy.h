#pragma once

#include <QString>

#include <functional>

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

    // Every file our stores set aside is reported here as it happens, from
    // whichever thread set it aside, so that no caller can leave it untold.
    // Listeners run on that thread and must hand over to their own.
    using Listener = std::function<void(const KeptCopy &)>;
    static int listen(Listener listener);
    static void endListening(int handle);
    static void report(const KeptCopy &kept);
};

} // namespace korvane
