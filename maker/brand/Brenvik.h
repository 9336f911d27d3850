#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace korvane::Brenvik {

QString name();       // "Brenvik"
QString studio();     // "Talbrook HQ"
QString siteLabel();
QUrl site();
QUrl allApps();
QUrl studioSite();
QString supportEmail();
QString tagline();    // "A Brenvik app"

QUrl appPage(const QString &slug);
// "mailto:<support>?subject=<app> <version> – support".
QUrl supportMailURL(const QString &appName, const QString &version);
// The About panel's credits, as rich text (centred paragraphs, links).
QString aboutCredits(const QString &appName, const QString &summary);
// Opens the About panel with the mark, name, version and the credits.
void showAboutPanel(const QString &appName, const QString &summary, const QString &version,
                    const QString &build, QWidget *parent = nullptr);

} // namespace korvane::Brenvik
