#pragma once

#include "core/diagnosis/FixModel.h"
#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// The status files that Claude Code keeps for each running session, and the
// state of an agent session read from them. Read only: nothing here writes,
// creates or deletes a status file.

namespace korvane {

// The contents of one status file.
struct AgentRecord {
    int32_t pid = 0;
    QDateTime startedAt;
    // The agent's own word: "busy", "waiting" and "idle" are understood.
    std::optional<QString> status;
    std::optional<QDateTime> statusSince;
    // Shown as is.
    std::optional<QString> waitingFor;
    std::optional<QString> name;

    AgentRecord() = default;
    // Stores the arguments unchanged, except the name, which is cleaned.
    AgentRecord(int32_t pid, QDateTime startedAt, std::optional<QString> status,
                std::optional<QDateTime> statusSince, std::optional<QString> waitingFor,
                std::optional<QString> name);

    // Without control and line-break characters, trimmed, at most 60
    // characters; absent when nothing is left.
    static std::optional<QString> clean(const std::optional<QString> &name);

    // The longest name kept, in user-perceived characters.
    static constexpr qsizetype maxNameLength = 60;

    friend bool operator==(const AgentRecord &, const AgentRecord &) = default;
};

// What an agent session is doing.
class AgentState {
public:
    enum class Case : quint8 { working, waiting, finished, unknown };

    constexpr AgentState(Case value) noexcept : m_case(value) {}
    static std::optional<AgentState> fromRawValue(QStringView raw);

    static const AgentState working;
    static const AgentState waiting;
    static const AgentState finished;
    static const AgentState unknown;

    static constexpr std::array<AgentState, 4> allCases();

    constexpr Case value() const noexcept { return m_case; }
    QString rawValue() const;
    QString title() const;

    QJsonValue toJson() const { return rawValue(); }
    static Decoded<AgentState> fromJson(const QJsonValue &json);

    friend constexpr bool operator==(AgentState, AgentState) noexcept = default;

private:
    Case m_case;
};

inline constexpr AgentState AgentState::working{AgentState::Case::working};
inline constexpr AgentState AgentState::waiting{AgentState::Case::waiting};
inline constexpr AgentState AgentState::finished{AgentState::Case::finished};
inline constexpr AgentState AgentState::unknown{AgentState::Case::unknown};

constexpr std::array<AgentState, 4> AgentState::allCases()
{
    return {working, waiting, finished, unknown};
}

size_t qHash(AgentState state, size_t seed = 0) noexcept;

// Finds and reads the status files.
namespace ClaudeSessionRegistry {

// A status file larger than this is never parsed.
inline constexpr qsizetype maxFileBytes = 65'536;

// ".claude/sessions" in the current user's home folder.
QString directory();
// ".claude/sessions" in the given home folder.
QString directory(const QString &home);

// The records of those pids whose status file in `folder` is a regular file
// (not reached through a symbolic link), small enough, parses, and names the
// same pid. What cannot be read is simply missing.
QHash<int32_t, AgentRecord> load(const QList<int32_t> &pids, const QString &folder);

// One file's contents as a record, when it is one.
std::optional<AgentRecord> parse(const QByteArray &data);

} // namespace ClaudeSessionRegistry

// Decides the state of one agent process from its status record, trusting a
// record only when it belongs to that very process.
namespace AgentStateRule {

// How long after the process start the agent may write its start time.
inline constexpr double startSlack = 120.0;
// How far before the process start a record's start or status time may lie.
inline constexpr double startLead = 2.0;
// How far in the future a status time is tolerated (clocks of two programs).
inline constexpr double futureSlack = 5.0;

struct Reading {
    AgentState state = AgentState::unknown;
    std::optional<QDateTime> since;
    std::optional<QString> waitingFor;

    friend bool operator==(const Reading &, const Reading &) = default;
};

// Same pid, and the record's start within 2 seconds before to 120 seconds
// after the process start.
bool verified(const AgentRecord &record, const ProcessRecord &process);

// Only Claude Code's status files are understood; any other agent, a missing
// or untrusted record, or an unknown status word reads as unknown.
Reading state(const ProcessRecord &process, const std::optional<AgentRecord> &record,
              const QDateTime &now,
              const ProcessNaming::Context &context = ProcessNaming::Context::system());

} // namespace AgentStateRule

} // namespace korvane

template <>
struct std::hash<korvane::AgentState> {
    size_t operator()(korvane::AgentState value) const noexcept { return korvane::qHash(value); }
};
