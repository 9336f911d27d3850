#pragma once

#include "core/diagnosis/Detector.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/diagnosis/SnapshotFacts.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace korvane {

// Helpers that keep running after whatever started them is gone: MCP servers
// whose AI app quit, MCP servers whose chat ended while the app still runs,
// older copies of a server a conversation started again, and development or
// code-intelligence servers whose terminal or editor window closed. At most
// one finding of each kind, each offering to stop the processes concerned.
class LeftoversDetector final : public Detector {
public:
    // The finding kinds, in the order the findings are returned.
    static inline const QString orphanMCPID = QStringLiteral("leftovers.orphan-mcp");
    static inline const QString orphanMCPUnverifiedID = QStringLiteral("leftovers.orphan-mcp-unverified");
    static inline const QString sessionEndedMCPID = QStringLiteral("leftovers.session-ended-mcp");
    static inline const QString duplicateMCPID = QStringLiteral("leftovers.duplicate-mcp");
    static inline const QString abandonedDevID = QStringLiteral("leftovers.abandoned-dev");

    // A finding needs strictly more than its kind's minimum:
    static constexpr uint64_t orphanMinimum = 33'554'432;   // 32 MiB, both orphan kinds
    static constexpr uint64_t otherMinimum = 67'108'864;    // 64 MiB, the other kinds
    // Above this (512 MiB) a finding is important, except a duplicate one.
    static constexpr uint64_t importantAbove = 536'870'912;
    // Copies started this close together (seconds) are one burst of a
    // conversation, all of which it may still use.
    static constexpr double burstWindow = 10;
    // A copy is surplus only when the newest one started this much later.
    static constexpr double supersededAfter = 120;

    explicit LeftoversDetector(QString id = QStringLiteral("leftovers"), Pack pack = Pack::leftovers,
                               const ProcessNaming::Context &naming = ProcessNaming::Context::system());

    // Zero to five findings, in the order of the kinds above.
    QList<Finding> detect(const Snapshot &snapshot) const override;
    QList<Finding> detect(const SnapshotFacts &facts) const override;

    // Given the copies of one MCP server started for one conversation, the
    // older copies that are surplus.
    static QList<ProcessRecord> extraCopies(const QList<ProcessRecord> &copies);

private:
    const ProcessNaming::Context *m_naming;
};

} // namespace korvane
