// Posts one notification on the session bus, as the other program would.
// Usage: bus_poster NAME [KEY=VALUE ...]
#include "platform/BusSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bus_poster NAME [KEY=VALUE ...]\n");
        return 2;
    }
    korvane::BusSignals::Fields fields;
    for (int i = 2; i < argc; ++i) {
        const QString pair = QString::fromLocal8Bit(argv[i]);
        const qsizetype split = pair.indexOf(QLatin1Char('='));
        if (split < 0)
            return 2;
        fields.insert(pair.left(split), pair.mid(split + 1));
    }
    const auto posted = korvane::BusSignals::post(QString::fromLocal8Bit(argv[1]), fields);
    if (!posted) {
        std::fprintf(stderr, "%s\n", qPrintable(posted.error));
        return 1;
    }
    // Sending is asynchronous: a round trip to the bus makes sure the signal
    // left before we exit.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    return reply.type() == QDBusMessage::ReplyMessage ? 0 : 1;
}
