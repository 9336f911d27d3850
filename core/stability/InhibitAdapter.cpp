#include "core/stability/InhibitAdapter.h"

#include "core/sampling/Subprocess.h"

#include <QSet>

#include <optional>

namespace korvane {

namespace {

bool isNumber(const QString &token)
{
    if (token.isEmpty())
        return false;
    for (const QChar ch : token) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return false;
    }
    return true;
}

// A WHAT cell: one or more lock types joined by colons.
bool isWhat(const QString &token)
{
    static const QSet<QString> types{
        QStringLiteral("shutdown"),           QStringLiteral("sleep"),
        QStringLiteral("idle"),               QStringLiteral("handle-power-key"),
        QStringLiteral("handle-suspend-key"), QStringLiteral("handle-hibernate-key"),
        QStringLiteral("handle-lid-switch"),  QStringLiteral("handle-reboot-key")};
    const QStringList parts = token.split(QLatin1Char(':'));
    for (const QString &part : parts) {
        if (!types.contains(part))
            return false;
    }
    return true;
}

std::optional<QString> assertionKind(const QString &what)
{
    const QStringList types = what.split(QLatin1Char(':'));
    if (types.contains(QLatin1String("sleep")) || types.contains(QLatin1String("handle-lid-switch")))
        return QStringLiteral("PreventSystemSleep");
    if (types.contains(QLatin1String("idle")))
        return QStringLiteral("PreventUserIdleSystemSleep");
    return std::nullopt;
}

// WHO, COMM and WHY may hold spaces and the columns are padded to the widest
// cell, so the row is read from its fixed points instead of by column: MODE is
// the last cell, UID and PID are numbers around the single-word USER, and WHAT
// is the first cell after COMM made only of lock types.
std::optional<QString> assertionLine(const QString &row)
{
    const QStringList cells = row.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype last = cells.size() - 1;
    if (last < 5)
        return std::nullopt;
    const QString &mode = cells[last];
    if (mode != QLatin1String("block") && mode != QLatin1String("block-weak"))
        return std::nullopt;
    // The first WHAT cell with a plausible "UID USER PID COMM" before it, the
    // shortest COMM first; numbers inside WHO can't shift the row that way.
    for (qsizetype what = 4; what < last; ++what) {
        if (!isWhat(cells[what]))
            continue;
        for (qsizetype uid = what - 4; uid >= 0; --uid) {
            if (!isNumber(cells[uid]) || !isNumber(cells[uid + 2]))
                continue;
            const auto kind = assertionKind(cells[what]);
            if (!kind)
                return std::nullopt;
            // Parentheses and quotes would end the name or the reason early
            // in the line form; a process named "(sd-pam)" keeps its letters.
            QString comm = cells.mid(uid + 3, what - uid - 3).join(QLatin1Char(' '));
            comm.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
            QString why = cells.mid(what + 1, last - what - 1).join(QLatin1Char(' '));
            why.replace(QLatin1Char('"'), QLatin1Char('\''));
            return QStringLiteral("pid %1(%2): %3 named: \"%4\"").arg(cells[uid + 2], comm, *kind, why);
        }
    }
    return std::nullopt;
}

} // namespace

namespace InhibitAdapter {

QString assertions(const QString &inhibitorList)
{
    QStringList lines;
    for (const QString &row : inhibitorList.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto line = assertionLine(row))
            lines.append(*line);
    }
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString read(const QString &tool)
{
    const Subprocess::Result result = Subprocess::run(tool, toolArguments, outputTail, timeout);
    // No login manager on the bus makes the tool fail; that is no blockers.
    if (!result.succeeded())
        return QString();
    return assertions(result.output);
}

} // namespace InhibitAdapter
} // namespace korvane
