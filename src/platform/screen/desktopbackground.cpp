/*
 * Reads the wallpaper pixmap off the root window, asks gsettings for GNOME's picture file, and
 * watches a root window property for desktop switches. Each rootBackground() call and each watcher
 * opens an X connection of its own and closes it again. The watcher finds its atom, selects
 * property events, reads the starting value and only then hooks the socket into the event loop.
 * From there readEvents() compares the property with the stored value and emits the signal on a
 * difference.
 */
#include "platform/screen/desktopbackground.h"

#include "platform/screen/opaquepixels.h"

#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// xcb hands out replies as malloc'ed memory, so they go back through free() and not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The caller owns the returned connection and must disconnect it. On failure the result is null
// and *root is left untouched.
xcb_connection_t *openDisplay(xcb_window_t *root)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() gives back a connection object even when connecting failed, so the error state
    // has to be asked for and the object still disconnected.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return nullptr;
    }
    // The screen number comes from the display name: ":0.1" gives 1, and one step of the iterator
    // reaches that screen's root.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    *root = it.data ? it.data->root : 0;
    return c;
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    // The 1 means "only if it exists": a name nobody has interned gives NONE, and then no client
    // can have set such a property.
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::optional<xcb_pixmap_t> backgroundPixmap(xcb_connection_t *c, xcb_window_t root)
{
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const xcb_atom_t a = atom(c, name);
        if (a == XCB_ATOM_NONE)
            continue;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, a, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        // When the property has another type the server sends no value bytes, so the length test
        // turns that case away too.
        if (r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4) {
            xcb_pixmap_t pixmap = 0;
            std::memcpy(&pixmap, xcb_get_property_value(r.get()), 4);
            if (pixmap)
                return pixmap;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QImage> rootBackground(const QRect &area)
{
    xcb_window_t root = 0;
    xcb_connection_t *c = openDisplay(&root);
    if (!c)
        return std::nullopt;
    std::optional<QImage> out;
    if (const auto pixmap = backgroundPixmap(c, root); pixmap && !area.isEmpty()) {
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, *pixmap), nullptr));
        // The server refuses to read outside a pixmap, so the area is cut to it first. Columns
        // 1900 to 2099 of a pixmap 1920 wide leave 20 columns, and the returned picture is then
        // smaller than the area asked for.
        const QRect inside
            = geometry ? area.intersected(QRect(0, 0, geometry->width, geometry->height)) : QRect();
        if (!inside.isEmpty() && (geometry->depth == 24 || geometry->depth == 32)) {
            xcb_generic_error_t *error = nullptr;
            Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, *pixmap,
                              static_cast<int16_t>(inside.x()), static_cast<int16_t>(inside.y()),
                              static_cast<uint16_t>(inside.width()),
                              static_cast<uint16_t>(inside.height()), ~0u),
                &error));
            // Four bytes a pixel without row padding: 20 by 10 pixels need 800 bytes. A shorter
            // reply is refused, since the copy below would read past its end.
            const qsizetype expected = qsizetype(inside.width()) * inside.height() * 4;
            if (image && !error && xcb_get_image_data_length(image.get()) >= expected) {
                out = opaqueImageFromPixels(xcb_get_image_data(image.get()), inside.width(),
                                            inside.height(), qsizetype(inside.width()) * 4);
            }
            std::free(error);
        }
    }
    xcb_disconnect(c);
    return out;
}

std::optional<QString> gnomeBackgroundFile()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.start(program,
                  {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"),
                   QStringLiteral("picture-uri")});
    // Blocks the caller for up to 3 seconds, and up to one more after the kill so that the child
    // is reaped before the QProcess goes. A program that failed to start also ends up here.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    QString text = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = text.mid(1, text.size() - 2);
    const QUrl url(text);
    if (!url.isLocalFile())
        return std::nullopt;
    return url.toLocalFile();
}

struct CurrentDesktopWatcher::Private
{
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t currentDesktop = XCB_ATOM_NONE;
    std::optional<uint32_t> desktop; // none: the property is not set
    QSocketNotifier *notifier = nullptr;

    std::optional<uint32_t> readDesktop() const
    {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, currentDesktop, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4)
            return std::nullopt;
        uint32_t value = 0;
        std::memcpy(&value, xcb_get_property_value(r.get()), 4);
        return value;
    }
};

// Each early return leaves the notifier null, which is what isWatching() reports and what makes
// readEvents() do nothing.
CurrentDesktopWatcher::CurrentDesktopWatcher(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->c = openDisplay(&d->root);
    if (!d->c || !d->root)
        return;
    // The atom is made when nobody has named it yet (a bare X server before its window manager
    // has set the property): the first change must still be recognised.
    const char *name = "_NET_CURRENT_DESKTOP";
    Reply<xcb_intern_atom_reply_t> atomReply(xcb_intern_atom_reply(
        d->c, xcb_intern_atom(d->c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    d->currentDesktop = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // Our connection's own interest in the root window's properties. The checked request
    // returns once the server has applied it, so every change made after construction is
    // reported, whichever client makes it.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (xcb_generic_error_t *error = xcb_request_check(
            d->c, xcb_change_window_attributes_checked(d->c, d->root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        return;
    }
    // Read after the event mask is in force: a switch made around this moment is either in this
    // value already or still comes as an event. The other order would leave a gap between the two.
    d->desktop = d->readDesktop();
    d->notifier = new QSocketNotifier(xcb_get_file_descriptor(d->c), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    // Events that arrived with the replies above already left the socket: the notifier would not
    // see them, so they are read on the next turn of the event loop.
    QMetaObject::invokeMethod(
        this, [this] { readEvents(); }, Qt::QueuedConnection);
}

// The notifier goes first because it watches the connection's file descriptor, which disconnecting
// closes.
CurrentDesktopWatcher::~CurrentDesktopWatcher()
{
    delete d->notifier;
    if (d->c)
        xcb_disconnect(d->c);
}

bool CurrentDesktopWatcher::isWatching() const
{
    return d->notifier != nullptr;
}

void CurrentDesktopWatcher::readEvents()
{
    if (!d->notifier)
        return;
    // A pass empties the event queue before it reads the property once, so quick switches merge:
    // going from 1 over 2 to 3 within one batch emits a single signal. The loop ends on a pass
    // that saw no matching event.
    for (;;) {
        bool touched = false;
        while (xcb_generic_event_t *event = xcb_poll_for_event(d->c)) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto *property = reinterpret_cast<xcb_property_notify_event_t *>(event);
                if (property->window == d->root && property->atom == d->currentDesktop)
                    touched = true;
            }
            std::free(event);
        }
        // The socket of a broken connection can stay readable, and an enabled notifier would then
        // wake the event loop again and again.
        if (xcb_connection_has_error(d->c)) {
            d->notifier->setEnabled(false);
            return;
        }
        if (!touched)
            return;
        // A window manager may write the same desktop again; only another one is a switch.
        // Events that come in with the property's reply are read on the next pass.
        const std::optional<uint32_t> now = d->readDesktop();
        if (now == d->desktop)
            continue;
        d->desktop = now;
        // A slot may delete this watcher during the signal. Its d is gone then, so the loop must
        // not go round again.
        const QPointer<CurrentDesktopWatcher> alive(this);
        Q_EMIT currentDesktopChanged();
        if (!alive)
            return;
    }
}

} // namespace qv
