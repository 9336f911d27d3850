#pragma once

#include "TavrelCore/alerts/MemoryForecast.h"
#include "TavrelCore/fixes/HoldBook.h"
#include "TavrelCore/fixes/HoldCandidates.h"

#include <QDateTime>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace korvane {

// Freezing an agent or a build for 20 minutes while memory runs out, and
// what is frozen now with the time left and a way to resume it early.
class HoldCard {
public:
    static constexpr qsizetype candidatesShown = 3;

    struct Actions {
        std::function<void(const HoldCandidate &)> hold;
        std::function<void(const QString &id)> resume;
        std::function<void()> resumeAll;
    };

    // Null with nothing held and nothing to offer.
    static QWidget *make(const QList<HeldItem> &held, const QList<HoldCandidate> &candidates,
                         const std::optional<MemoryForecast> &forecast, std::function<QDateTime()> now, Actions actions,
                         QWidget *parent = nullptr);

    // Candidates are offered only while memory is at risk.
    static QList<HoldCandidate> offered(const QList<HoldCandidate> &candidates,
                                        const std::optional<MemoryForecast> &forecast);
    // "resumes in 12 minutes"
    static QString resumes(const QDateTime &until, const QDateTime &now);
    static QString holdHelp(const HoldCandidate &candidate);
};

} // namespace korvane
