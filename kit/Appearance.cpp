#include "kit/Appearance.h"

namespace korvane {

QString rawValue(Appearance appearance)
{
    switch (appearance) {
    case Appearance::system: return QStringLiteral("System");
    case Appearance::light: return QStringLiteral("Light");
    case Appearance::dark: return QStringLiteral("Dark");
    }
    return QStringLiteral("System");
}

QString rawValue(Accent accent)
{
    switch (accent) {
    case Accent::lagoon: return QStringLiteral("Lagoon");
    case Accent::blue: return QStringLiteral("Cobalt");
    case Accent::violet: return QStringLiteral("Iris");
    case Accent::orange: return QStringLiteral("Ember");
    }
    return QStringLiteral("Lagoon");
}

Appearance appearanceFromRawValue(const QString &raw)
{
    for (Appearance a : allAppearances())
        if (rawValue(a) == raw)
            return a;
    return Appearance::system;
}

Accent accentFromRawValue(const QString &raw)
{
    for (Accent a : allAccents())
        if (rawValue(a) == raw)
            return a;
    return Accent::lagoon;
}

const QList<Appearance> &allAppearances()
{
    static const QList<Appearance> all{Appearance::system, Appearance::light, Appearance::dark};
    return all;
}

const QList<Accent> &allAccents()
{
    static const QList<Accent> all{Accent::lagoon, Accent::blue, Accent::violet, Accent::orange};
    return all;
}

} // namespace korvane
