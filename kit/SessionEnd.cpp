#include "kit/SessionEnd.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace korvane::SessionEnd {

namespace {

int signalPipe[2] = {-1, -1};
QtMessageHandler previousHandler = nullptr;
// Set once the quit steps have begun, by whichever way the end came.
std::atomic<bool> ending{false};
// How long a thread that saw the display go waits for the main thread to
// take up the quit steps.
constexpr int handOverMilliseconds = 3000;

std::atomic<void (*)()> endingHook{nullptr};

void onQuitSignal(int)
{
    const int saved = errno;
    if (void (*hook)() = endingHook.load())
        hook();
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

// The quit steps as a normal quit runs them (everything connected to
// aboutToQuit), then the end, before the toolkit's own exit can come.
[[noreturn]] void quitNow()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, "aboutToQuit", Qt::DirectConnection);
    std::fflush(nullptr);
    ::_exit(0);
}

void onDisplayLoss()
{
    if (void (*hook)() = endingHook.load())
        hook();
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        // Already quitting: the steps ran before the display went.
        if (ending.exchange(true)) {
            std::fflush(nullptr);
            ::_exit(0);
        }
        quitNow();
    }
    // Another thread saw it (a Wayland connection is read on its own thread):
    // the quit steps belong on the main thread.
    if (app && !ending.load()) {
        QMetaObject::invokeMethod(
            app, [] {
                if (!ending.exchange(true))
                    quitNow();
            },
            Qt::QueuedConnection);
        for (int waited = 0; waited < handOverMilliseconds && !ending.load(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The main thread did not answer: the toolkit ends the process as it
    // meant to, and the session stays marked as not ended cleanly.
    if (!ending.exchange(true))
        return;
    // The main thread runs the quit steps and ends the process; this thread
    // must not return to the toolkit's exit meanwhile.
    for (;;)
        ::pause();
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if ((type == QtWarningMsg || type == QtCriticalMsg) && isDisplayLoss(message))
        onDisplayLoss();
}

} // namespace

bool isDisplayLoss(const QString &message)
{
    // The toolkit's last words before it ends the process: "The X11
    // connection broke (error N). Did the X11 server die?", "The Wayland
    // connection broke. Did the Wayland compositor die?", "The Wayland
    // connection experienced a fatal error: ...".
    return message.startsWith(QLatin1String("The X11 connection broke"))
        || message.startsWith(QLatin1String("The Wayland connection broke"))
        || message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void install(QCoreApplication &app, void (*onEnding)())
{
    endingHook.store(onEnding);
    // A normal quit's steps mark the end as begun, so a display that goes
    // during them does not start them twice.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { ending.store(true); });
    previousHandler = qInstallMessageHandler(messageHandler);

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace korvane::SessionEnd
