#pragma once

// Small builders and probes shared by the dashboard's tests.
#include "core/sampling/Workload.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QStringList>
#include <QWidget>

namespace korvane::test {

inline constexpr uint64_t GiB = 1ull << 30;
inline constexpr uint64_t MiB = 1ull << 20;

// A workload of `processes` processes named after the workload, each with
// the footprint (none for 0) and CPU given.
inline Workload workload(const QString &name, int processes, uint64_t each, double cpuEach, int firstPid = 1000)
{
    Workload w;
    w.id = QStringLiteral("app:") + name;
    w.name = name;
    w.icon = QStringLiteral("app.fill");
    for (int i = 0; i < processes; ++i) {
        ProcessRecord p = process(firstPid + i, 1, QStringLiteral("/usr/bin/") + name);
        p.footprint = each ? std::optional<uint64_t>(each) : std::nullopt;
        p.cpu = cpuEach;
        w.processes.append(p);
    }
    return w;
}

// Every label's text under the widget, visible or not, in creation order.
inline QStringList labelTexts(const QWidget *widget)
{
    QStringList texts;
    // What is shown: parts a view keeps hidden until a reading needs them are not.
    for (const QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget))
            texts.append(label->text());
    return texts;
}

// A local model server on the loopback address that lists one loaded model.
class FakeModelServer {
public:
    quint16 start()
    {
        m_server.listen(QHostAddress::LocalHost, m_port);
        m_port = m_server.serverPort();
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray request = socket->readAll();
                const QByteArray body = request.startsWith("GET /api/ps")
                                            ? R"({"models":[{"name":"llama3.2:3b","size":3221225472,"size_vram":2147483648}]})"
                                            : "{}";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        });
        return m_port;
    }
    void stop() { m_server.close(); }

private:
    QTcpServer m_server;
    quint16 m_port = 0;
};

} // namespace korvane::test
