/*
 * Sends one quit signal to a list of processes, watches for them to go and words the outcome for
 * the user. The full run takes its signal, liveness test and pause as callables, and the short run
 * fills them with the native calls and a clock. First all targets are signalled, which sorts them
 * into signalled, paused and skipped; then the signalled ones move from still running to exited as
 * polls find them gone. The finished report is read by its two text methods, which rest on its
 * four lists.
 */
#include "core/fixes/Termination.h"

#include "vq.h"

#include <QStringList>

namespace korvane {

namespace {

// The words that change with a count of exactly one.
struct Words {
    QString was, is, it, itIs;
};

// A count of zero would get the plural words, but the callers here ask only for lists they have
// found not empty.
Words wordsFor(qsizetype count)
{
    if (count == 1)
        return {QStringLiteral("was"), QStringLiteral("is"), QStringLiteral("it"),
                QStringLiteral("it is")};
    return {QStringLiteral("were"), QStringLiteral("are"), QStringLiteral("them"),
            QStringLiteral("they are")};
}

} // namespace

std::optional<QString> TerminationReport::note() const
{
    // The sentences stand in a fixed order: still running, paused, skipped. With two still running
    // and one skipped, the note is a sentence starting with "2 were" followed by one starting with
    // "1 had".
    QStringList sentences;
    if (!stillRunning.isEmpty()) {
        const Words w = wordsFor(stillRunning.size());
        sentences << QString::number(stillRunning.size()) + QLatin1Char(' ') + w.was
                + QStringLiteral(" asked to quit but ") + w.is
                + QStringLiteral(" still running. Korvane never forces a quit; try again in a "
                                 "moment, or quit ")
                + w.it + QStringLiteral(" from the app that started ") + w.it + QLatin1Char('.');
    }
    if (!paused.isEmpty()) {
        const Words w = wordsFor(paused.size());
        sentences << QString::number(paused.size()) + QLatin1Char(' ') + w.is
                + QStringLiteral(" paused (held or suspended) and ") + w.was
                + QStringLiteral(" left alone.");
    }
    if (!skipped.isEmpty()) {
        const Words w = wordsFor(skipped.size());
        sentences << QString::number(skipped.size())
                + QStringLiteral(" had already exited or changed and ") + w.was
                + QStringLiteral(" left alone.");
    }
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(QLatin1Char(' '));
}

std::optional<QString> TerminationReport::failure() const
{
    // One exit is enough for success. With one exited and two still running there is no failure
    // text, and the two are told of by the note instead.
    if (!exited.isEmpty())
        return std::nullopt;
    // A target that ignored the signal outranks paused ones, so a mix of both gives only this
    // text.
    if (!stillRunning.isEmpty()) {
        const Words w = wordsFor(stillRunning.size());
        return QStringLiteral("Asked ") + w.it + QStringLiteral(" to quit, but ") + w.itIs
            + QStringLiteral(" still running. Nothing was forced. Try again in a moment, or quit ")
            + w.it + QStringLiteral(" from the app that started ") + w.it + QLatin1Char('.');
    }
    // Reached when targets were skipped and also when the run had no targets at all.
    if (paused.isEmpty())
        return QStringLiteral("Nothing was stopped. The processes may have already exited or changed.");
    const Words w = wordsFor(paused.size());
    return QStringLiteral("Nothing was stopped: ") + w.itIs
        + QStringLiteral(" paused (held or suspended). Resume ") + w.it
        + QStringLiteral(" first, then try again.");
}

namespace Termination {

int32_t signalTarget(const Target &target)
{
    // A path with a NUL in it would reach the native layer cut short; such a
    // target can't be ours to signal.
    if (target.path.contains(QChar(0)))
        return targetRefused;
    // The bytes need a name of their own, since the pointer passed below is valid only while this
    // array lives.
    const QByteArray path = target.path.toUtf8();
    const VQStart start{target.startSec, target.startUsec, target.startTicks};
    return vq_terminate_at(nullptr, target.pid, start, target.uid, path.constData());
}

bool isAlive(const Target &target)
{
    const VQStart start{target.startSec, target.startUsec, target.startTicks};
    return vq_process_state_at(nullptr, target.pid, start) != 0;
}

TerminationReport run(const QList<Target> &targets, double timeout, double poll,
                      const SignalFn &signal, const AliveFn &alive, const SleepFn &sleep)
{
    TerminationReport report;
    QList<Target> signalled;
    // Everything is signalled before anything is checked, so all targets share one waiting time
    // instead of adding up theirs.
    for (const Target &target : targets) {
        const int32_t result = signal(target);
        if (result == signalSent)
            signalled.append(target);
        else if (result == targetStopped)
            report.paused.append(target);
        else
            report.skipped.append(target);
    }

    for (const Target &target : std::as_const(signalled))
        (alive(target) ? report.stillRunning : report.exited).append(target);

    // Written so that NaN ends the run too.
    if (report.stillRunning.isEmpty() || !(timeout > 0) || !(poll > 0))
        return report;

    // The timeout is tested after a poll, so the last pause may overshoot it: a timeout of 1 with
    // a poll of 0.4 pauses three times, 1.2 seconds in all. The defaults of 5 and 0.25 give at
    // most 20 pauses.
    double elapsed = 0;
    for (;;) {
        sleep(poll);
        elapsed += poll;
        QList<Target> living;
        for (const Target &target : std::as_const(report.stillRunning))
            (alive(target) ? living : report.exited).append(target);
        // The survivors replace the old list only after the loop over it has ended.
        report.stillRunning = std::move(living);
        if (report.stillRunning.isEmpty() || elapsed >= timeout)
            break;
    }
    return report;
}

TerminationReport run(const QList<Target> &targets, double timeout, double poll, Clock &clock)
{
    return run(targets, timeout, poll, signalTarget, isAlive,
               [&clock](double seconds) { clock.sleep(seconds); });
}

} // namespace Termination
} // namespace korvane
