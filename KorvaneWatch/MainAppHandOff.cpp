/*
 * Starts other programs detached and gives them links. For the main application the link is
 * written into an anonymous memory file that becomes the child's standard input; the other two
 * openers pass it as an argument. True means that a process was started, not that the link was
 * dealt with.
 */
#include "KorvaneWatch/MainAppHandOff.h"

#include "core/alerts/InstanceGuard.h"
#include "platform/AppLaunch.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/mman.h>
#include <unistd.h>

namespace korvane::MainAppHandOff {

QString mainAppPath(const QString &folder)
{
    return folder + QLatin1Char('/') + programName;
}

QString mainAppPath()
{
    return mainAppPath(QCoreApplication::applicationDirPath());
}

bool running()
{
    return InstanceGuard::running(InstanceGuard::mainApp);
}

bool startWithInput(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    const int fd = ::memfd_create("korvane-link", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < input.size()) {
        // A write may take part of the data, so the next one goes on from there. Empty input skips
        // the loop, and the child meets the end of its input at once.
        const ssize_t n = ::write(fd, input.constData() + written, size_t(input.size() - written));
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The child opens the memory file afresh (from its start) before it runs
    // the program; the descriptor itself is not passed on.
    process.setStandardInputFile(QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // The descriptor must stay open until this returns, because the /proc path leads through it.
    const bool started = process.startDetached();
    ::close(fd);
    return started;
}

bool open(const QUrl &link, const QString &path)
{
    const QFileInfo program(path);
    if (!program.isFile() || !program.isExecutable())
        return false;
    // The absolute path keeps a bare name from being searched for in PATH.
    return startWithInput(program.absoluteFilePath(), {linksFromStdin},
                          link.toString(QUrl::FullyEncoded).toUtf8() + '\n');
}

bool openPlainly(const QUrl &link)
{
    if (!link.isValid())
        return false;
    QProcess process;
    process.setProgram(QStringLiteral("xdg-open"));
    process.setArguments({link.toString(QUrl::FullyEncoded)});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

int64_t tidewellNeed(std::optional<uint64_t> freeDisk)
{
    if (!freeDisk)
        return tidewellTarget;
    // The shift turns bytes into whole gigabytes, rounded down: 12.7 free counts as 12 and gives
    // 38. From 50 upwards the result is zero or negative.
    return tidewellTarget - int64_t(*freeDisk >> 30);
}

bool openWith(const QString &appID, const QString &link)
{
    for (const AppLaunch::DesktopApp &app : AppLaunch::desktopApps()) {
        if (app.id != appID)
            continue;
        const QStringList command = AppLaunch::commandLine(app.exec);
        if (command.isEmpty())
            return false;
        QProcess process;
        process.setProgram(command.first());
        // The link stays one argument; no shell splits or expands it.
        process.setArguments(command.mid(1) << link);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    }
    return false;
}

} // namespace korvane::MainAppHandOff
