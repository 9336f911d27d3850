#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace korvane {

// The application's identity and its ties to the maker: web pages, version
// texts, support link and address, and mailing the saved crash reports.
namespace Brand {

inline const QString slug = QStringLiteral("korvane");
inline const QString identifier = QStringLiteral("com.korvane.mac");

QUrl site();
QUrl methodology();
QUrl privacy();
QUrl terms();
QString version();
QString build();
// "Version 1.0 (12)", always with the build.
QString versionLine();
QUrl supportURL();
QString supportEmail();

// The Help menu's "Send Diagnostics…": a mail draft with the saved reports;
// false when there are none, for the caller to say so.
bool sendDiagnostics();
// The notice's title and text when there is nothing to send.
inline const QString noReportsTitle = QStringLiteral("No diagnostic reports saved");
QString noReportsText();
// The About panel.
void showAbout(QWidget *parent);

} // namespace Brand
} // namespace korvane
