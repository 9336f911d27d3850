#include "core/sampling/Display.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvane::Display {

namespace {

constexpr uint64_t largestSigned = uint64_t(std::numeric_limits<int64_t>::max());

// Zero bytes, written the same in both styles and in every program.
const QString zeroBytes = QStringLiteral("0 bytes");

// English digit grouping: 1234567 -> "1,234,567".
QString grouped(uint64_t number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

// Binary sizes are written as Linux desktops and `free -h` write them, disk
// sizes as file managers and `df -H` write them.
using Units = std::array<const char *, 6>;
constexpr Units binaryUnits = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
constexpr Units decimalUnits = {"bytes", "kB", "MB", "GB", "TB", "PB"};

QString formatBytes(uint64_t amount, uint64_t base, const Units &units)
{
    // Fraction digits per unit: none for bytes and kilo, one for mega, two beyond.
    static const std::array<int, 6> fractionDigits = {0, 0, 1, 2, 2, 2};

    amount = std::min(amount, largestSigned);
    if (amount == 0)
        return zeroBytes;
    if (amount == 1)
        return QStringLiteral("1 byte");
    if (amount < base)
        return grouped(amount) + QStringLiteral(" bytes");

    // The largest unit whose value is at least 1.
    size_t unit = 1;
    unsigned __int128 divisor = base;
    while (unit + 1 < units.size() && amount / divisor >= base) {
        divisor *= base;
        ++unit;
    }

    // Round in integer arithmetic (halves away from zero) so that exact values
    // stay exact in either base; a value that rounds up to a whole `base` of
    // its unit is shown in the next unit instead ("1 MiB", never "1,024 KiB").
    for (;;) {
        const int digits = fractionDigits[unit];
        unsigned __int128 scale = 1;
        for (int i = 0; i < digits; ++i)
            scale *= 10;
        const unsigned __int128 scaled = (amount * scale + divisor / 2) / divisor;
        const uint64_t whole = uint64_t(scaled / scale);
        uint64_t fraction = uint64_t(scaled % scale);
        if (whole >= base && unit + 1 < units.size()) {
            divisor *= base;
            ++unit;
            continue;
        }
        QString text = grouped(whole);
        if (fraction != 0) {
            QString fractionText = QString::number(fraction).rightJustified(digits, QLatin1Char('0'));
            while (fractionText.endsWith(QLatin1Char('0')))
                fractionText.chop(1);
            text += QLatin1Char('.') + fractionText;
        }
        return text + QLatin1Char(' ') + QLatin1String(units[unit]);
    }
}

} // namespace

QString bytes(std::optional<uint64_t> amount)
{
    return amount ? formatBytes(*amount, 1024, binaryUnits) : absent;
}

QString diskBytes(std::optional<uint64_t> amount)
{
    return amount ? formatBytes(*amount, 1000, decimalUnits) : absent;
}

double diskGigabytes(uint64_t amount)
{
    return double(amount) / 1'000'000'000.0;
}

// Rounded as the C library's "%.Nf" rounds: exact halves go to the even
// neighbour (0.5 -> "0", 2.5 -> "2"), where Qt's own formatter would round
// them up. to_chars ignores the user's locale, so the point stays a point.
QString fixed(double value, int digits)
{
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, digits);
    *result.ptr = '%';
    return QString::fromLatin1(text, qsizetype(result.ptr - text) + 1);
}

QString percent(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return absent;
    return fixed(*value, 0);
}

QString precisePercent(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return absent;
    return fixed(*value, 1);
}

QString rate(std::optional<double> bytesPerSecond)
{
    if (!bytesPerSecond || std::isnan(*bytesPerSecond))
        return absent;
    const double value = *bytesPerSecond;
    uint64_t whole = 0;
    if (value >= 9223372036854775808.0)
        whole = largestSigned; // also +infinity
    else if (value > 0)
        whole = uint64_t(value);
    return bytes(whole) + QStringLiteral("/s");
}

QString count(qint64 n, const QString &one, const QString &many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

QString minutes(double seconds)
{
    if (!std::isfinite(seconds))
        return absent;
    // Whole minutes toward zero, at least 1, at most the signed 64-bit range.
    const double wholeMinutes = std::trunc(seconds / 60.0);
    int64_t count = 1;
    if (wholeMinutes >= 9223372036854775807.0)
        count = std::numeric_limits<int64_t>::max();
    else if (wholeMinutes > 1)
        count = int64_t(wholeMinutes);

    if (count < 60)
        return QString::number(count) + (count == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    QString text = QString::number(count / 60) + QStringLiteral(" h");
    if (const int64_t rest = count % 60; rest != 0)
        text += QLatin1Char(' ') + QString::number(rest) + QStringLiteral(" min");
    return text;
}

} // namespace korvane::Display
