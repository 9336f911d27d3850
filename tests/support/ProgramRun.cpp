/*
 * Runs a program as a child process with its display variables removed and collects its exit
 * status and both output streams. The option checks are built on that runner and report through
 * gtest expectations, so one mismatch does not stop the later ones.
 */
#include "support/ProgramRun.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace korvane::test {

ProgramRun runWithoutDisplay(const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test main may have set it to offscreen, and a child inheriting
    // that would start without a display even if it needed one.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Also false when the program could not be started; the empty result then carries status -1.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // After a crash the exit code means nothing, so -1 is reported, with whatever output had
    // arrived.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

void expectStandardOptions(const QString &program, const QString &name)
{
    const ProgramRun version = runWithoutDisplay(program, {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0) << version.error.toStdString();
    EXPECT_TRUE(version.output.startsWith(name + QLatin1Char(' '))) << version.output.toStdString();
    EXPECT_EQ(version.output.count(QLatin1Char('\n')), 1) << version.output.toStdString();

    const ProgramRun help = runWithoutDisplay(program, {QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0) << help.error.toStdString();
    EXPECT_TRUE(help.output.startsWith(QStringLiteral("Usage: ") + name)) << help.output.toStdString();
    EXPECT_TRUE(help.error.isEmpty()) << help.error.toStdString();

    const ProgramRun wrong = runWithoutDisplay(program, {QStringLiteral("--frobnicate")});
    // A refusal is status 2, nothing on standard output, and exactly one line on standard error.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(wrong.output.isEmpty()) << wrong.output.toStdString();
    EXPECT_EQ(wrong.error, name + QStringLiteral(": unknown option '--frobnicate' (try '") + name
                               + QStringLiteral(" --help')\n"));
}

} // namespace korvane::test
