/*
 * Works out which Qt platforms an environment leads to and whether one of them can be used.
 * platforms lists the candidates in order; problem tries them, returns nothing at the first that
 * works, and otherwise joins the reasons of those that failed. A display is tested by opening a
 * real connection and closing it again, so the caller waits for as long as that takes. The result
 * describes only the moment of the call.
 */
#include "platform/DisplayReach.h"

#include <QDir>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace korvane::DisplayReach {

namespace {

const QString x11 = QStringLiteral("xcb");

bool isWayland(const QString &platform)
{
    // A prefix test, so variants such as "wayland-egl" count too.
    return platform.startsWith(QLatin1String("wayland"));
}

bool x11Reachable(const QString &display)
{
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    // xcb_connect hands back an object even when it fails, so the error state decides, and the
    // object must be released in both cases.
    const bool reached = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

QString waylandSocket(const QProcessEnvironment &environment)
{
    // The default applies only when the variable is unset. With the runtime folder /run/user/1000,
    // "wayland-1" becomes /run/user/1000/wayland-1.
    const QString name = environment.value(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-0"));
    if (QDir::isAbsolutePath(name))
        return name;
    const QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // Without a runtime folder the path is empty, which waylandReachable refuses.
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + name;
}

bool waylandReachable(const QString &path)
{
    const QByteArray file = QFile::encodeName(path);
    sockaddr_un address{};
    // sun_path is a fixed array. Refusing an equal size as well leaves room for the terminating
    // zero that the zeroed struct supplies.
    if (file.isEmpty() || size_t(file.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The file alone proves nothing: a socket left behind by a compositor that has ended refuses
    // the connection.
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

} // namespace

QStringList platforms(const QProcessEnvironment &environment)
{
    QStringList names;
    const QString chosen = environment.value(QStringLiteral("QT_QPA_PLATFORM")).trimmed();
    if (!chosen.isEmpty()) {
        // Plugin options after a colon are cut off: "wayland;xcb:option" gives "wayland" and
        // "xcb". An explicit choice gets no fallback added.
        for (const QString &entry : chosen.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            names.append(entry.section(QLatin1Char(':'), 0, 0).trimmed());
        return names;
    }
    const bool waylandSession = environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland")
        && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (waylandSession)
        names.append(QStringLiteral("wayland"));
    // X comes last, so a Wayland session can still fall back to it.
    names.append(x11);
    return names;
}

std::optional<QString> problem(const QProcessEnvironment &environment)
{
    // A display passed as an open connection is the launcher's to vouch for.
    if (!environment.value(QStringLiteral("WAYLAND_SOCKET")).isEmpty())
        return std::nullopt;
    QStringList reasons;
    for (const QString &platform : platforms(environment)) {
        if (platform == x11) {
            const QString display = environment.value(QStringLiteral("DISPLAY"));
            if (display.isEmpty())
                reasons.append(QStringLiteral("DISPLAY is not set"));
            else if (x11Reachable(display))
                return std::nullopt;
            else
                reasons.append(QStringLiteral("the X display %1 cannot be reached").arg(display));
        } else if (isWayland(platform)) {
            const QString socket = waylandSocket(environment);
            if (waylandReachable(socket))
                return std::nullopt;
            // With the variable unset, wayland-0 was still tried above; only the wording of the
            // reason differs.
            reasons.append(environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
                               ? QStringLiteral("WAYLAND_DISPLAY is not set")
                               : QStringLiteral("the Wayland display %1 cannot be reached")
                                     .arg(environment.value(QStringLiteral("WAYLAND_DISPLAY"))));
        } else {
            // offscreen, minimal, vnc, eglfs...: no display server to reach.
            return std::nullopt;
        }
    }
    // No candidate worked. A Wayland session whose compositor is gone and that has no X display
    // gives "the Wayland display wayland-1 cannot be reached and DISPLAY is not set".
    return reasons.join(QStringLiteral(" and "));
}

} // namespace korvane::DisplayReach
