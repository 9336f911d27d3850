#include "platform/KeptCopy.h"

#include <QFileInfo>
#include <QMap>
#include <QMutex>

namespace korvane {

QString KeptCopy::text() const
{
    const QString kept = QFileInfo(keptAs).fileName();
    if (partial)
        return QStringLiteral("Part of %1 was damaged; Korvane kept it as %2 and went on with the rest.")
            .arg(file, kept);
    return QStringLiteral("%1 was damaged; Korvane kept it as %2 and started a new one.").arg(file, kept);
}

namespace {

struct Listeners {
    QMutex mutex;
    int next = 0;
    QMap<int, KeptCopy::Listener> all;
};

Listeners &listeners()
{
    static Listeners shared;
    return shared;
}

} // namespace

int KeptCopy::listen(Listener listener)
{
    Listeners &l = listeners();
    QMutexLocker locker(&l.mutex);
    const int handle = ++l.next;
    l.all.insert(handle, std::move(listener));
    return handle;
}

void KeptCopy::endListening(int handle)
{
    Listeners &l = listeners();
    QMutexLocker locker(&l.mutex);
    l.all.remove(handle);
}

void KeptCopy::report(const KeptCopy &kept)
{
    Listeners &l = listeners();
    QList<Listener> current;
    {
        QMutexLocker locker(&l.mutex);
        current = l.all.values();
    }
    for (const Listener &listener : current)
        listener(kept);
}

} // namespace korvane
