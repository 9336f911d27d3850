/*
 * Stores the program's name, version, build number and identifier in the Qt application object and
 * reads them back with fallbacks. The build and identifier are dynamic properties of that object,
 * so declare() must run after it is constructed; otherwise the two are skipped and later read as
 * "0" and "unknown". The texts for display are put together from version() and build() on each
 * call.
 */
#include "maker/app-info/AppInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariant>

namespace korvane::AppInfo {

namespace {

QString processName()
{
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
}

// A missing application object, an unset property and a value that is not a string all come back
// as an empty string, which callers replace with their fallback.
QString textProperty(const char *name)
{
    if (!QCoreApplication::instance())
        return {};
    const QVariant value = QCoreApplication::instance()->property(name);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

void declare(const QString &appName, const QString &identifier)
{
    QCoreApplication::setApplicationName(appName);
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->setProperty(buildProperty, QStringLiteral(KORVANE_BUILD_NUMBER));
        QCoreApplication::instance()->setProperty(identifierProperty, identifier);
    }
}

QString name()
{
    // The display name is asked for only in a GUI program; a console program goes straight to the
    // application name.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QString display = QGuiApplication::applicationDisplayName();
        if (!display.isEmpty())
            return display;
    }
    const QString declared = QCoreApplication::applicationName();
    return declared.isEmpty() ? processName() : declared;
}

QString version()
{
    const QString declared = QCoreApplication::applicationVersion();
    return declared.isEmpty() ? QStringLiteral("dev") : declared;
}

QString build()
{
    const QString declared = textProperty(buildProperty);
    return declared.isEmpty() ? QStringLiteral("0") : declared;
}

// DiagnosticsCollector::shared() compares against the word "unknown", so both places must change
// together.
QString bundleIdentifier()
{
    const QString declared = textProperty(identifierProperty);
    return declared.isEmpty() ? QStringLiteral("unknown") : declared;
}

// A program that declared nothing gets "dev" and "0", hence "dev (0)"; "1.2" with build "1.2"
// stays "1.2".
QString shortVersion(const QString &versionText, const QString &buildText)
{
    if (buildText.isEmpty() || buildText == versionText)
        return versionText;
    return versionText + QStringLiteral(" (") + buildText + QLatin1Char(')');
}

QString shortVersion() { return shortVersion(version(), build()); }

QString versionLine() { return QStringLiteral("Version ") + shortVersion(); }

} // namespace korvane::AppInfo
