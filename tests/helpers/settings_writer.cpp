// Writes COUNT integer keys PREFIX0..PREFIX<COUNT-1> (value = index) into the
// settings store DOMAIN in FOLDER, one write each, as a second program would.
// Usage: settings_writer FOLDER DOMAIN PREFIX COUNT
#include "platform/SettingsStore.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: settings_writer FOLDER DOMAIN PREFIX COUNT\n");
        return 2;
    }
    korvane::SettingsStore defaults(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    bool ok = false;
    const int count = QString::fromLocal8Bit(argv[4]).toInt(&ok);
    if (!ok || count < 0)
        return 2;
    for (int i = 0; i < count; ++i) {
        const auto result = defaults.setInteger(prefix + QString::number(i), i);
        if (!result) {
            std::fprintf(stderr, "%s\n", qPrintable(result.error));
            return 1;
        }
    }
    return 0;
}
