/*
 * Hands a file or folder to the desktop's file manager and reports failure as a sentence ready to
 * show. Revealing a file first tries the D-Bus file manager interface, which can select the file,
 * and falls back to opening the parent folder as a URL. An empty optional means the request was
 * passed on, not that a window has appeared.
 */
#include "app/model/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace korvane::FileReveal {

std::optional<QString> reveal(const QString &path)
{
    const QFileInfo info(path);
    // The empty path is tested on its own because it has no file name to put in the message.
    if (path.isEmpty() || !info.exists())
        return QStringLiteral("Could not show ") + (path.isEmpty() ? QStringLiteral("the file") : info.fileName())
            + QStringLiteral(": it is no longer there.");
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The path is made absolute because the receiving process has its own working directory.
    const QUrl file = QUrl::fromLocalFile(info.absoluteFilePath());
    // The order matters: interface() is only useful on a connected bus. A failed query yields
    // false and so leads to the folder fallback, as does a service that is not currently
    // registered.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << QStringList{file.toString()} << QString();
        // Nobody waits for the file manager: the window appears when it does.
        if (bus.send(call))
            return std::nullopt;
    }
    // Opens the containing folder, with nothing selected in it.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath())))
        return std::nullopt;
    return QStringLiteral("Could not show ") + info.fileName() + QStringLiteral(": no file manager opened its folder.");
}

std::optional<QString> openFolder(const QString &folder)
{
    // A path that exists but is not a folder gets the same answer as a missing one.
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("Could not open ") + folder + QStringLiteral(": the folder is not there.");
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return std::nullopt;
    return QStringLiteral("Could not open ") + folder + QStringLiteral(": no file manager opened it.");
}

} // namespace korvane::FileReveal
