#pragma once

#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <optional>

namespace korvane {

// The product's own folder for state files, owner-only (0700) with owner-only
// files (0600). Each file is written atomically by one writer at a time, under
// an exclusive lock on "<name>.lock"; a file that exists but can't be read is
// set aside as "<name>.corrupt-<SECONDS>", never deleted or overwritten. A
// symbolic link at a file's own path is refused, never followed.
class ProductFolder {
public:
    using WriteResult = AtomicFile::WriteResult;

    struct ReadResult {
        enum class Status {
            absent,     // no such file
            read,       // `document` holds it
            movedAside, // it was unreadable or not JSON; it now lies at `movedTo`
            failed,     // it couldn't be looked at (a link, not a plain file, ...): `error`
        };
        Status status = Status::absent;
        QJsonDocument document;
        QString movedTo;
        QString error; // user-facing
    };

    // "~/.local/share/Korvane" (the XDG data home).
    explicit ProductFolder(const Clock &clock = SystemClock::shared());
    explicit ProductFolder(const QString &path, const Clock &clock = SystemClock::shared());

    static QString defaultPath();
    QString path() const { return m_path; }

    // Creates the folder as 0700, or tightens an existing one to 0700.
    WriteResult create() const;

    // The path of a file directly in the folder; nothing for an empty name or
    // one with "/" or "..".
    std::optional<QString> filePath(const QString &name) const;

    WriteResult writeJson(const QString &name, const QJsonDocument &document) const;
    WriteResult writeData(const QString &name, const QByteArray &data) const;
    ReadResult readJson(const QString &name) const;

private:
    WriteResult write(const QString &name, const QByteArray &bytes,
                      const AtomicFile::Validator &isValid) const;

    QString m_path;
    const Clock *m_clock;
};

} // namespace korvane
