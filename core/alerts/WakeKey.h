#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane {

// The secret the main application and the watcher share: 32 random bytes in
// "watch.key" in the product folder. It keys signed notices and wake links.
struct WakeKey {
    static constexpr int byteCount = 32;

    QByteArray data;

    bool operator==(const WakeKey &other) const { return data == other.data; }

    // "<product folder>/watch.key".
    static QString defaultURL();

    // The key only from a regular, owner-only file of this user holding exactly
    // 32 bytes; a symbolic link is never followed.
    static std::optional<WakeKey> load(const QString &path);

    // The existing key, or a new one published in one step (a hard link never
    // replaces a file, so two programs racing end with the same key).
    static std::optional<WakeKey> loadOrCreate(const QString &path);

    // HMAC-SHA256 of `message` with the key bytes.
    QByteArray sign(const QByteArray &message) const;
    // Constant-time comparison of `code` with the code of `message`.
    bool matches(const QByteArray &message, const QByteArray &code) const;

    // Two lower-case hex digits per byte.
    static QString hex(const QByteArray &bytes);
    // An even number of hex digits in either case, nothing else; "" is no bytes.
    static std::optional<QByteArray> fromHex(const QString &text);
    // An optional sign followed by decimal digits only, within signed 64 bits.
    static std::optional<qint64> parseStamp(const QString &text);
};

} // namespace korvane
