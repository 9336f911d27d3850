/*
 * Asks the desktop's file manager over the session bus to show a file, and opens the containing
 * folder if that request can't be sent.
 */
#include "Tavrel/model/FileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace korvane::FileReveal {

void reveal(const QString &path)
{
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // A file manager that doesn't own the bus name at this moment is not asked, and the folder is
    // opened instead.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup id, left empty here.
        call << QStringList{file.toString()} << QString();
        // Nobody waits for the file manager: the window appears when it does.
        if (bus.send(call))
            return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace korvane::FileReveal
