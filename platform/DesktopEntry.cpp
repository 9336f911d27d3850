#include "platform/DesktopEntry.h"

namespace korvane::DesktopEntry {

QString unescapedValue(QStringView raw)
{
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar ch = raw[i];
        if (ch != QLatin1Char('\\') || i + 1 == raw.size()) {
            out += ch;
            continue;
        }
        const QChar next = raw[++i];
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        default: out += next; break;
        }
    }
    return out;
}

QStringList execArguments(const QString &exec)
{
    QStringList args;
    QString current;
    bool quoted = false;
    bool started = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar ch = exec[i];
        if (quoted) {
            if (ch == QLatin1Char('\\') && i + 1 < exec.size())
                current += exec[++i];
            else if (ch == QLatin1Char('"'))
                quoted = false;
            else
                current += ch;
        } else if (ch == QLatin1Char(' ') || ch == QLatin1Char('\t')) {
            if (started)
                args << current;
            current.clear();
            started = false;
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
            started = true;
        } else {
            current += ch;
            started = true;
        }
    }
    if (started)
        args << current;
    return args;
}

} // namespace korvane::DesktopEntry
