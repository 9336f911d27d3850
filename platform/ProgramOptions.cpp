/*
 * Decides from the command line alone whether a program goes on or ends at once with a text and an
 * exit status. The caller fills a Spec; handle() turns argv into text, passes it to check() and
 * prints the Outcome. check() itself prints nothing and ends nothing, it just returns the
 * decision. It consults only the lists in the Spec, so the toolkit's options pass when the caller
 * has put toolkitFlags(), toolkitValued() and toolkitPrefixes() into them.
 */
#include "platform/ProgramOptions.h"

#include <algorithm>
#include <cstdio>

namespace korvane::ProgramOptions {

namespace {

// Qt takes its options with one dash or two.
QStringList bothForms(const QStringList &names)
{
    // Names come in with one dash and the second form gets another in front: "-sync" gives "-sync"
    // and "--sync".
    QStringList out;
    for (const QString &name : names)
        out << name << QLatin1Char('-') + name;
    return out;
}

// The option as it may be shown on one line: control characters (a line
// break, an escape sequence) are written as escapes, never passed through.
QString printable(const QString &argument)
{
    QString out;
    out.reserve(argument.size());
    for (const QChar c : argument) {
        const char16_t u = c.unicode();
        // The named characters come before the range test, which would otherwise write a newline
        // as "\x0a". Two digits are a minimum width: an escape character becomes "\x1b", U+2028
        // becomes "\x2028".
        if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QStringList toolkitFlags()
{
    static const QStringList flags = bothForms({QStringLiteral("-reverse"), QStringLiteral("-nograb"),
                                                QStringLiteral("-dograb"), QStringLiteral("-sync"),
                                                QStringLiteral("-widgetcount")});
    return flags;
}

QStringList toolkitValued()
{
    static const QStringList valued = bothForms(
        {QStringLiteral("-platform"), QStringLiteral("-platformpluginpath"), QStringLiteral("-platformtheme"),
         QStringLiteral("-plugin"), QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowicon"),
         QStringLiteral("-qwindowtitle"), QStringLiteral("-style"), QStringLiteral("-stylesheet"),
         QStringLiteral("-session"), QStringLiteral("-display"), QStringLiteral("-geometry"), QStringLiteral("-name"),
         QStringLiteral("-title")});
    return valued;
}

QStringList toolkitPrefixes()
{
    static const QStringList prefixes = bothForms({QStringLiteral("-style="), QStringLiteral("-stylesheet="),
                                                   QStringLiteral("-qmljsdebugger=")});
    return prefixes;
}

Outcome check(const Spec &spec, const QStringList &arguments)
{
    // The first argument that settles the matter wins, left to right: "--help" before an unknown
    // option exits with 0, after it with 2.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return {Outcome::Kind::exit, 0, spec.usage, {}};
        if (argument == QLatin1String("--version"))
            return {Outcome::Kind::exit, 0, spec.program + QLatin1Char(' ') + spec.version + QLatin1Char('\n'), {}};
        // A lone "-" and everything without a dash are arguments, not options.
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() == 1)
            continue;
        if (spec.flags.contains(argument))
            continue;
        if (spec.valued.contains(argument)) {
            if (i + 1 >= arguments.size())
                return {Outcome::Kind::exit, 2, {},
                        spec.program + QStringLiteral(": option '") + printable(argument)
                            + QStringLiteral("' needs a value\n")};
            // Steps over the value, so it isn't taken for an option whatever it looks like: with
            // "-title" as a valued option, "-title --help" asks for no help.
            ++i;
            continue;
        }
        // "-style=fusion" equals no entry in the exact lists above but starts with "-style=", so
        // it passes here with its value unchecked.
        const bool prefixed = std::any_of(spec.prefixes.cbegin(), spec.prefixes.cend(),
                                          [&](const QString &prefix) { return argument.startsWith(prefix); });
        if (prefixed)
            continue;
        return {Outcome::Kind::exit, 2, {},
                spec.program + QStringLiteral(": unknown option '") + printable(argument) + QStringLiteral("' (try '")
                    + spec.program + QStringLiteral(" --help')\n")};
    }
    return {};
}

int handle(const Spec &spec, int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Outcome outcome = check(spec, arguments);
    // -1 can't be mistaken for an exit status, since check() gives 0 or 2.
    if (outcome.kind == Outcome::Kind::run)
        return -1;
    std::fputs(outcome.output.toLocal8Bit().constData(), stdout);
    std::fputs(outcome.error.toLocal8Bit().constData(), stderr);
    std::fflush(stdout);
    return outcome.status;
}

} // namespace korvane::ProgramOptions
