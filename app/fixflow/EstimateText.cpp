/*
 * Puts an estimate into words.
 */
#include "app/fixflow/EstimateText.h"

#include "core/sampling/Display.h"

namespace korvane {

QString estimateText(const Estimate &estimate)
{
    // Tested before the confidence, so zero bytes reads the same however sure the estimate is.
    if (estimate.bytes == 0)
        return QStringLiteral("Less background work");
    QString prefix;
    // A case without a branch here would leave the prefix empty and show the bare amount.
    switch (estimate.confidence.value()) {
    case Confidence::Case::measured: prefix = QStringLiteral("Frees "); break;
    case Confidence::Case::upTo: prefix = QStringLiteral("Frees up to "); break;
    case Confidence::Case::possible: prefix = QStringLiteral("Could free "); break;
    }
    return prefix + Display::bytes(estimate.bytes);
}

} // namespace korvane
