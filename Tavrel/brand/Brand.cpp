/*
 * Supplies the application's site pages, version text, support contact, diagnostic reports and
 * About panel. Addresses and version numbers are read from the maker settings and app info at each
 * call, so no copy is kept here. The support link comes first for contact: it is the support URL
 * when set, and supportEmail() tries to get an address out of it.
 */
#include "Tavrel/brand/Brand.h"

#include "Tavrel/model/FileReveal.h"
#include "maker/MakerSettings.h"
#include "maker/NqAppInfo/AppInfo.h"
#include "maker/NqBrand/Brenvik.h"
#include "maker/NqDiagnostics/DiagnosticsCollector.h"
#include "maker/NqDiagnostics/DiagnosticsMailer.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace korvane::Brand {

namespace {
// Plain concatenation: the path brings its own leading slash, and the site is expected without a
// trailing one.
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
// Version 2.1 with build 45 reads "Version 2.1 (45)".
QString versionLine() { return QStringLiteral("Version ") + version() + QStringLiteral(" (") + build() + QLatin1Char(')'); }

QUrl supportURL()
{
    // With no link set, the result is a mailto: URL, so callers can open it the same way.
    const QString link = MakerSettings::supportLink();
    if (!link.isEmpty())
        return QUrl(link);
    return QUrl(QStringLiteral("mailto:") + supportEmail());
}

QString supportEmail()
{
    // A link that yields no address falls back to the configured support address.
    return DiagnosticsMailer::address(MakerSettings::supportLink()).value_or(MakerSettings::supportAddress());
}

QString noReportsText()
{
    // Linux leaves no hang reports: a crash is all we record.
    return QStringLiteral("Korvane has no crash reports to send. A crash is recorded when it happens and saved at "
                          "the next launch.");
}

void sendDiagnostics(QWidget *parent)
{
    if (!DiagnosticsCollector::shared().store().files().isEmpty()) {
        const DiagnosticsStore store = DiagnosticsStore::standard(identifier, DiagnosticsStore::applicationLimit);
        DiagnosticsMailer::compose(store, supportEmail(), [](const QStringList &files) {
            // first() needs a non-empty list, so an empty one reveals nothing.
            if (!files.isEmpty())
                FileReveal::reveal(files.first());
        });
        return;
    }
    QMessageBox alert(parent);
    alert.setIcon(QMessageBox::Information);
    alert.setText(QStringLiteral("No diagnostic reports saved"));
    alert.setInformativeText(noReportsText());
    alert.setStandardButtons(QMessageBox::Ok);
    // The box sizes itself to its title; the explanation wants a readable measure.
    if (auto *grid = qobject_cast<QGridLayout *>(alert.layout()))
        grid->addItem(new QSpacerItem(noReportsWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
    // exec() returns only once the box is closed, so a box on the stack lives long enough.
    alert.exec();
}

void showAbout(QWidget *parent)
{
    Brenvik::showAboutPanel(QStringLiteral("Korvane"),
                            QStringLiteral("Find out why your computer is slow. Fix it, with proof.\nLinux desktops"),
                            version(), build(), parent);
}

} // namespace korvane::Brand
