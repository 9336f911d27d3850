/*
 * Supplies the application's web addresses, version texts and support contact, and opens the
 * diagnostics mail and the About panel. The web pages are paths joined to the maker's site, while
 * supportURL and supportEmail both start from the configured support link and fall back to an
 * address.
 */
#include "app/brand/Brand.h"

#include "app/model/FileReveal.h"
#include "maker/MakerSettings.h"
#include "maker/app-info/AppInfo.h"
#include "maker/brand/Brenvik.h"
#include "maker/diagnostics/DiagnosticsCollector.h"
#include "maker/diagnostics/DiagnosticsMailer.h"


namespace korvane::Brand {

namespace {
// The two texts are joined as they stand, so the path has to bring its own leading slash.
QUrl onSite(const QString &path)
{
    return QUrl(MakerSettings::makerSite() + path);
}
} // namespace

QUrl site() { return onSite(QStringLiteral("/apps/korvane")); }
QUrl methodology() { return onSite(QStringLiteral("/how-korvane-measures")); }
QUrl privacy() { return onSite(QStringLiteral("/privacy")); }
QUrl terms() { return onSite(QStringLiteral("/terms")); }
QString version() { return AppInfo::version(); }
QString build() { return AppInfo::build(); }
QString versionLine() { return QStringLiteral("Version ") + version() + QStringLiteral(" (") + build() + QLatin1Char(')'); }

QUrl supportURL()
{
    const QString link = MakerSettings::supportLink();
    // A configured link is used whatever its kind; only an empty one leads to a mailto link.
    if (!link.isEmpty())
        return QUrl(link);
    return QUrl(QStringLiteral("mailto:") + supportEmail());
}

QString supportEmail()
{
    // An address found in the support link wins over the separately configured one.
    return DiagnosticsMailer::address(MakerSettings::supportLink()).value_or(MakerSettings::supportAddress());
}

QString noReportsText()
{
    // Linux leaves no hang reports: a crash is all we record.
    return QStringLiteral("Korvane has no crash reports to send. A crash is recorded when it happens and saved at "
                          "the next launch.");
}

bool sendDiagnostics()
{
    if (DiagnosticsCollector::shared().store().files().isEmpty())
        return false;
    const DiagnosticsStore store = DiagnosticsStore::standard(identifier, DiagnosticsStore::applicationLimit);
    DiagnosticsMailer::compose(store, supportEmail(), [](const QStringList &files) {
        // Only the first file is revealed, and nothing happens for an empty list.
        if (!files.isEmpty())
            FileReveal::reveal(files.first());
    });
    // True means that a draft was requested, not that a mail was sent.
    return true;
}

void showAbout(QWidget *parent)
{
    Brenvik::showAboutPanel(QStringLiteral("Korvane"),
                            QStringLiteral("Find out why your computer is slow. Fix it, with proof.\nLinux desktops"),
                            version(), build(), parent);
}

} // namespace korvane::Brand
