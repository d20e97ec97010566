/*
 * Finds out what the desktop lets the program do by trying it: opening camera nodes, connecting to
 * the sound server's socket, asking the X server for extensions or pixels, and asking the session
 * bus about the notification service. Wayland sessions take separate branches, since the X
 * server's answers do not decide there. CapabilityProbe::shared() hands out one process-wide
 * probe, created on first use and replaceable through setShared(). The manual probe returns preset
 * answers instead, guarded by a mutex because callers and setters may be on different threads.
 */
#include "platform/permissions/capabilityprobe.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/displaysession.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QStringList>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

std::mutex &sharedMutex()
{
    static std::mutex m;
    return m;
}

// Callers hold sharedMutex() while they use this reference; the slot has no locking of its own.
std::shared_ptr<CapabilityProbe> &sharedSlot()
{
    static std::shared_ptr<CapabilityProbe> probe;
    return probe;
}

// One connection to the X display named by DISPLAY, closed when it goes out of scope.
class XConnection
{
public:
    XConnection()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect() reports failure through an error state on a non-null connection, and such
        // a connection still has to be disconnected to free it.
        if (!m_connection || xcb_connection_has_error(m_connection)) {
            if (m_connection)
                xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        // Walks to the screen DISPLAY names: ":0.1" gives screen number 1, so one step. If the
        // list ends first, m_screen stays null and isValid() is false.
        for (int i = 0; it.rem && i < screenNumber; ++i)
            xcb_screen_next(&it);
        if (it.rem)
            m_screen = it.data;
    }
    ~XConnection()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    // A copy would disconnect the same connection twice.
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;

    bool isValid() const { return m_connection && m_screen; }

    // Reads a rectangle of the root window; true when the server hands the pixels over.
    bool grabRoot(uint16_t width, uint16_t height) const
    {
        if (!isValid())
            return false;
        // The X server rejects a read that reaches outside the root window, so the size is cut to
        // the screen's.
        width = std::min<uint16_t>(width, m_screen->width_in_pixels);
        height = std::min<uint16_t>(height, m_screen->height_in_pixels);
        const auto cookie = xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_screen->root,
                                          0, 0, width, height, ~0U);
        xcb_generic_error_t *error = nullptr;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_connection, cookie, &error);
        // A refused request gives a null reply and an error. Both are heap blocks owned by this
        // method, and freeing a null one is harmless.
        const bool ok = reply && !error && xcb_get_image_data_length(reply) > 0;
        std::free(reply);
        std::free(error);
        return ok;
    }

    bool hasExtension(const char *name) const
    {
        if (!isValid())
            return false;
        const auto cookie
            = xcb_query_extension(m_connection, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_query_extension_reply_t *reply
            = xcb_query_extension_reply(m_connection, cookie, nullptr);
        const bool present = reply && reply->present;
        std::free(reply);
        return present;
    }

    // Zero without a screen, so the full-screen probe can ask for the size before grabRoot()
    // checks validity.
    uint16_t width() const { return m_screen ? m_screen->width_in_pixels : 0; }
    uint16_t height() const { return m_screen ? m_screen->height_in_pixels : 0; }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

bool unixSocketAccepts(const QByteArray &path)
{
    // A path as long as sun_path is turned away too, which leaves room for the terminating zero.
    // With the 108-byte field of Linux the longest accepted path is 107 bytes; the zeroed address
    // supplies the terminator.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof(sockaddr_un::sun_path))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // Connecting is the whole test: nothing is sent, and the descriptor is closed whatever the
    // result.
    const bool ok
        = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

class SystemCapabilityProbe : public CapabilityProbe
{
public:
    CaptureAuthorization cameraAuthorization() override
    {
        // Device nodes are neither regular files nor directories, so QDir lists them only with the
        // System filter.
        const QStringList nodes
            = QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System);
        // With no camera node there is nothing that refuses access, so this is not reported as
        // denied.
        if (nodes.isEmpty())
            return CaptureAuthorization::authorized;
        // Denied needs every node to fail with EACCES or EPERM. If video0 is refused but video1
        // opens, or fails with EBUSY, the answer is authorized.
        bool refused = false;
        for (const QString &node : nodes) {
            const QByteArray path = QByteArrayLiteral("/dev/") + node.toLocal8Bit();
            const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return CaptureAuthorization::authorized;
            }
            if (errno == EACCES || errno == EPERM)
                refused = true;
            else
                return CaptureAuthorization::authorized; // present, busy or odd: not a refusal
        }
        return refused ? CaptureAuthorization::denied : CaptureAuthorization::authorized;
    }

    CaptureAuthorization microphoneAuthorization() override
    {
        // Socket paths in order of preference; the first that accepts a connection decides.
        // "unix:/tmp/p" in PULSE_SERVER becomes "/tmp/p", and the usual locations are still tried
        // after it.
        QList<QByteArray> candidates;
        const QByteArray server = qgetenv("PULSE_SERVER");
        if (server.startsWith("unix:"))
            candidates << server.mid(5);
        else if (!server.isEmpty())
            return CaptureAuthorization::authorized; // a network server: assume it answers
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty())
            candidates << runtime + "/pulse/native";
        // Covers an unset XDG_RUNTIME_DIR: user id 1000 gives /run/user/1000/pulse/native. If both
        // name the same path it is merely tried twice.
        candidates << QByteArray("/run/user/") + QByteArray::number(::getuid()) + "/pulse/native";
        for (const QByteArray &path : candidates) {
            if (unixSocketAccepts(path))
                return CaptureAuthorization::authorized;
        }
        return CaptureAuthorization::denied;
    }

    bool accessibilityTrusted() override
    {
        // A Wayland desktop lets no program post input to another or read where its windows
        // are, whatever X server XWayland may offer beside it.
        if (runsOnWayland())
            return false;
        const XConnection x;
        // Both extensions are required; without a usable X connection hasExtension() is false, and
        // so is the result.
        return x.hasExtension("XTEST") && x.hasExtension("XInputExtension");
    }

    // Under Wayland the screen is read through the desktop's portals, which ask the user
    // themselves when a capture starts; there is nothing to check beforehand.
    bool screenCapturePreflight() override
    {
        // One pixel keeps this synchronous check small, while probeScreenCapture() reads the whole
        // screen on a worker. Under Wayland the short circuit means no X connection is opened.
        return runsOnWayland() || XConnection().grabRoot(1, 1);
    }

    bool windowListReadable() override { return !runsOnWayland() && XConnection().isValid(); }

    void probeScreenCapture(std::function<void(bool)> answer) override
    {
        // Here the answer runs inside this call on the caller's thread, but in the X11 case it
        // runs later on a worker, so a callback has to cope with both.
        if (runsOnWayland()) {
            answer(true);
            return;
        }
        DispatchQueue::global(QualityOfService::UserInitiated).async([answer = std::move(answer)] {
            const XConnection x;
            answer(x.grabRoot(x.width(), x.height()));
        });
    }

    void notificationAuthorization(std::function<void(NotificationAuthorization)> answer) override
    {
        // The bus calls block, so they run on a worker, and the answer is delivered there as well.
        DispatchQueue::global().async([answer = std::move(answer)] {
            const QString service = QStringLiteral("org.freedesktop.Notifications");
            const QDBusConnection bus = QDBusConnection::sessionBus();
            bool available = false;
            if (bus.isConnected() && bus.interface()) {
                const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(service);
                available = owned.isValid() && owned.value();
                if (!available) {
                    // A service that is not running but that the bus can start on demand also
                    // counts as available.
                    const QDBusReply<QStringList> activatable
                        = bus.interface()->activatableServiceNames();
                    available = activatable.isValid() && activatable.value().contains(service);
                }
            }
            answer(available ? NotificationAuthorization::authorized
                             : NotificationAuthorization::denied);
        });
    }
};

} // namespace

std::shared_ptr<CapabilityProbe> CapabilityProbe::shared()
{
    // The lock spans both the check and the creation, so simultaneous first callers get the same
    // probe. The returned pointer keeps that probe alive even if setShared() replaces it
    // meanwhile.
    const std::lock_guard lock(sharedMutex());
    if (!sharedSlot())
        sharedSlot() = createSystemProbe();
    return sharedSlot();
}

void CapabilityProbe::setShared(std::shared_ptr<CapabilityProbe> probe)
{
    const std::lock_guard lock(sharedMutex());
    // Setting a null pointer empties the slot, and the next shared() then creates a system probe.
    sharedSlot() = std::move(probe);
}

std::shared_ptr<CapabilityProbe> CapabilityProbe::createSystemProbe()
{
    return std::make_shared<SystemCapabilityProbe>();
}

// ---- Manual probe ------------------------------------------------------------------------

ManualCapabilityProbe::Answers ManualCapabilityProbe::answers() const
{
    // Returns a copy made under the lock, so a reader never sees a half-written set of answers.
    const std::lock_guard lock(m_mutex);
    return m_answers;
}

void ManualCapabilityProbe::setAnswers(const Answers &answers)
{
    const std::lock_guard lock(m_mutex);
    m_answers = answers;
}

int ManualCapabilityProbe::screenProbeCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_screenProbes;
}

CaptureAuthorization ManualCapabilityProbe::cameraAuthorization()
{
    return answers().camera;
}

CaptureAuthorization ManualCapabilityProbe::microphoneAuthorization()
{
    return answers().microphone;
}

bool ManualCapabilityProbe::accessibilityTrusted()
{
    return answers().accessibility;
}

bool ManualCapabilityProbe::screenCapturePreflight()
{
    return answers().screenPreflight;
}

bool ManualCapabilityProbe::windowListReadable()
{
    return answers().windowListReadable;
}

void ManualCapabilityProbe::probeScreenCapture(std::function<void(bool)> answer)
{
    Answers a;
    {
        // The count and the answers are taken under one lock, which is released before anything is
        // queued.
        const std::lock_guard lock(m_mutex);
        ++m_screenProbes;
        a = m_answers;
    }
    // The request has been counted by now, but the callback is dropped without being called, which
    // lets a caller be exercised with a probe that stays silent.
    if (!a.screenProbeAnswers)
        return;
    DispatchQueue::global().async(
        [answer = std::move(answer), result = a.screenProbeResult] { answer(result); });
}

void ManualCapabilityProbe::notificationAuthorization(
    std::function<void(NotificationAuthorization)> answer)
{
    // The value is captured when the call is made, so a later setAnswers() does not alter an
    // answer already queued.
    DispatchQueue::global().async(
        [answer = std::move(answer), value = answers().notifications] { answer(value); });
}

} // namespace qv
