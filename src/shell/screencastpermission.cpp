/*
 * Answers permission requests by re-reading what the desktop offers through the shared capability
 * probe, then either calls the completion or puts an explanation in front of the user. Notices
 * pass through one function, which hands them to an installed presenter or, without one, queues a
 * message box on the main thread. The presenter is shared between threads and guarded by a mutex,
 * so it can be replaced while another thread shows a notice. Names and enum values convert both
 * ways through a single switch, which keeps the two directions in step.
 */
#include "shell/screencastpermission.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/permissions/capabilityprobe.h"
#include "platform/screen/displaysession.h"

#include <QMessageBox>

#include <mutex>

namespace {

std::mutex g_presenterMutex;
PermissionRequests::NoticePresenter g_presenter;

void presentText(ScreencastPermission permission, const QString &text)
{
    // Copied under the lock and called after it is released: std::mutex is not recursive, so a
    // presenter that itself called setNoticePresenter() would otherwise deadlock.
    PermissionRequests::NoticePresenter presenter;
    {
        const std::lock_guard lock(g_presenterMutex);
        presenter = g_presenter;
    }
    if (presenter) {
        // An installed presenter runs on the caller's thread; only the default box below is moved
        // to the main queue.
        presenter(permission, text);
        return;
    }
    // Widgets may be created only on the GUI thread, so the box is built there from a copy of the
    // text.
    qv::DispatchQueue::main().async([text] {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Quorvella"), text,
                                    QMessageBox::Ok);
        // show() does not block and nothing keeps the pointer, so the box has to delete itself
        // when it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        box->show();
    });
}

void present(ScreencastPermission permission)
{
    presentText(permission, PermissionRequests::explanation(permission));
}

} // namespace

void PermissionRequests::presentNotificationsHelp()
{
    // No enum value stands for notifications, so a presenter sees none together with a text that
    // is not empty.
    presentText(ScreencastPermission::none,
                QStringLiteral("Quorvella shows notifications through your desktop's notification "
                               "service. Start a notification daemon for your session (most "
                               "desktops run one), then open this window again."));
}

QString permissionRawValue(ScreencastPermission permission)
{
    switch (permission) {
    case ScreencastPermission::camera:
        return QStringLiteral("Camera");
    case ScreencastPermission::microphone:
        return QStringLiteral("Microphone");
    case ScreencastPermission::recorder:
        return QStringLiteral("Recorder");
    case ScreencastPermission::screenshot:
        return QStringLiteral("Screenshot");
    case ScreencastPermission::accessibility:
        return QStringLiteral("Accessibility");
    case ScreencastPermission::none:
        break;
    }
    return QStringLiteral("None");
}

std::optional<ScreencastPermission> permissionFromName(const QString &name)
{
    const QString lower = name.toLower();
    // A value left out of this list would still have a name but could not be found by it. "NONE"
    // gives an optional holding none, which differs from the nullopt of an unknown name.
    for (auto p : {ScreencastPermission::camera, ScreencastPermission::microphone,
                   ScreencastPermission::recorder, ScreencastPermission::screenshot,
                   ScreencastPermission::accessibility, ScreencastPermission::none}) {
        if (permissionRawValue(p).toLower() == lower)
            return p;
    }
    return std::nullopt;
}

void PermissionRequests::request(ScreencastPermission permission,
                                 std::function<void(bool)> completion)
{
    const auto probe = qv::CapabilityProbe::shared();
    switch (permission) {
    case ScreencastPermission::camera:
    case ScreencastPermission::microphone: {
        const auto status = permission == ScreencastPermission::camera
            ? probe->cameraAuthorization()
            : probe->microphoneAuthorization();
        if (status == qv::CaptureAuthorization::denied) {
            present(permission);
            return;
        }
        // Every status but denied gets here: authorized answers true, anything else false. The
        // answer is worked out before queuing, so it reflects the moment of the request.
        if (completion) {
            qv::DispatchQueue::global().async(
                [completion, ok = status == qv::CaptureAuthorization::authorized] {
                    completion(ok);
                });
        }
        return;
    }
    // Unlike the device branch, this one calls the completion directly, on the caller's thread and
    // before request() returns.
    case ScreencastPermission::accessibility:
        if (probe->accessibilityTrusted()) {
            if (completion)
                completion(true);
        } else {
            present(permission);
        }
        return;
    case ScreencastPermission::recorder:
    case ScreencastPermission::screenshot:
        qv::DispatchQueue::main().async([] { requestScreenRecording(); });
        return;
    case ScreencastPermission::none:
        return;
    }
}

void PermissionRequests::requestScreenRecording()
{
    // Screenshot requests end up here too, so a presenter is told recorder for both kinds.
    if (!qv::CapabilityProbe::shared()->screenCapturePreflight())
        present(ScreencastPermission::recorder);
    // Set whichever way the check went: true means that the check ran, not that capture was
    // missing.
    qv::UserDefaults::standard().setBool(QStringLiteral("permissions.showscreenprompt"), true);
}

void PermissionRequests::setNoticePresenter(NoticePresenter presenter)
{
    // An empty function brings the message box back. A notice already being shown keeps using its
    // own copy of the old presenter.
    const std::lock_guard lock(g_presenterMutex);
    g_presenter = std::move(presenter);
}

QString PermissionRequests::explanation(ScreencastPermission permission)
{
    switch (permission) {
    case ScreencastPermission::camera:
        return QStringLiteral(
            "Quorvella cannot open your camera. Make sure your user may use video devices (on "
            "most systems: membership in the \"video\" group), then try again.");
    case ScreencastPermission::microphone:
        return QStringLiteral(
            "Quorvella cannot reach the sound server. Start PulseAudio or PipeWire for your "
            "session, then try again.");
    case ScreencastPermission::accessibility:
        // The advice depends on the session: under Wayland the session itself has to change, under
        // X11 the display lacks an extension.
        if (qv::runsOnWayland())
            return QStringLiteral(
                "Scrolling capture and global shortcuts need an X11 session: a Wayland desktop "
                "lets no program scroll another program's window or watch keys pressed "
                "elsewhere. Log in to an X11 session to use them.");
        return QStringLiteral(
            "Scrolling capture and global shortcuts need an X11 session whose display offers the "
            "XTest and XInput2 extensions. Log in to an X11 session, then try again.");
    case ScreencastPermission::recorder:
    case ScreencastPermission::screenshot:
        return QStringLiteral(
            "Quorvella cannot read the screen. Screen capture needs an X11 session (or XWayland "
            "with a reachable DISPLAY). Log in to an X11 session, then relaunch Quorvella.");
    case ScreencastPermission::none:
        break;
    }
    return {};
}
