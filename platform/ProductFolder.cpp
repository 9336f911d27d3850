/*
 * Reads and writes files by name in a single folder. Each name first passes `filePath`, which
 * refuses one that isn't plain. Both kinds of write end in `write`, which gives
 * `AtomicFile::update` a check suited to the kind of file, and `readJson` uses the same JSON check
 * as `writeJson`. None of these calls `create`, which prepares the folder.
 */
#include "platform/ProductFolder.h"

#include <QStandardPaths>

namespace korvane {

namespace {

// Keeps only the verdict of the parse. Empty bytes aren't JSON, so an empty file fails as well.
bool isJson(const QByteArray &bytes)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError;
}

QString badName(const QString &name)
{
    return QStringLiteral("\"%1\" isn't a usable file name.").arg(name);
}

} // namespace

ProductFolder::ProductFolder(const Clock &clock)
    : ProductFolder(defaultPath(), clock)
{
}

// Only the clock's address is kept, so the clock must outlive this object.
ProductFolder::ProductFolder(const QString &path, const Clock &clock)
    : m_path(path), m_clock(&clock)
{
}

QString ProductFolder::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Korvane");
}

ProductFolder::WriteResult ProductFolder::create() const
{
    const QString error = AtomicFile::ensurePrivateFolder(m_path);
    // An empty text from `ensurePrivateFolder` means success.
    if (!error.isEmpty())
        return WriteResult::failure(QStringLiteral("Couldn't prepare the Korvane folder: %1.").arg(error));
    return WriteResult::success();
}

std::optional<QString> ProductFolder::filePath(const QString &name) const
{
    if (!AtomicFile::isPlainName(name))
        return std::nullopt;
    return m_path + QLatin1Char('/') + name;
}

ProductFolder::WriteResult ProductFolder::write(const QString &name, const QByteArray &bytes,
                                                const AtomicFile::Validator &isValid) const
{
    const auto path = filePath(name);
    if (!path)
        return WriteResult::failure(badName(name));
    // Nothing is merged: the callback ignores the old content and gives `bytes` as the whole of
    // the new.
    return AtomicFile::update(
        *path, isValid, [&](const std::optional<QByteArray> &) { return std::optional(bytes); },
        m_clock->now().toSecsSinceEpoch());
}

ProductFolder::WriteResult ProductFolder::writeJson(const QString &name,
                                                    const QJsonDocument &document) const
{
    // An empty document would leave a file that no reader accepts.
    if (document.isNull())
        return WriteResult::failure(QStringLiteral("Couldn't save \"%1\": there is nothing to save.").arg(name));
    // A file that isn't JSON is not ours to overwrite: it is set aside first.
    return write(name, document.toJson(QJsonDocument::Indented), isJson);
}

ProductFolder::WriteResult ProductFolder::writeData(const QString &name, const QByteArray &data) const
{
    // Any bytes are valid data; only a file we can't read is set aside.
    return write(name, data, [](const QByteArray &) { return true; });
}

ProductFolder::ReadResult ProductFolder::readJson(const QString &name) const
{
    ReadResult result;
    const auto path = filePath(name);
    if (!path) {
        // A bad name is a failure rather than an absent file, so the caller can't take it for one
        // that was never written.
        result.status = ReadResult::Status::failed;
        result.error = badName(name);
        return result;
    }
    const AtomicFile::Recovery file =
        AtomicFile::readOrMoveAside(*path, isJson, m_clock->now().toSecsSinceEpoch());
    // Each status fills in only its own field: `document` when read, `movedTo` when moved aside,
    // `error` when failed, and none when absent.
    switch (file.status) {
    case AtomicFile::RecoveryStatus::absent:
        result.status = ReadResult::Status::absent;
        break;
    case AtomicFile::RecoveryStatus::read:
        result.status = ReadResult::Status::read;
        // Parsed a second time, because `isJson` threw its document away.
        result.document = QJsonDocument::fromJson(file.bytes);
        break;
    case AtomicFile::RecoveryStatus::movedAside:
        result.status = ReadResult::Status::movedAside;
        result.movedTo = file.movedTo;
        break;
    case AtomicFile::RecoveryStatus::failed:
        result.status = ReadResult::Status::failed;
        result.error = file.error;
        break;
    }
    return result;
}

} // namespace korvane
