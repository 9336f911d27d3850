/*
 * Launches an X server as a child process and inspects it through a separate xcb connection.
 * OwnXServer has to be started first, because ScreenLook connects to the display string that
 * start() learns from the server. ScreenLook then walks the window tree from the root, or fetches
 * the root's pixels, with requests that wait for their replies, so each call shows the screen as
 * it is at that moment. xcb allocates the replies with malloc and hands them over, so the code
 * here frees them.
 */
#pragma once

// An X server of the test's own, and what a user would see on it: the
// windows of our programs (tray icons among them) and the screen's picture.

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace korvane::test {

class OwnXServer {
public:
    ~OwnXServer()
    {
        // After an end() that succeeded there is nothing left to kill; this covers a test that
        // stops early or a server that ignored terminate().
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // Starts it on a display number it picks itself.
    bool start(const QString &program, const QString &size = QStringLiteral("1280x800x24"))
    {
        // With -displayfd 1 the server picks a free display and writes its number to stdout, which
        // QProcess captures.
        m_server.start(program, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", size});
        if (!m_server.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(15000);
        // Output can arrive in pieces, so the loop waits for a whole line in slices of 200 ms, for
        // 15 s at most.
        while (!m_server.canReadLine() && !deadline.hasExpired())
            m_server.waitForReadyRead(200);
        // A server that prints "5" and a newline gives ":5" as its display; with nothing to read,
        // start() fails and m_display stays as it was.
        const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
        if (number.isEmpty())
            return false;
        m_display = QLatin1Char(':') + number;
        return true;
    }
    QString display() const { return m_display; }
    // The session ends: the server goes.
    void end()
    {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }

private:
    QProcess m_server;
    QString m_display;
};

// A client connection to look at the screen as the user would.
class ScreenLook {
public:
    // xcb_connect gives back an object even when it fails, so the error check in connected() must
    // pass before the setup data is read for the root.
    explicit ScreenLook(const QString &display) : m_c(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        if (connected())
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~ScreenLook() { xcb_disconnect(m_c); }
    bool connected() const { return m_c && !xcb_connection_has_error(m_c); }

    // Viewable windows whose WM_CLASS names `program` exactly, with their
    // place on the screen; tray icons are the small ones.
    QList<QRect> windowsOf(const QString &program) const
    {
        QList<QRect> found;
        if (connected())
            walk(m_root, program.toLatin1(), found);
        return found;
    }
    QList<QRect> trayIconsOf(const QString &program) const
    {
        QList<QRect> icons;
        // Both sides must be within 64 pixels: 64x64 counts as an icon, 65x24 does not.
        for (const QRect &r : windowsOf(program))
            if (r.width() <= 64 && r.height() <= 64)
                icons.append(r);
        return icons;
    }

    // The whole screen as the user sees it.
    QImage picture() const
    {
        if (!connected())
            return {};
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, ~0u),
            nullptr);
        if (!reply)
            return {};
        // This QImage only wraps the reply's buffer, so the deep copy has to be made before the
        // reply is freed.
        QImage image(xcb_get_image_data(reply), screen->width_in_pixels, screen->height_in_pixels,
                     QImage::Format_RGB32);
        QImage copy = image.copy();
        std::free(reply);
        return copy;
    }

private:
    // Goes depth first through the whole tree, also below windows that don't match, since a match
    // may sit deep inside a foreign frame or tray. A window that vanishes during the walk gives no
    // reply and is skipped.
    void walk(xcb_window_t window, const QByteArray &program, QList<QRect> &found) const
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const int count = xcb_query_tree_children_length(tree);
        for (int i = 0; i < count; ++i) {
            const xcb_window_t child = children[i];
            if (viewable(child) && classOf(child).contains(program)) {
                xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, child), nullptr);
                // Geometry is relative to the parent, so the child's own origin is translated to
                // the root: a child at (10, 5) in a parent at (100, 0) is reported at (110, 5).
                xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(
                    m_c, xcb_translate_coordinates(m_c, child, m_root, 0, 0), nullptr);
                if (g && t)
                    found.append(QRect(t->dst_x, t->dst_y, g->width, g->height));
                std::free(g);
                std::free(t);
            }
            walk(child, program, found);
        }
        std::free(tree);
    }
    bool viewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t *a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        // Viewable means that the window and all its ancestors are mapped; a mapped window inside
        // an unmapped parent doesn't count.
        const bool result = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return result;
    }
    // The two parts of WM_CLASS (instance, class).
    QList<QByteArray> classOf(xcb_window_t window) const
    {
        // The length of 256 counts 32-bit units, so up to 1024 bytes are read.
        xcb_get_property_reply_t *p = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        QList<QByteArray> parts;
        if (p && xcb_get_property_value_length(p) > 0) {
            const QByteArray raw(static_cast<const char *>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
            // Each part ends in a null byte, so the split leaves an empty last piece, which is
            // dropped.
            for (const QByteArray &part : raw.split('\0'))
                if (!part.isEmpty())
                    parts.append(part);
        }
        std::free(p);
        return parts;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = 0;
};

} // namespace korvane::test
