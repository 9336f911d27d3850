// Holds and resumes one process tree over and over, the way the programs do,
// until it is killed: holds_cycler BOOK TARGETS [watchdog], TARGETS a file holding the
// JSON array of the tree's targets, root first. It writes "ready" once they
// are read and the first hold is about to start. The kill trial ends it at
// random moments and looks for a process it stopped that the book doesn't name.
#include "core/fixes/HoldBook.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <unistd.h>

using namespace korvane;

int main(int argc, char **argv)
{
    if (argc != 3 && !(argc == 4 && QByteArray(argv[3]) == "watchdog"))
        return 2;
    const QString book = QString::fromLocal8Bit(argv[1]);
    QFile targets(QString::fromLocal8Bit(argv[2]));
    if (!targets.open(QIODevice::ReadOnly))
        return 1;
    HoldCandidate candidate;
    for (const QJsonValue &json : QJsonDocument::fromJson(targets.readAll()).array()) {
        const Decoded<Target> target = Target::fromJson(json);
        if (!target)
            return 1;
        candidate.targets.append(*target);
    }
    if (candidate.targets.isEmpty())
        return 1;
    candidate.id = candidate.targets[0].processID;
    candidate.kind = HoldCandidate::Kind::tool;
    candidate.label = QStringLiteral("holds_tree");
    // Without "watchdog" none: that trial is about the stops in the book;
    // with it, the real watchdog shells, for the trial that looks for shells
    // no record names.
    const bool withWatchdog = argc == 4;
    const HoldBook::WatchdogFn none = [](const HeldItem &) { return std::optional<HoldBook::WatchdogStart>(); };
    static const char ready[] = "ready\n";
    if (write(STDOUT_FILENO, ready, sizeof ready - 1) != sizeof ready - 1)
        return 1;
    for (;;) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        HoldBook::holdRecorded(book, candidate, now, 1200, withWatchdog ? HoldBook::defaultWatchdog(now) : none);
        HoldBook::update(book, [&](HoldBook &held) { held.resume(candidate.id); });
    }
}
