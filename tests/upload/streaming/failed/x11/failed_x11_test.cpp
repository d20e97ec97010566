// The failed-uploads window on a real X display: however the user put it away, the user menu's
// "Show Failed Uploads" brings it back on screen and active. A second X client does what the
// window manager does (the frame's close button, minimizing); Escape comes through XTest.

#include "testsupport.h"
#include "upload/streaming/faileduploadspresenter.h"
#include "upload/streaming/faileduploadswindow.h"
#include "upload/streaming/pendingrecordingrecovery.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QGuiApplication>
#include <QUuid>
#include <QWindow>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One way to put the window out of sight; the loop below runs `act`, then checks the result
// according to `minimized`.
struct PutAway
{
    const char *how;
    std::function<void(FailedUploadsWindow *, qvtest::XTestInput &)> act;
    bool minimized; // put out of sight but still open
};

} // namespace

TEST(FailedUploadsWindowX11, ShowFailedUploadsBringsItBackHoweverItWasPutAway)
{
    // A fresh UUID gives each run its own folder, so records from an earlier run can't turn up in
    // the store.
    const QString base = qvtest::testHome() + QStringLiteral("/x11-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto store = std::make_shared<PendingRecordingStore>(base + QStringLiteral("/PendingUploads"));
    auto recovery = std::make_shared<PendingRecordingRecovery>(
        store, std::make_shared<NativeFailedUploadPrompter>(), PendingRecoveryEnvironment{});
    auto presenter = std::make_shared<FailedUploadsPresenter>(store, recovery);
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());

    const auto window = [&] { return presenter->host().window(); };
    const auto onScreenAndActive = [&] {
        return qvtest::waitUntil(
            [&] {
                // Qt's flags can change before the X server has mapped the window, so the server
                // is asked as well, and the focus must have arrived too.
                return window()->isVisible() && !window()->isMinimized()
                    && qvtest::isViewable(xcb_window_t(window()->winId()))
                    && QGuiApplication::focusWindow() == window()->windowHandle();
            },
            20000);
    };

    const PutAway cases[] = {
        {"the frame's close button",
         [](FailedUploadsWindow *w, qvtest::XTestInput &) {
             ASSERT_TRUE(qvtest::sendDeleteWindow(xcb_window_t(w->winId())));
         },
         false},
        {"Escape",
         [](FailedUploadsWindow *w, qvtest::XTestInput &keys) {
             // An XTest key names no target window; the server delivers it by the current focus,
             // which may follow the pointer.
             keys.move(w->geometry().center());
             keys.key(XK_Escape);
         },
         false},
        {"minimizing",
         [](FailedUploadsWindow *w, qvtest::XTestInput &) {
             ASSERT_TRUE(qvtest::iconifyWindow(xcb_window_t(w->winId())));
         },
         true},
    };
    presenter->showFailedUploads();
    ASSERT_TRUE(onScreenAndActive());
    for (const PutAway &c : cases) {
        SCOPED_TRACE(c.how);
        // Read before the act, so the wait below watches the X window that was on screen; winId()
        // can create a new native window if the old one is gone.
        const xcb_window_t shown = xcb_window_t(window()->winId());
        c.act(window(), input);
        // Without this wait the next show could run before the close or minimize takes effect, and
        // the final check could pass on the old state.
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                // A minimized window still counts as visible to Qt, so that case tests
                // isMinimized() instead.
                return !qvtest::isViewable(shown)
                    && (c.minimized ? window()->isMinimized() : !window()->isVisible());
            },
            20000));
        presenter->showFailedUploads();
        // This also sets up the next case, which starts from a shown, active window.
        EXPECT_TRUE(onScreenAndActive());
    }
}
