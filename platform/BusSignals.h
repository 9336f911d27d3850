#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace korvane {

// The notifications our programs send each other: session-bus signals on one
// interface, each carrying the notification's name and a map of texts.
// post() sends one; an observer reports every one it sees on its bus.
class BusSignals : public QObject {
    Q_OBJECT
public:
    using Fields = QMap<QString, QString>;

    static const QString interfaceName; // "com.korvane.watch"
    static const QString objectPath;    // "/com/korvane/watch"
    static const QString memberName;    // "notification"

    struct Result {
        bool ok = false;
        QString error; // user-facing; empty on success
        explicit operator bool() const { return ok; }
    };

    // Sends on the session bus. Fails with a reason when there is no session
    // bus or the name is empty. Delivery is asynchronous.
    static Result post(const QString &name, const Fields &fields = {});
    static Result post(const QDBusConnection &bus, const QString &name, const Fields &fields = {});

    explicit BusSignals(QObject *parent = nullptr);
    ~BusSignals() override;

    // Starts reporting the signals of the session bus (or of `bus`). Fails
    // with a reason when that bus is not connected.
    Result observe();
    Result observe(const QDBusConnection &bus);

Q_SIGNALS:
    void received(const QString &name, const korvane::BusSignals::Fields &fields);

private Q_SLOTS:
    void onMessage(const QDBusMessage &message);

private:
    void stop();

    std::optional<QDBusConnection> m_bus;
};

} // namespace korvane
