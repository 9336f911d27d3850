#pragma once

#include <QString>

#include <memory>

namespace korvane {

// Tells whether a file may have changed since it was last asked, without
// looking at the file: its folder is watched by the kernel (inotify, one
// descriptor for the whole program and one watch per folder), so a change by
// any program, written in place or renamed over it, created, removed or
// re-permissioned, is known at the next question. Watching the folder rather
// than the file keeps working when the file is replaced by a rename.
// Where the folder can't be watched (it doesn't exist yet, was moved or
// removed, or the user's watches ran out), every question answers "may have
// changed" and the caller looks for itself; the watch is tried again at each
// question. Safe to use from any thread.
class FileChangeWatch {
public:
    enum class Watched {
        file,           // the file at the path
        folderContents, // any entry of the folder at the path
    };

    explicit FileChangeWatch(const QString &path, Watched what = Watched::file);
    ~FileChangeWatch();
    FileChangeWatch(const FileChangeWatch &) = delete;
    FileChangeWatch &operator=(const FileChangeWatch &) = delete;

    // True at the first question, after any change to the file (or to its
    // folder as a whole) since the previous question, and while the folder
    // isn't watched. Changes to other files in the folder don't count; for
    // folderContents, a change to any entry does.
    bool mayHaveChanged();
    // The folder is watched now (a question may take it up again).
    bool watching() const;

    struct Entry;

private:
    std::unique_ptr<Entry> m_entry;
};

} // namespace korvane
