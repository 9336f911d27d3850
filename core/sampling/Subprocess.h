#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane {

// Runs one system tool as a child process and returns the end of its standard
// output. No shell and no search path: the tool's path and arguments are passed
// exactly as given. The call blocks its thread; run it off the main thread.
namespace Subprocess {

struct Result {
    // The last `tail` bytes of standard output, decoded as UTF-8 (invalid
    // sequences, such as a character cut at the start, become U+FFFD).
    QString output;
    // The raw wait status word as waitpid() reports it: decode it with
    // WIFEXITED/WEXITSTATUS or WIFSIGNALED/WTERMSIG. Absent only when the child
    // could not be started (or its status was taken by someone else).
    std::optional<int> status;
    // The time-out fired while the child was still running.
    bool timedOut = false;
    // Standard output was longer than `tail`: bytes were dropped.
    bool truncated = false;
    // Standard error, kept like the output, when Options::captureErrors asks
    // for it; empty otherwise.
    QString errors;

    bool succeeded() const { return status && *status == 0 && !timedOut; }

    friend bool operator==(const Result &, const Result &) = default;
};

// After the time-out's SIGTERM, the seconds until SIGKILL.
inline constexpr double killDelay = 2.0;
// Once the child has ended, the seconds we still read output that a descendant
// may be writing into the inherited pipe; it never extends past the time-out.
inline constexpr double exitGrace = 0.5;

// What a caller may change about the child and its output.
struct Options {
    // The child's whole environment as "NAME=value" entries; absent passes
    // ours on unchanged.
    std::optional<QStringList> environment;
    // Keep the first `tail` bytes of each stream instead of the last; the
    // rest is still read (so the tool never blocks on a full pipe) and dropped.
    bool keepHead = false;
    // Read standard error into Result::errors instead of sending it to /dev/null.
    bool captureErrors = false;
};

// Starts the tool with standard input and error on /dev/null, in a process group
// of its own. Output is trimmed while reading, so memory stays near 2 x `tail`.
// After `timeout` seconds the child's whole group gets SIGTERM, and SIGKILL
// `killDelay` seconds later if the child still runs. Returns once the child has
// ended and its output ended (or the grace after its end passed).
Result run(const QString &path, const QStringList &arguments, qint64 tail, double timeout);
Result run(const QString &path, const QStringList &arguments, qint64 tail, double timeout,
           const Options &options);

// The output of run(); status and time-out are ignored.
QString output(const QString &path, const QStringList &arguments, qint64 tail, double timeout);

} // namespace Subprocess
} // namespace korvane
