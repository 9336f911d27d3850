#include "platform/FileChangeWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

namespace korvane {

struct FileChangeWatch::Entry {
    QByteArray folder;
    // Empty: any entry of the folder.
    QByteArray name;
    int watch = -1;
    bool dirty = true;
};

namespace {

// Everything that can give the file other content, another inode or other
// permissions, and the folder itself going away or moving.
constexpr uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// After these the watch no longer stands for the folder at the path.
constexpr uint32_t watchLost = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

using Entry = FileChangeWatch::Entry;

// The program's one inotify descriptor, its watches (several entries may share
// one folder's watch) and the events read from it so far.
class Registry {
public:
    static Registry &shared()
    {
        // Never destroyed: entries of objects with static lifetime may still
        // leave after it would have been.
        static Registry *registry = new Registry;
        return *registry;
    }

    void attach(Entry *entry)
    {
        QMutexLocker locker(&m_mutex);
        watch(entry);
    }

    void detach(Entry *entry)
    {
        QMutexLocker locker(&m_mutex);
        unwatch(entry);
    }

    bool mayHaveChanged(Entry *entry)
    {
        QMutexLocker locker(&m_mutex);
        drain();
        if (entry->watch < 0)
            watch(entry);
        if (entry->watch < 0)
            return true;
        const bool dirty = entry->dirty;
        entry->dirty = false;
        return dirty;
    }

    bool watching(const Entry *entry)
    {
        QMutexLocker locker(&m_mutex);
        drain();
        return entry->watch >= 0;
    }

private:
    Registry() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    void watch(Entry *entry)
    {
        if (m_fd < 0)
            return;
        const int wd = ::inotify_add_watch(m_fd, entry->folder.constData(), folderEvents);
        if (wd < 0)
            return;
        entry->watch = wd;
        // Nothing was watched before: what is there now is news.
        entry->dirty = true;
        m_entries[wd].append(entry);
    }

    void unwatch(Entry *entry)
    {
        if (entry->watch < 0)
            return;
        const auto it = m_entries.find(entry->watch);
        if (it != m_entries.end()) {
            it->removeAll(entry);
            if (it->isEmpty()) {
                ::inotify_rm_watch(m_fd, entry->watch);
                m_entries.erase(it);
            }
        }
        entry->watch = -1;
    }

    // The folder behind `wd` is gone or elsewhere: its entries look for
    // themselves until they can watch the folder at their path again.
    void lose(int wd)
    {
        const auto it = m_entries.find(wd);
        if (it == m_entries.end())
            return;
        for (Entry *entry : std::as_const(*it)) {
            entry->watch = -1;
            entry->dirty = true;
        }
        m_entries.erase(it);
        ::inotify_rm_watch(m_fd, wd);
    }

    void drain()
    {
        if (m_fd < 0)
            return;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                take(*event);
            }
        }
    }

    void take(const inotify_event &event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were dropped: any file may have changed.
            for (const QList<Entry *> &entries : std::as_const(m_entries))
                for (Entry *entry : entries)
                    entry->dirty = true;
            return;
        }
        if (event.mask & watchLost) {
            lose(event.wd);
            return;
        }
        const auto it = m_entries.constFind(event.wd);
        if (it == m_entries.cend() || event.len == 0)
            return;
        for (Entry *entry : *it)
            if (entry->name.isEmpty() || std::strcmp(entry->name.constData(), event.name) == 0)
                entry->dirty = true;
    }

    QMutex m_mutex;
    const int m_fd;
    QHash<int, QList<Entry *>> m_entries;
};

} // namespace

FileChangeWatch::FileChangeWatch(const QString &path, Watched what)
    : m_entry(std::make_unique<Entry>())
{
    if (what == Watched::folderContents) {
        m_entry->folder = QFile::encodeName(path);
    } else {
        const QFileInfo info(path);
        m_entry->folder = QFile::encodeName(info.path());
        m_entry->name = QFile::encodeName(info.fileName());
    }
    Registry::shared().attach(m_entry.get());
}

FileChangeWatch::~FileChangeWatch()
{
    Registry::shared().detach(m_entry.get());
}

bool FileChangeWatch::mayHaveChanged()
{
    return Registry::shared().mayHaveChanged(m_entry.get());
}

bool FileChangeWatch::watching() const
{
    return Registry::shared().watching(m_entry.get());
}

} // namespace korvane
