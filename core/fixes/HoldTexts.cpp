/*
 * Builds the English sentences shown when a process tree is offered for holding, held, resumed, or
 * fails to do either. Each function is pure: it reads a candidate, a list of held items or an
 * error code and returns a new string, with no shared state or call order. The terminal flag
 * changes the advice, because a shell keeps a stopped foreground job suspended until fg is typed.
 */
#include "core/fixes/HoldTexts.h"

#include "shim/vq.h"

#include <QStringList>

namespace korvane::HoldCopy {

QString offer(const HoldCandidate &candidate)
{
    return QStringLiteral("Freezes it so it stops growing. It keeps its memory and resumes on its own.")
        + (candidate.terminalJob
               ? QStringLiteral(" It runs in a terminal: afterwards, type fg there to bring it back.")
               : QStringLiteral(" Nothing is closed or lost."));
}

QString held(const HoldCandidate &candidate)
{
    // The 20 minutes are written out here, not computed: they match Hold::duration (1200 s / 60),
    // so both must change together.
    return QStringLiteral("Held ") + candidate.label
        + (candidate.terminalJob
               ? QStringLiteral(". It resumes on its own in 20 minutes. Its terminal now shows it as "
                                "suspended: after it resumes, type fg there to bring it back.")
               : QStringLiteral(". Nothing is closed or lost; it resumes on its own in 20 minutes."));
}

QString resumedTitle(const QList<HeldItem> &items)
{
    QStringList labels;
    for (const HeldItem &item : items)
        labels.append(item.label);
    return QStringLiteral("Resumed ") + labels.join(QStringLiteral(", "));
}

// Two counts steer the grammar: all items for the opening, terminal items for the fg advice. With
// items A and B, only B from a terminal, it reads "Their hold is over. B was running in a
// terminal: type fg there to bring it back."
QString resumedBody(const QList<HeldItem> &items)
{
    const bool one = items.size() == 1;
    QStringList terminalLabels;
    for (const HeldItem &item : items) {
        // Books from before the flag was kept count as not a terminal job.
        if (item.terminalJob.value_or(false))
            terminalLabels.append(item.label);
    }
    QString body = (one ? QStringLiteral("Its") : QStringLiteral("Their")) + QStringLiteral(" hold is over. ");
    if (terminalLabels.isEmpty()) {
        return body + (one ? QStringLiteral("It carries") : QStringLiteral("They carry"))
            + QStringLiteral(" on where ") + (one ? QStringLiteral("it") : QStringLiteral("they"))
            + QStringLiteral(" stopped.");
    }
    const bool oneTerminal = terminalLabels.size() == 1;
    QString subject;
    // When every item ran in a terminal a pronoun is enough; in a mixed list the labels say which
    // ones need fg.
    if (terminalLabels.size() == items.size())
        subject = one ? QStringLiteral("It was") : QStringLiteral("They were");
    else
        subject = terminalLabels.join(QStringLiteral(", ")) + QLatin1Char(' ')
            + (oneTerminal ? QStringLiteral("was") : QStringLiteral("were"));
    return body + subject + QStringLiteral(" running in a terminal: type fg there to bring ")
        + (oneTerminal ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" back. If ")
        + (oneTerminal ? QStringLiteral("it doesn't") : QStringLiteral("they don't"))
        + QStringLiteral(" respond properly afterwards, restart that session.");
}

// A non-empty error follows a full stop, so it must be a whole sentence, as notStopped() returns.
QString holdFailed(const QString &label, const QString &error)
{
    if (error.isEmpty())
        return QStringLiteral("Couldn't hold ") + label + QStringLiteral(". It may have just finished.");
    return QStringLiteral("Couldn't hold ") + label + QStringLiteral(". ") + error;
}

// The order matters: a finished process is reported as such whoever owned it, and otherUser is
// tested before VQ_REFUSED so that another user's process isn't described as part of the system.
QString notStopped(int32_t code, bool otherUser)
{
    if (code == VQ_GONE)
        return QStringLiteral("It has already finished.");
    if (otherUser)
        return QStringLiteral("It belongs to another user, and Korvane only holds your own processes.");
    if (code == VQ_REFUSED)
        return QStringLiteral("It is part of the system, which Korvane never holds.");
    // Any other code is taken as an errno value and worded by the system.
    return QStringLiteral("Linux didn't allow it to be paused (%1).").arg(qt_error_string(code));
}

QString resumeFailed(const QString &label, const QString &error)
{
    if (error.isEmpty())
        return QStringLiteral("Couldn't resume all of ") + label
            + QStringLiteral(": some of its processes are still stopped. They resume on their own when the hold ends.");
    return QStringLiteral("Couldn't resume ") + label + QStringLiteral(". ") + error;
}

} // namespace korvane::HoldCopy
