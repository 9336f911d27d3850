#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace korvane {

// The system's own records of how a boot ended badly: forced resets (the
// power button held down) and kernel panics, each with its date. They are the
// report evidence the stability log asks for when it judges a restart.
struct CrashReports {
    // A report as a folder listing gives it.
    struct Entry {
        QString name;
        QDateTime modified; // invalid when it could not be read
    };

    // A report this long before a date still belongs to it ...
    static constexpr double nearBefore = 600;
    // ... unless another of its kind follows within this long after it.
    static constexpr double nearAfter = 1800;

    QList<QDateTime> forcedResets;
    QList<QDateTime> panics;

    // Sorts a report listing: "forceReset..." is a forced reset, "....panic"
    // (not hidden) a kernel panic; an unreadable date counts as long ago.
    static CrashReports fromListing(const QList<Entry> &entries);

    // Linux keeps no record of a forced reset. A kernel panic that the
    // persistent store caught is archived by systemd-pstore, one entry per
    // crash, in `archive`; every entry there is a panic report.
    static CrashReports read(const QString &archive = QStringLiteral("/var/lib/systemd/pstore"));

    bool forcedResetNear(const QDateTime &date) const { return near(forcedResets, date); }
    bool panicNear(const QDateTime &date) const { return near(panics, date); }
    bool forcedResetSince(const QDateTime &date) const { return since(forcedResets, date); }
    bool panicSince(const QDateTime &date) const { return since(panics, date); }

private:
    static bool near(const QList<QDateTime> &dates, const QDateTime &date);
    static bool since(const QList<QDateTime> &dates, const QDateTime &date);
};

} // namespace korvane
