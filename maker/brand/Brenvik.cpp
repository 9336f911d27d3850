/*
 * Supplies the brand's names and links and builds the About panel from them. Addresses come from
 * MakerSettings, so changing a build setting changes the links here and in the widgets that call
 * these functions. showAboutPanel() lays out the dialog and takes its lower text from
 * aboutCredits(), which returns HTML and therefore has to be shown in a rich text label.
 */
#include "maker/brand/Brenvik.h"

#include "maker/MakerSettings.h"
#include "maker/brand/BrenvikMark.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace korvane::Brenvik {

QString name() { return QStringLiteral("Brenvik"); }
QString studio() { return QStringLiteral("Talbrook HQ"); }
QString siteLabel() { return MakerSettings::makerSiteLabel(); }
QUrl site() { return QUrl(MakerSettings::makerSite()); }
QUrl allApps() { return QUrl(MakerSettings::makerSite() + QStringLiteral("/apps")); }
QUrl studioSite() { return QUrl(MakerSettings::companySite()); }
QString supportEmail() { return MakerSettings::supportAddress(); }
QString tagline() { return QStringLiteral("A Brenvik app"); }

// Extends the path of allApps(), so a slug "notes" ends in "/apps/notes". setPath() takes decoded
// text, which keeps a "?" or "#" in the slug part of the path instead of starting a query or
// fragment.
QUrl appPage(const QString &slug)
{
    QUrl url = allApps();
    url.setPath(url.path() + QLatin1Char('/') + slug);
    return url;
}

QUrl supportMailURL(const QString &appName, const QString &version)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportEmail());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"),
                       appName + QLatin1Char(' ') + version + QStringLiteral(" \u2013 support"));
    url.setQuery(query);
    // If the assembled URL is not valid, the caller still gets a plain mail link, just without the
    // subject.
    if (!url.isValid())
        return QUrl(QStringLiteral("mailto:") + supportEmail());
    return url;
}

QString aboutCredits(const QString &appName, const QString &summary)
{
    // Escaping has to come before the line breaks are replaced, or the inserted tags would be
    // escaped too: "a<b", a line break and "c" become "a&lt;b<br>c".
    const auto escaped = [](const QString &text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")); };
    const auto anchor = [&](const QString &href, const QString &text) {
        // Escaping the address keeps a quote in it from ending the attribute. Both values go into
        // one arg() call, so a "%2" inside the address is not taken for the second placeholder.
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), escaped(text));
    };
    QString html = QStringLiteral("<div align=\"center\" style=\"line-height:130%\">");
    if (!summary.isEmpty())
        html += escaped(summary) + QStringLiteral("<br><br>");
    html += QStringLiteral("<b>") + escaped(appName + QStringLiteral(" is a Brenvik app")) + QStringLiteral("</b><br>");
    html += anchor(site().toString(), siteLabel());
    html += QStringLiteral("&nbsp;&nbsp;\u00B7&nbsp;&nbsp;");
    html += anchor(QStringLiteral("mailto:") + supportEmail(), supportEmail());
    html += QStringLiteral("<br>Made by ") + anchor(studioSite().toString(), studio());
    html += QStringLiteral("</div>");
    return html;
}

// Returns at once, as the dialog is shown without waiting for it. Each call builds a new panel,
// which deletes itself and its child widgets when closed, so nobody may keep a pointer to it.
void showAboutPanel(const QString &appName, const QString &summary, const QString &version,
                    const QString &build, QWidget *parent)
{
    auto *panel = new QDialog(parent);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("About ") + appName);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(10);
    column->addWidget(new BrenvikMark(64, panel), 0, Qt::AlignHCenter);
    auto *title = new QLabel(appName, panel);
    // Plain text keeps a name that looks like markup from being rendered as such.
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    column->addWidget(title, 0, Qt::AlignHCenter);
    // The build is shown even when it equals the version, unlike in AppInfo::shortVersion().
    auto *versionLabel = new QLabel(QStringLiteral("Version %1 (%2)").arg(version, build), panel);
    versionLabel->setTextFormat(Qt::PlainText);
    versionLabel->setForegroundRole(QPalette::PlaceholderText);
    versionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(versionLabel, 0, Qt::AlignHCenter);
    auto *credits = new QLabel(aboutCredits(appName, summary), panel);
    credits->setTextFormat(Qt::RichText);
    // Lets the label open the links itself; without this a click would only emit a signal that
    // nothing here handles.
    credits->setOpenExternalLinks(true);
    credits->setWordWrap(true);
    credits->setAlignment(Qt::AlignHCenter);
    QFont small = credits->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    credits->setFont(small);
    credits->setMinimumWidth(300);
    column->addWidget(credits);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, panel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, panel, &QDialog::accept);
    column->addWidget(buttons);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

} // namespace korvane::Brenvik
