#pragma once

#include "shim/vq.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvane {

namespace ProcessNaming {
struct Context;
}

// One process at one sampling pass. Two records of the same process from
// different passes are different values; compare `id()` to ask whether they
// are the same process.
struct ProcessRecord {
    int32_t pid = 0;
    int32_t ppid = 0;
    uint32_t uid = 0;
    uint64_t startSec = 0;
    uint64_t startUsec = 0;
    // Clock ticks since boot at the start: unlike startSec it never moves
    // when the wall clock is stepped, so it is what re-identifies the
    // process before a signal. 0 when unknown.
    uint64_t startTicks = 0;
    QString name{};
    QString path{};
    QString cwd{};
    std::optional<uint64_t> footprint{};
    std::optional<uint64_t> resident{};
    std::optional<double> cpu{};       // percent of one core, may exceed 100
    std::optional<double> readRate{};  // bytes per second
    std::optional<double> writeRate{}; // bytes per second
    std::optional<int64_t> growth{};   // bytes over the last (up to) 300 seconds
    std::optional<int32_t> nice{};
    QString signature{}; // redacted argument summary, never the raw command line
    bool foregroundJob = false;
    QString scriptOrigin{};
    QString owner{};
    // Runs in a service of the system's service manager (never acted on).
    bool systemService = false;

    // "pid:startSec:startUsec" in plain decimal: the identity of a process
    // across passes, safe against reused pids.
    QString id() const;
    // The same text, always formatted afresh.
    QString formatID() const;

    // The same identity as a value, for maps a pass keeps from pass to pass.
    struct Key {
        int32_t pid = 0;
        uint64_t startSec = 0;
        uint64_t startUsec = 0;
        friend bool operator==(const Key &, const Key &) = default;
    };
    Key key() const { return Key{pid, startSec, startUsec}; }

    // The identity text formatted once, when the record is made from a
    // table entry, and the identity it was formatted for: id() hands it out
    // while the record still has that identity, and formats afresh for a
    // record built or changed by hand. It never makes two records differ.
    struct IdentityText {
        QString text;
        Key key;
        friend bool operator==(const IdentityText &, const IdentityText &) { return true; }
    };
    IdentityText identityText{};

    // Whether this program may signal, pause or deprioritise the process: the
    // native layer's one rule (vq_may_control), applied to this record.
    bool canControl(uint32_t currentUID, int32_t ownPID) const;

    QString displayName() const;
    QString displayName(const ProcessNaming::Context &context) const;
    bool isDeveloper() const;
    bool isDeveloper(const ProcessNaming::Context &context) const;
    bool isAgent() const;
    bool isAgent(const ProcessNaming::Context &context) const;
    QString category() const;
    QString category(const ProcessNaming::Context &context) const;

    // The fields that come straight from a native table entry; rates, growth
    // and owner are left for the sampling pass to fill. `before`, a record of
    // the same process from the reading the entry was carried over from,
    // lends the texts the entry carried (VQProcess::carried) instead of
    // decoding them again, and shares their storage.
    static ProcessRecord fromNative(const VQProcess &entry, const ProcessRecord *before = nullptr);

    // A fixed-width native text field: the bytes up to the first NUL (all of
    // them when there is none), decoded as UTF-8 with every invalid sequence
    // replaced by U+FFFD.
    static QString string(const char *field, std::size_t width);
    template <std::size_t N>
    static QString string(const char (&field)[N])
    {
        return string(field, N);
    }
    // The same for a NUL-terminated text (the table's paths and folders).
    static QString text(const char *value);

    friend bool operator==(const ProcessRecord &, const ProcessRecord &) = default;
};

size_t qHash(const ProcessRecord &record, size_t seed = 0) noexcept;
inline size_t qHash(const ProcessRecord::Key &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.pid, key.startSec, key.startUsec);
}

} // namespace korvane
