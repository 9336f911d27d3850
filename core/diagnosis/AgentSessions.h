#pragma once

#include "core/diagnosis/AgentStatus.h"
#include "core/diagnosis/FixModel.h"
#include "core/diagnosis/Snapshot.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvane {

class SnapshotFacts;

// One running AI coding-agent session: the agent's command-line process and
// everything it started.
struct AgentSession {
    // The agent process's identity key.
    QString id;
    int32_t pid = 0;
    // The agent's display name, for example "Claude Code".
    QString agent;
    std::optional<QString> project;
    // The application the session runs in, and that application's folder.
    std::optional<QString> host;
    std::optional<QString> hostBundle;
    AgentState state = AgentState::unknown;
    // Only while waiting.
    std::optional<QString> waitingFor;
    // When the current state began.
    std::optional<QDateTime> since;
    // The agent process's start, whole seconds.
    QDateTime started;
    uint64_t bytes = 0;
    // The agent process first, then everything below it.
    QList<ProcessRecord> processes;
    // Absent when any process lacks a growth reading.
    std::optional<int64_t> growth;
    // Why the session cannot be closed; absent when it can.
    std::optional<QString> blocked;
    // The session the user is looking at.
    bool inFront = false;
    // From the status file, when that file belongs to this very process.
    std::optional<QString> name;

    // Closing a finished session the user is not looking at needs no
    // confirmation; every other close does.
    bool needsConfirmation() const;
    int helperCount() const;
    // Seconds since a waiting or finished session's state began, never below 0.
    std::optional<double> idle(const QDateTime &now) const;

    friend bool operator==(const AgentSession &, const AgentSession &) = default;
};

namespace AgentSessions {

// The texts of `AgentSession::blocked`.
inline const QString blockedByOwnProcess = QStringLiteral("Korvane is running inside this session.");
inline const QString blockedByHold = QStringLiteral("Part of it is on hold. Resume it first.");
inline const QString blockedProtected = QStringLiteral("This session is protected.");

// How far up from an agent the application it runs in is looked for.
inline constexpr int maxHostSteps = 24;

// The finding kind of a single session's close.
inline const QString closeDetectorID = QStringLiteral("agents.close");

// The user's agent sessions, largest first. `records` are the status files
// read for this snapshot; `frontBundle` is the folder of the application in
// front, if any.
QList<AgentSession> sessions(const Snapshot &snapshot, const QHash<int32_t, AgentRecord> &records,
                             const std::optional<QString> &frontBundle,
                             const ProcessNaming::Context &context = ProcessNaming::Context::system());
// The same over the facts of a reading, whose recognitions and trees it shares.
QList<AgentSession> sessions(const SnapshotFacts &facts, const QHash<int32_t, AgentRecord> &records,
                             const std::optional<QString> &frontBundle,
                             const ProcessNaming::Context &context = ProcessNaming::Context::system());

// The memory of all sessions together.
uint64_t total(const QList<AgentSession> &sessions);

// The finding that closes one session, unless the session cannot be closed.
std::optional<Finding> closeFinding(const AgentSession &session, const Snapshot &snapshot);

// The approved close, checked again on a fresh snapshot right before it runs:
// nothing when the session is gone, replaced, blocked or now needs a
// confirmation the user did not give; processes started since the approval
// are left alone.
std::optional<Finding> revalidate(const Finding &approved, const Snapshot &snapshot,
                                  const QHash<int32_t, AgentRecord> &records,
                                  const std::optional<QString> &frontBundle,
                                  const ProcessNaming::Context &context = ProcessNaming::Context::system());

} // namespace AgentSessions

} // namespace korvane
