/*
 * Words the message about a damaged file that was set aside and passes such reports through one
 * listener list shared by the whole program.
 */
#include "platform/KeptCopy.h"
#include "platform/ReportListeners.h"

#include <QFileInfo>

namespace korvane {

QString KeptCopy::text() const
{
    // The user sees the name without its folder: "/a/ledger.json.corrupt-7" becomes
    // "ledger.json.corrupt-7".
    const QString kept = QFileInfo(keptAs).fileName();
    if (partial)
        return QStringLiteral("Part of %1 was damaged; Korvane kept it as %2 and went on with the rest.")
            .arg(file, kept);
    return QStringLiteral("%1 was damaged; Korvane kept it as %2 and started a new one.").arg(file, kept);
}

namespace {

ReportListeners<KeptCopy> &listeners()
{
    static ReportListeners<KeptCopy> shared;
    return shared;
}

} // namespace

int KeptCopy::listen(Listener listener)
{
    return listeners().listen(std::move(listener));
}

void KeptCopy::endListening(int handle)
{
    listeners().endListening(handle);
}

void KeptCopy::report(const KeptCopy &kept)
{
    listeners().report(kept);
}

} // namespace korvane
