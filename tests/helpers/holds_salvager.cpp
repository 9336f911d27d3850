// Takes over the hold book at BOOK as either program's next change would:
// holds_salvager BOOK. Says "ready" first, so a test can kill it at a moment
// of its choosing while it reads, keeps, writes and resumes a damaged book.
// Exit 0 when the change ran.
#include "core/fixes/HoldBook.h"

#include <QString>

#include <cstdio>

using namespace korvane;

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QString book = QString::fromLocal8Bit(argv[1]);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const auto update = HoldBook::update(book, [](HoldBook &) {});
    return update.ran ? 0 : 1;
}
