#include "platform/AppLaunch.h"

#include "platform/AppRoots.h"
#include "platform/DesktopEntry.h"
#include "platform/PathText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace korvane::AppLaunch {

namespace {

QString locateProgram(const QString &program)
{
    if (program.isEmpty())
        return {};
    QString located = program.startsWith(QLatin1Char('/'))
        ? QDir::cleanPath(program)
        : (program.contains(QLatin1Char('/')) ? QString() : QStandardPaths::findExecutable(program));
    if (located.isEmpty())
        return {};
    const QString canonical = QFileInfo(located).canonicalFilePath();
    return canonical.isEmpty() ? located : canonical;
}

using ProcessInfo = OwnProcess;

std::optional<int32_t> parentOf(const QString &statPath)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The name may hold spaces and parentheses: the fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int32_t ppid = fields[1].toInt(&ok);
    return ok ? std::optional(ppid) : std::nullopt;
}

QList<ProcessInfo> ownProcesses(const QString &procRoot)
{
    QList<ProcessInfo> list;
    const uint uid = ::getuid();
    const QDir root(procRoot);
    for (const QString &name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int32_t pid = name.toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        const QString dir = root.filePath(name);
        if (QFileInfo(dir).ownerId() != uid)
            continue;
        const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        const std::optional<int32_t> ppid = parentOf(dir + QStringLiteral("/stat"));
        if (exe.isEmpty() || !ppid)
            continue;
        list.append({pid, *ppid, exe});
    }
    return list;
}

// The folder an application is known by: its install folder, else the executable.
QString appPath(const QString &executable)
{
    if (const auto root = AppRoots::system().outer(executable))
        return root->path;
    return executable;
}

// The entry that starts the application at `path` (a folder or an executable).
const DesktopApp *entryFor(const QString &path, const QList<DesktopApp> &apps)
{
    const QString clean = QDir::cleanPath(path);
    for (const DesktopApp &app : apps) {
        if (app.entryPath == clean || app.program == clean)
            return &app;
    }
    for (const DesktopApp &app : apps) {
        if (!app.program.isEmpty() && app.program.startsWith(clean + QLatin1Char('/')))
            return &app;
    }
    return nullptr;
}

// A connection to the X server, closed on scope exit.
struct XConnection {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;

    XConnection()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            c = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            root = it.data->root;
    }
    ~XConnection()
    {
        if (c)
            xcb_disconnect(c);
    }
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    explicit operator bool() const { return c && root; }

    // An atom that no client made yet is NONE unless `make` is set.
    xcb_atom_t atom(const char *name, bool make = false) const
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, make ? 0 : 1, uint16_t(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(c, cookie, nullptr), &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The 32-bit values of a window property.
    QList<uint32_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        QList<uint32_t> values;
        if (name == XCB_ATOM_NONE)
            return values;
        const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, name, type, 0, 4096);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(c, cookie, nullptr), &free);
        if (!reply || reply->format != 32)
            return values;
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            values.append(data[i]);
        return values;
    }
};

// The window in front, watched on one connection kept open: the root
// window's property changes queue up on it without waking anyone, and at
// each question they are read without waiting. The window system is asked
// again only when _NET_ACTIVE_WINDOW changed since the last answer, so a
// reading with the same window in front costs no round trip.
class FrontWatch {
public:
    Frontmost read()
    {
        const std::lock_guard lock(m_lock);
        const QByteArray display = qgetenv("DISPLAY");
        if (m_x && (display != m_display || xcb_connection_has_error(m_x->c))) {
            m_x.reset();
            m_last.reset();
        }
        if (!m_x && !open(display))
            return {};
        bool changed = !m_last;
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_x->c)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
                if (property->window == m_x->root && property->atom == m_activeAtom)
                    changed = true;
            }
            free(event);
        }
        if (!changed)
            return *m_last;
        bool settled = false;
        const Frontmost front = ask(settled);
        // A window whose program can't be named yet may name it later
        // without any change of the window in front: asked again then.
        if (settled)
            m_last = front;
        else
            m_last.reset();
        return front;
    }

private:
    bool open(const QByteArray &display)
    {
        auto x = std::make_unique<XConnection>();
        if (!*x)
            return false;
        // Made if missing, so a window manager that starts later is seen setting it.
        m_activeAtom = x->atom("_NET_ACTIVE_WINDOW", true);
        m_pidAtom = x->atom("_NET_WM_PID", true);
        // Chosen before the first question, so no change after it is missed.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x->c, x->root, XCB_CW_EVENT_MASK, &mask);
        m_x = std::move(x);
        m_display = display;
        return true;
    }

    Frontmost ask(bool &settled) const
    {
        Frontmost front;
        settled = true;
        const QList<uint32_t> active = m_x->property(m_x->root, m_activeAtom, XCB_ATOM_WINDOW);
        // A window manager that keeps the property says "none" with 0.
        if (active.isEmpty())
            return front;
        front.known = true;
        if (active[0] == 0)
            return front;
        const QList<uint32_t> pid = m_x->property(active[0], m_pidAtom, XCB_ATOM_CARDINAL);
        // A window in front whose program can't be named: which one it is stays unknown.
        if (pid.isEmpty() || pid[0] == 0) {
            front.known = false;
            settled = false;
            return front;
        }
        front.pid = int32_t(pid[0]);
        return front;
    }

    std::mutex m_lock;
    std::unique_ptr<XConnection> m_x;
    QByteArray m_display;
    xcb_atom_t m_activeAtom = XCB_ATOM_NONE;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    std::optional<Frontmost> m_last;
};

} // namespace

QStringList commandLine(const QString &exec)
{
    QStringList out;
    for (const QString &arg : DesktopEntry::execArguments(exec)) {
        // A field code standing alone is an argument of its own: drop it whole.
        if (arg.size() == 2 && arg[0] == QLatin1Char('%') && arg[1] != QLatin1Char('%'))
            continue;
        QString cleaned;
        for (qsizetype i = 0; i < arg.size(); ++i) {
            if (arg[i] == QLatin1Char('%') && i + 1 < arg.size()) {
                if (arg[i + 1] == QLatin1Char('%'))
                    cleaned += QLatin1Char('%');
                ++i;
                continue;
            }
            cleaned += arg[i];
        }
        out.append(cleaned);
    }
    return out;
}

QList<DesktopApp> desktopApps(const QStringList &folders)
{
    const QStringList roots =
        folders.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation) : folders;
    QList<DesktopApp> apps;
    for (const DesktopEntry::File &file : DesktopEntry::files(roots)) {
        const DesktopEntry::Fields entry = DesktopEntry::read(file.path);
        if (entry.hidden || entry.exec.isEmpty()
            || (!entry.type.isEmpty() && entry.type != QLatin1String("Application")))
            continue;
        const QStringList args = commandLine(entry.exec);
        apps.append(DesktopApp{file.id, QDir::cleanPath(file.path), entry.name, entry.exec, entry.noDisplay,
                               locateProgram(args.value(0))});
    }
    return apps;
}

QList<RunningDesktopApp> runningApps(const QList<DesktopApp> &apps, const QString &procRoot)
{
    return runningApps(apps, ownProcesses(procRoot));
}

QList<RunningDesktopApp> runningApps(const QList<DesktopApp> &apps, const QList<OwnProcess> &processes)
{
    QHash<QString, const DesktopApp *> byProgram;
    for (const DesktopApp &app : apps) {
        if (!app.program.isEmpty() && !byProgram.contains(app.program))
            byProgram.insert(app.program, &app);
    }
    QHash<int32_t, const DesktopApp *> matched;
    for (const ProcessInfo &process : processes) {
        if (const auto it = byProgram.constFind(process.exe); it != byProgram.cend())
            matched.insert(process.pid, *it);
    }
    QList<RunningDesktopApp> out;
    for (const ProcessInfo &process : processes) {
        const DesktopApp *app = matched.value(process.pid);
        // One row per instance: a child running the same program is part of it.
        if (!app || matched.value(process.ppid) == app)
            continue;
        out.append({app->id, app->name.isEmpty() ? PathText::lastPathComponent(process.exe) : app->name,
                    appPath(process.exe), process.pid, app->noDisplay});
    }
    return out;
}

QList<RunningDesktopApp> runningApps()
{
    return runningApps(desktopApps(), QStringLiteral("/proc"));
}

bool open(const QString &path, const QList<DesktopApp> &apps)
{
    QStringList args;
    if (const DesktopApp *app = entryFor(path, apps)) {
        args = commandLine(app->exec);
    } else {
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable())
            args = {info.absoluteFilePath()};
    }
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}

bool open(const QString &path)
{
    return open(path, desktopApps());
}

Frontmost frontmost()
{
    // In a Wayland session the X server (if any) sees only the few X
    // programs, never the native window in front.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
        return {};
    static FrontWatch watch;
    return watch.read();
}

std::optional<int32_t> frontmostPID()
{
    return frontmost().pid;
}

bool requestClose(const QSet<int32_t> &pids)
{
    const XConnection x;
    if (!x || pids.isEmpty())
        return false;
    const xcb_atom_t closeAtom = x.atom("_NET_CLOSE_WINDOW");
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
    if (closeAtom == XCB_ATOM_NONE || pidAtom == XCB_ATOM_NONE)
        return false;
    bool asked = false;
    for (const uint32_t window : x.property(x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
        const QList<uint32_t> pid = x.property(window, pidAtom, XCB_ATOM_CARDINAL);
        if (pid.isEmpty() || !pids.contains(int32_t(pid[0])))
            continue;
        // The window manager closes it as its close button would (source 2: a pager).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = closeAtom;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2;
        xcb_send_event(x.c, 0, x.root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&event));
        asked = true;
    }
    xcb_flush(x.c);
    return asked;
}

} // namespace korvane::AppLaunch
