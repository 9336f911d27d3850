#pragma once

#include "app/model/SavedSession.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

// "session.json" in the product folder: the readings and timeline that
// survive a restart. Written atomically as 0600 into a 0700 folder; a file
// that can't be read or decoded is set aside as "session.json.corrupt-SECONDS"
// by the next save rather than overwritten.
class SessionFile {
public:
    static inline const QString fileName = QStringLiteral("session.json");

    // The file in the given product folder.
    explicit SessionFile(const QString &folder, const Clock &clock = SystemClock::shared());

    QString path() const { return m_path; }

    // Absent when the file is missing, can't be read or doesn't decode; the
    // file is left as it is.
    std::optional<SavedSession> read() const;
    // Blocks on file I/O: for a background thread. Copies of one SessionFile
    // share what their saves keep between them (they run one after another).
    AtomicFile::WriteResult save(const SavedSession &session) const;
    // Every failure, a missing file included, is ignored.
    void remove() const;

private:
    struct Kept;

    QString m_path;
    const Clock *m_clock;
    std::shared_ptr<Kept> m_kept;
};

} // namespace korvane
