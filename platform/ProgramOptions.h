#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// The command line every program of ours answers the same way, before it
// needs a display: --help and --version print and exit, an option it does
// not know is refused with one line, and the arguments it does take (links,
// what a browser passes, the toolkit's own options) pass through.
namespace ProgramOptions {

struct Spec {
    QString program;         // "Korvane"
    QString version;         // "1.4.0"
    QString usage;           // the help text, ending in a newline
    QStringList flags;       // options that stand alone: "--links-from-stdin"
    QStringList valued;      // options that take the next argument: "-platform"
    QStringList prefixes;    // options that carry their value: "--parent-window="
};

struct Outcome {
    enum class Kind { run, exit };
    Kind kind = Kind::run;
    int status = 0;   // the exit status when `kind` is exit
    QString output;   // for standard output
    QString error;    // for standard error, one line
};

// The widget toolkit's own options, in both their one- and two-dash forms;
// a session manager restarts a program with "-session ID".
QStringList toolkitFlags();
QStringList toolkitValued();
QStringList toolkitPrefixes();

// `arguments` without the program's own path. "--" ends the options.
Outcome check(const Spec &spec, const QStringList &arguments);

// Turns argv into text and checks it; prints and returns the exit status when
// the program is to end, else returns -1.
int handle(const Spec &spec, int argc, char **argv);

} // namespace ProgramOptions
} // namespace korvane
