/*
 * Turns native process table entries into ProcessRecord values and gives those values their
 * identity text, hash and control check. fromNative decodes an entry's fixed-width and
 * NUL-terminated texts through one UTF-8 decoder, or takes them from an earlier record when the
 * entry is flagged as carried. It then stores the identity text together with the key it was
 * formatted for, which id() compares before handing the text out. Naming, developer, agent and
 * category questions are passed on to ProcessNaming, so the record keeps no answers that could go
 * stale.
 */
#include "core/sampling/ProcessRecord.h"

#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessNaming.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvane {

namespace {

// Mixes a tag of 1 in front of a present value, so a measured 0 and a missing measurement feed the
// hash differently.
template <typename T>
size_t hashOptional(const std::optional<T> &value, size_t seed)
{
    return value ? qHashMulti(seed, 1, *value) : ::qHash(0, seed);
}

} // namespace

QString ProcessRecord::id() const
{
    // The key test catches a record whose pid or start time was changed after the text was stored;
    // the empty test catches one not built by fromNative.
    if (!identityText.text.isEmpty() && identityText.key == key())
        return identityText.text;
    return formatID();
}

QString ProcessRecord::formatID() const
{
    // Formatted in place: one allocation, where joining numbers took five.
    char text[3 * 24];
    // The longest result is 53 characters: 11 for a negative 32-bit pid, 20 for each 64-bit number
    // and two colons. The 72 bytes therefore always suffice, and the to_chars error codes need no
    // check.
    char *const end = text + sizeof text;
    char *at = std::to_chars(text, end, pid).ptr;
    *at++ = ':';
    at = std::to_chars(at, end, startSec).ptr;
    *at++ = ':';
    at = std::to_chars(at, end, startUsec).ptr;
    // to_chars writes no terminating NUL, so the length has to come from the end pointer. Pid 42
    // started at 1700000000 s and 5 us gives "42:1700000000:5".
    return QString::fromLatin1(text, qsizetype(at - text));
}

bool ProcessRecord::canControl(uint32_t currentUID, int32_t ownPID) const
{
    // Kernel threads never reach the table with a path, so the path test
    // refuses them here; the native layer reads the flag live before acting.
    // Another user's process, pid 1 or this program is refused before the
    // path is converted for the native rule, which refuses them too.
    if (uid != currentUID || pid <= 1 || pid == ownPID)
        return false;
    return vq_may_control(pid, uid, path.toUtf8().constData(), 0, systemService ? 1 : 0, currentUID, ownPID) != 0;
}

QString ProcessRecord::displayName() const
{
    return ProcessNaming::displayName(*this);
}

QString ProcessRecord::displayName(const ProcessNaming::Context &context) const
{
    return ProcessNaming::displayName(*this, context);
}

bool ProcessRecord::isDeveloper() const
{
    return ProcessNaming::isDeveloper(*this);
}

bool ProcessRecord::isDeveloper(const ProcessNaming::Context &context) const
{
    return ProcessNaming::isDeveloper(*this, context);
}

bool ProcessRecord::isAgent() const
{
    return ProcessNaming::isAgent(*this);
}

bool ProcessRecord::isAgent(const ProcessNaming::Context &context) const
{
    return ProcessNaming::isAgent(*this, context);
}

QString ProcessRecord::category() const
{
    return ProcessNaming::category(*this);
}

QString ProcessRecord::category(const ProcessNaming::Context &context) const
{
    return ProcessNaming::category(*this, context);
}

ProcessRecord ProcessRecord::fromNative(const VQProcess &entry, const ProcessRecord *before)
{
    const bool usage = entry.rusage_valid != 0;
    // The carried flags count only when there is a record to borrow from; without one, the entry's
    // own texts are decoded. Nothing here compares pids, so the caller must pass a record of the
    // same process.
    const bool sameIdentity = before && (entry.carried & VQ_CARRIED_IDENTITY);
    const bool sameCwd = before && (entry.carried & VQ_CARRIED_CWD);
    ProcessRecord record{
        .pid = entry.pid,
        .ppid = entry.ppid,
        .uid = entry.uid,
        .startSec = entry.start_sec,
        .startUsec = entry.start_usec,
        .startTicks = entry.start_ticks,
        .name = sameIdentity ? before->name : string(entry.name),
        .path = sameIdentity ? before->path : text(entry.path),
        .cwd = sameCwd ? before->cwd : text(entry.cwd),
        .footprint = usage ? std::optional<uint64_t>(entry.phys_footprint) : std::nullopt,
        .resident = usage ? std::optional<uint64_t>(entry.resident) : std::nullopt,
        .cpu = std::nullopt,
        .readRate = std::nullopt,
        .writeRate = std::nullopt,
        .growth = std::nullopt,
        .nice = entry.nice,
        .signature = sameIdentity ? before->signature : string(entry.args),
        .foregroundJob = entry.tty_foreground != 0,
        .scriptOrigin = sameIdentity ? before->scriptOrigin : string(entry.origin),
        .owner = QString(),
        .systemService = entry.system_service != 0,
    };
    // The same process keeps the text the record it was carried from holds.
    const bool sameProcess = before && !before->identityText.text.isEmpty() && before->identityText.key == record.key();
    // Set after the other fields because both the text and the key are computed from them.
    // Borrowed text must match on the full key, so a reused pid with another start time gets fresh
    // text.
    record.identityText = {sameProcess ? before->identityText.text : record.formatID(), record.key()};
    return record;
}

QString ProcessRecord::text(const char *value)
{
    return value ? string(value, std::strlen(value)) : QString();
}

QString ProcessRecord::string(const char *field, std::size_t width)
{
    if (!field)
        return {};
    const auto *bytes = reinterpret_cast<const unsigned char *>(field);
    // The search stops at the field's width, so a field filled to its last byte is read whole and
    // never past its end.
    const void *nul = std::memchr(field, 0, width);
    const std::size_t n = nul ? std::size_t(static_cast<const char *>(nul) - field) : width;
    // Nearly every name and path is plain ASCII: no decoding needed.
    if (std::all_of(bytes, bytes + n, [](unsigned char b) { return b < 0x80; }))
        return QString::fromLatin1(field, qsizetype(n));

    // Each maximal ill-formed subsequence becomes one U+FFFD (the Unicode
    // standard's recommended practice), so a cut multi-byte character reads
    // as one replacement character, not one per byte.
    constexpr char32_t kReplacement = 0xFFFD;
    std::u32string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out += char32_t(lead);
            ++i;
            continue;
        }
        int need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t code = 0;
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of
        // ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            code = lead & 0x0F;
            // The first continuation byte has a narrower range after four leads: 0xE0 and 0xF0
            // would otherwise allow overlong forms, 0xED surrogates, and 0xF4 code points above
            // U+10FFFF.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // A stray continuation byte or an impossible lead is replaced alone, and decoding
            // resumes at the next byte.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char low_k = k == 0 ? low : 0x80;
            const unsigned char high_k = k == 0 ? high : 0xBF;
            // On failure j stays on the offending byte, which is then read as a new lead. E2 82 41
            // becomes one U+FFFD followed by "A".
            if (j >= n || bytes[j] < low_k || bytes[j] > high_k) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29
            // = 0xE9, "é".
            code = (code << 6) | (bytes[j] & 0x3F);
        }
        out += complete ? code : kReplacement;
        i = j;
    }
    return QString::fromUcs4(out.data(), qsizetype(out.size()));
}

// Leaves out identityText, whose comparison is always true: hashing it would let equal records
// hash differently. startTicks and systemService count in equality but not here, which can only
// cause collisions.
size_t qHash(const ProcessRecord &r, size_t seed) noexcept
{
    seed = qHashMulti(seed, r.pid, r.ppid, r.uid, r.startSec, r.startUsec, r.name, r.path, r.cwd);
    seed = hashOptional(r.footprint, seed);
    seed = hashOptional(r.resident, seed);
    seed = hashOptional(r.cpu, seed);
    seed = hashOptional(r.readRate, seed);
    seed = hashOptional(r.writeRate, seed);
    seed = hashOptional(r.growth, seed);
    seed = hashOptional(r.nice, seed);
    return qHashMulti(seed, r.signature, r.foregroundJob, r.scriptOrigin, r.owner);
}

} // namespace korvane
