/*
 * Turns sessions, run-out warnings and server groups into the texts the agents page shows. The
 * functions keep no state and depend only on their argument and on the shared number and time
 * formats. `title` and `subtitle` belong together: the second gives a name only when the first
 * doesn't already show it.
 */
#include "app/agents-alerts/AgentCopy.h"

#include "app/shared/Parts.h"
#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <QLocale>
#include <QStringList>

namespace korvane::AgentCopy {

// Builds the message from a sentence for the state, one that holds for every session, and a last
// one for a single agent. The switch has no default, so a new state needs its own case here, or
// the message would start with the second sentence.
QString confirm(const AgentSession &session)
{
    const QString subject = session.project ? QStringLiteral("The session in ") + *session.project
                                            : QStringLiteral("This session");
    QString text;
    switch (session.state.value()) {
    case AgentState::Case::working:
        text = subject + QStringLiteral(" is working right now. Closing it stops that work.");
        break;
    case AgentState::Case::waiting:
        text = subject
            + QStringLiteral(" is in the middle of something and waiting for your answer. Closing it stops that work.");
        break;
    case AgentState::Case::finished:
        text = subject + QStringLiteral(" is the one you used last.");
        break;
    case AgentState::Case::unknown: {
        // Here the subject stands inside a sentence, so "The session in api" becomes "the session
        // in api". Index 0 exists because the subject begins with fixed text.
        QString lowered = subject;
        lowered[0] = lowered[0].toLower();
        text = QStringLiteral("Korvane can't tell whether ") + lowered
            + QStringLiteral(" is working. If it is, closing it stops that work.");
        break;
    }
    }
    text += QStringLiteral(" Everything it started closes too.");
    // Compares the whole agent name, so other agents get no promise that the conversation can be
    // resumed.
    if (session.agent == QLatin1String("Claude Code"))
        text += QStringLiteral(" You can pick the conversation up again later.");
    return text;
}

// Without a project the sentence starts with "A" instead of "The". The five minutes are fixed text
// and are not read from the warning.
QString runOut(const AgentRunOutWarning &warning)
{
    const QString who = warning.project
        ? QStringLiteral("The ") + warning.agent + QStringLiteral(" session in ") + *warning.project
        : QStringLiteral("A ") + warning.agent + QStringLiteral(" session");
    return who + QStringLiteral(" is the biggest one still growing: ") + Display::bytes(warning.bytes)
        + QStringLiteral(", up ") + Display::bytes(warning.gained) + QStringLiteral(" in five minutes.");
}

// Joining a list drops the separator along with a missing host.
QString detail(const AgentSession &session)
{
    QStringList parts{session.agent};
    if (session.host)
        parts.append(*session.host);
    parts.append(QStringLiteral("opened ") + TimeText::dayMonthTime(session.started));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// The number of sessions is named only when it differs from the copies: 1 and 1 give "1 copy", 2
// copies in 1 session give "2 in 1 session".
QString copies(const MCPServerGroup &group)
{
    if (group.copies == group.sessions)
        return QString::number(group.copies) + (group.copies == 1 ? QStringLiteral(" copy") : QStringLiteral(" copies"));
    return QString::number(group.copies) + QStringLiteral(" in ") + QString::number(group.sessions)
        + QStringLiteral(" session") + (group.sessions == 1 ? QString() : QStringLiteral("s"));
}

QString title(const AgentSession &session)
{
    return session.project.value_or(QStringLiteral("No project folder"));
}

// A session without a project keeps its name, since `title` then shows only a general text.
std::optional<QString> subtitle(const AgentSession &session)
{
    if (session.name && (!session.project || *session.name != *session.project))
        return session.name;
    return std::nullopt;
}

} // namespace korvane::AgentCopy
