// Adds items to a hold book from a second process, so a test can run several
// at once: holds_writer BOOK PREFIX COUNT. Each update dwells inside its body,
// which makes an unlocked read-modify-write lose items. Exit 0 when every
// update ran and saved.
#include "core/fixes/HoldBook.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <thread>

using namespace korvane;

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const QString book = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    for (int i = 0; i < count; ++i) {
        HoldCandidate candidate;
        candidate.id = prefix + QLatin1Char('-') + QString::number(i);
        candidate.label = candidate.id;
        candidate.targets.append(Target(candidate.id, 4242, 1, 0, 1000, QStringLiteral("/usr/bin/x"),
                                        QStringLiteral("x"), 0, QStringLiteral("/usr/bin/x\t")));
        const auto update = HoldBook::update(book, [&](HoldBook &held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            return held.hold(candidate, QDateTime::currentDateTimeUtc(), 1200,
                             [](const Target &, bool) { return 0; });
        });
        if (!update.ran || !update.result || !update.error.isEmpty())
            return 1;
    }
    return 0;
}
