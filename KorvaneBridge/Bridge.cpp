#include "KorvaneBridge/Bridge.h"

#include "core/companion/CompanionSocket.h"
#include "core/companion/CompanionWire.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <variant>

#include <sys/socket.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr int inputFD = STDIN_FILENO;
constexpr int outputFD = STDOUT_FILENO;

// Reads exactly `count` bytes, completing partial reads; false at end of input
// or on an error, also part-way through.
bool readExactly(int fd, char *into, qsizetype count)
{
    qsizetype got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, size_t(count - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

struct BrowserMessage {
    QByteArray compact;
    bool hello = false;
};

// The line a browser message travels as: Qt's compact writer puts no line
// break in it and leaves "/" unescaped. Bytes that don't parse go as received.
BrowserMessage readBrowserMessage(const QByteArray &message)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError)
        return {message, false};
    const bool hello = document.isObject()
        && document.object().value(QLatin1String("type")) == QLatin1String("hello");
    return {document.toJson(QJsonDocument::Compact), hello};
}

void pause(int seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

} // namespace

Bridge::Bridge(QString socketPath)
    : m_socketPath(std::move(socketPath))
{
}

void Bridge::runStdinLoop()
{
    QByteArray drain(chunkBytes, Qt::Uninitialized);
    for (;;) {
        QByteArray header(NativeMessagingFraming::headerBytes, Qt::Uninitialized);
        if (!readExactly(inputFD, header.data(), header.size()))
            return;
        const std::optional<uint32_t> length = NativeMessagingFraming::length(header);
        if (!length)
            return;
        if (qsizetype(*length) > CompanionWire::maxMessageBytes) {
            // Consumed without buffering it, so the input stays in step with
            // the frame boundaries; the browser hears nothing of it.
            qsizetype left = qsizetype(*length);
            while (left > 0) {
                const qsizetype step = std::min(left, chunkBytes);
                if (!readExactly(inputFD, drain.data(), step))
                    return;
                left -= step;
            }
            continue;
        }
        QByteArray message(qsizetype(*length), Qt::Uninitialized);
        if (!readExactly(inputFD, message.data(), message.size()))
            return;
        if (!CompanionWire::isValidMessage(message))
            continue;
        const BrowserMessage forwarded = readBrowserMessage(message);
        if (forwarded.hello) {
            // Kept even without a connection: it is replayed on every connect.
            std::lock_guard guard(m_lock);
            m_lastHello = forwarded.compact;
        }
        sendToApp(forwarded.compact);
    }
}

void Bridge::sendToApp(const QByteArray &message)
{
    const QByteArray line = message + '\n';
    std::lock_guard writing(m_socketWriteLock);
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        fd = m_socketFD;
    }
    // Without a connection the message is lost (a hello lives on in m_lastHello).
    if (fd < 0)
        return;
    if (CompanionSocket::writeAll(fd, line, socketWriteTimeoutSeconds))
        return;
    // While the write lock is held the descriptor can't be retired, so it is
    // still ours. Shutting it down wakes the socket thread, which closes it
    // and reconnects.
    {
        std::lock_guard guard(m_lock);
        m_socketFD = -1;
    }
    ::shutdown(fd, SHUT_RDWR);
}

void Bridge::retire(int fd)
{
    {
        std::lock_guard writing(m_socketWriteLock);
        std::lock_guard guard(m_lock);
        if (m_socketFD == fd)
            m_socketFD = -1;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void Bridge::runSocketLoop()
{
    QByteArray buffer(chunkBytes, Qt::Uninitialized);
    for (;;) {
        const std::optional<int> connected = CompanionSocket::connect(m_socketPath);
        if (!connected) {
            pause(unreachableRetrySeconds);
            continue;
        }
        const int fd = *connected;

        // The hello goes first on every connection: the descriptor is
        // published and the hello written under the write lock, so no
        // forwarded message can reach the new connection before it.
        bool replayed = true;
        {
            std::lock_guard writing(m_socketWriteLock);
            std::optional<QByteArray> hello;
            {
                std::lock_guard guard(m_lock);
                m_socketFD = fd;
                hello = m_lastHello;
            }
            if (hello && !CompanionSocket::writeAll(fd, *hello + '\n', socketWriteTimeoutSeconds)) {
                std::lock_guard guard(m_lock);
                m_socketFD = -1;
                replayed = false;
            }
        }
        if (!replayed) {
            // Straight back to connecting, without the pause.
            retire(fd);
            continue;
        }

        LineSplitter splitter(CompanionWire::maxMessageBytes);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Lines travel byte for byte towards the browser.
            for (const QByteArray &line : splitter.append(QByteArray(buffer.constData(), n))) {
                if (!CompanionWire::isValidMessage(line))
                    continue;
                const auto frame = NativeMessagingFraming::encode(line);
                const QByteArray *bytes = std::get_if<QByteArray>(&frame);
                if (!bytes)
                    continue;
                bool written = false;
                {
                    std::lock_guard out(m_stdoutLock);
                    written = CompanionSocket::writeAll(outputFD, *bytes, outputWriteTimeoutSeconds);
                }
                // The browser is gone: nothing is left to relay for.
                if (!written)
                    ::_exit(0);
            }
        }
        retire(fd);
        pause(droppedConnectionPauseSeconds);
    }
}

} // namespace korvane
