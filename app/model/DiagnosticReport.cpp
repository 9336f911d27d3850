/*
 * Builds the plain-text diagnostic summary from one Sample. Each line is a fixed label followed by
 * a value that Display, TimeText or the sample itself supplies as text, so nothing is measured
 * here apart from the system name and kernel version. The caller passes that version in as an
 * argument, which keeps the summary a function of its inputs, except for the name RamSwap gives to
 * compressed memory.
 */
#include "app/model/DiagnosticReport.h"
#include "platform/RamSwap.h"

#include "core/sampling/Display.h"
#include "core/sampling/TimeText.h"

#include <QLocale>
#include <QStringList>
#include <QSysInfo>

namespace korvane::DiagnosticReport {

QString systemVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

QString text(const Sample &s, const QString &version, const QLocale &locale)
{
    // Lines for what this machine lacks (nothing compressed in RAM, no swap) are left out.
    static const QString leftOut = QStringLiteral("\u0000left out");
    // An absent figure and a measured 0 are treated alike: either one drops the compression line.
    const bool compression = s.compressed.value_or(0) > 0;
    // Only a reported total of exactly 0 counts as no swap. When the total is absent, swap stays
    // true and both swap lines are written with whatever Display makes of their values.
    const bool swap = !(s.swapTotal && *s.swapTotal == 0);
    QStringList lines{
        QStringLiteral("Korvane \u2014 local diagnostic summary"),
        QStringLiteral("Captured: ") + TimeText::abbreviatedDateTime(s.date, locale),
        QStringLiteral("Linux: ") + version,
        QStringLiteral("Physical memory: ") + Display::bytes(s.physical),
        QStringLiteral("Memory pressure: ") + s.pressure.title(),
        QStringLiteral("Memory in use (without reclaimable cache): ") + Display::bytes(s.occupied),
        compression ? QStringLiteral("In %1 (compressed in RAM): ").arg(RamSwap::name(RamSwap::here()))
                          + Display::bytes(s.compressed)
                    : leftOut,
        QStringLiteral("Kernel and locked memory (SUnreclaim + KernelStack + PageTables + Unevictable): ")
            + Display::bytes(s.unevictable),
        swap ? QStringLiteral("Swap in use: ") + Display::bytes(s.swap) : QStringLiteral("Swap: none set up"),
        swap ? QStringLiteral("Swap out / in: ") + Display::rate(s.swapOutRate) + QStringLiteral(" / ")
                   + Display::rate(s.swapInRate)
             : leftOut,
        QStringLiteral("CPU (whole machine): ") + Display::percent(s.cpu),
        QStringLiteral("GPU (driver counter, when supported): ") + Display::percent(s.gpu),
        QStringLiteral("Thermal state: ") + s.thermal,
        QStringLiteral("Disk free now: ") + Display::diskBytes(s.freeDisk),
        QStringLiteral("Visible processes: ") + QString::number(s.processCount)
            + QStringLiteral(". Unavailable process queries: ") + QString::number(s.deniedCount)
            + QStringLiteral("."),
        QStringLiteral("Collector duration: ") + QString::asprintf("%.1f", s.collectorMS) + QStringLiteral(" ms"),
        QStringLiteral("Korvane private memory (anonymous, shared and swapped; ps shows resident memory instead): ")
            + Display::bytes(s.ownMemory) + QStringLiteral("; CPU: ")
            + Display::percent(s.ownCPU) + QStringLiteral(" of one core"),
        QString(),
        QStringLiteral("Process names, paths, command arguments, and project names are omitted from this export."),
        QStringLiteral("Readings are observations, not proof of a cause. Process footprints do not sum to machine RAM."),
    };
    // The marker starts with a NUL character, so no ordinary line equals it. The empty QString
    // above the closing notes is not the marker and survives as a blank separator line. With
    // swapTotal 0 and no compressed figure, two entries are removed here.
    lines.removeIf([](const QString &line) { return line == leftOut; });
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvane::DiagnosticReport
