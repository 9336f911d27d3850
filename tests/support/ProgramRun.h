#pragma once

#include <QString>
#include <QStringList>

namespace korvane::test {

// One of our programs started with these arguments, without a display and
// with no standard input, until it ends (status -1 if it had to be killed
// after 30 s or did not end normally).
struct ProgramRun {
    int status = -1;
    QString output;
    QString error;
};
ProgramRun runWithoutDisplay(const QString &program, const QStringList &arguments);

// Checks that a program answers --help and --version without a display and
// refuses an unknown option in one line; `name` is how it names itself.
void expectStandardOptions(const QString &program, const QString &name);

} // namespace korvane::test
