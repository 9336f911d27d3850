#pragma once

#include "core/sampling/AgentRecognition.h"
#include "core/sampling/ProcessRecord.h"
#include "platform/AppRoots.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace korvane {

// The one place that turns a process into the short name people see on every
// page, notice and receipt. Pure functions over fixed tables; agent
// recognition lives beside it in AgentRecognition.h.
namespace ProcessNaming {

// Runtimes shown by their own name; each key maps to itself.
const QHash<QString, QString> &runtimeLabels();
const QSet<QString> &shells();
// Package runners and managers, by program or script file name.
const QHash<QString, QString> &launchers();
const QSet<QString> &launcherVerbs();
const QSet<QString> &scriptVerbs();
// Script file names that say nothing about what runs.
const QSet<QString> &genericScripts();
const QHash<QString, QString> &friendlyScripts();
// Executable names that say nothing about which application they belong to.
const QSet<QString> &genericNames();
const QHash<QString, QString> &friendlyNames();
// Folders of an install layout; never the name of a product.
const QSet<QString> &layoutFolders();
// Folders shared by everything; a name search stops at them.
const QSet<QString> &sharedFolders();

// What a runtime, shell or launcher runs, and through what.
struct Scripted {
    QString what;
    std::optional<QString> via;

    friend bool operator==(const Scripted &, const Scripted &) = default;
};

QString displayName(const ProcessRecord &record, const Context &context = Context::system());

// The outermost application folder of a path (an app bundle or a Linux install root).
std::optional<AppRoot> outerBundle(const QString &path, const Context &context = Context::system());
QString appDisplayName(const QString &bundlePath, const Context &context = Context::system());

// The workspace of an editor's extension host token, if the signature has one.
std::optional<QString> extensionHostWorkspace(const QString &signature);
// The first word of the signature, as the process was started (login shells lose their "-").
std::optional<QString> launchedAs(const ProcessRecord &record);
std::optional<Scripted> scripted(const ProcessRecord &record, const QString &executable,
                                 const Context &context = Context::system());
std::optional<QString> folderName(const QString &path, const QString &excluding);
std::optional<QString> homebrewFormula(const QString &path);
// A name without platform suffixes, build hashes and version tails.
QString undecorated(const QString &name);
bool isMeaningless(const QString &text);
bool related(const QString &a, const QString &b);
bool moreSpecific(const QString &a, const QString &than);

} // namespace ProcessNaming

// The name of the project a folder stands for: its last component, except for
// the root, the home folder and system folders.
// Inside the system's own folders, where no project lives: the installed
// programs and their data (/usr/lib, /usr/libexec, /usr/share), the system's
// settings and state (/etc, /var/lib, /var/cache), and the kernel's and the
// runtime's (/proc, /sys, /run). Projects may well live in /usr/src,
// /usr/local, /var/www or /tmp.
bool inSystemFolder(const QString &path);

std::optional<QString> projectLabel(const QString &folder);
std::optional<QString> projectLabel(const QString &folder, const QString &home);

} // namespace korvane
