// Sets, clears or reads the shared snooze in the store of FOLDER, as the
// other program would. Usage:
//   contract_snooze FOLDER set SECONDS_SINCE_EPOCH
//   contract_snooze FOLDER clear
//   contract_snooze FOLDER read NOW_SECONDS_SINCE_EPOCH   (prints the end or "none")
#include "core/alerts/WatchContract.h"
#include "platform/SettingsStore.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    using namespace korvane;
    if (argc < 3)
        return 2;
    SettingsStore store(WatchContract::suite, QString::fromLocal8Bit(argv[1]));
    const auto epoch = [&](int index) -> std::optional<QDateTime> {
        if (argc <= index)
            return std::nullopt;
        bool ok = false;
        const qint64 seconds = QString::fromLocal8Bit(argv[index]).toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    };
    if (std::strcmp(argv[2], "set") == 0 || std::strcmp(argv[2], "clear") == 0) {
        const bool setting = std::strcmp(argv[2], "set") == 0;
        const auto until = epoch(3);
        if (setting && !until)
            return 2;
        const auto result = SharedSnooze::set(setting ? until : std::nullopt, store, false);
        if (!result.write) {
            std::fprintf(stderr, "%s\n", qPrintable(result.write.error));
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[2], "read") == 0) {
        const auto now = epoch(3);
        if (!now)
            return 2;
        const auto until = SharedSnooze::until(store, *now);
        std::printf("%s\n", until ? qPrintable(QString::number(until->toSecsSinceEpoch()))
                                  : "none");
        return 0;
    }
    return 2;
}
