#include "app/capturewiring.h"

#include "capture/screenshotmanager.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/displaysession.h"
#include "shell/permissiongate.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

namespace CaptureWiring {

namespace {

// How long a start waits for its overlay to be painted before it goes on with start-up.
constexpr int kOverlayPaintWaitMs = 3000;

// Calls that must reach the controller on the main thread hop there.
void onMain(std::function<void()> work)
{
    if (qv::DispatchQueue::isMainThread())
        work();
    else
        qv::DispatchQueue::main().async(std::move(work));
}

class ScreenshotCapturePort : public CapturePort,
                              public std::enable_shared_from_this<ScreenshotCapturePort>
{
public:
    void start() override
    {
        bind();
        onMain([] { ScreenshotManager::shared().start(); });
    }
    void startWithTimed(bool timed) override
    {
        bind();
        // The timed command opens the timed region view: its countdown ends in a picture of the
        // live screen.
        onMain([timed] {
            if (timed)
                ScreenshotManager::shared().startTimedRegion();
            else
                ScreenshotManager::shared().startWithTimed(false);
        });
    }
    void startWithScrolling(bool scrolling) override
    {
        bind();
        onMain([scrolling] { ScreenshotManager::shared().startWithScrolling(scrolling); });
    }
    void hotkeyDidFire() override { ScreenshotManager::shared().hotkeyDidFire(); }
    void whenOnScreen(std::function<void()> work) override
    {
        onMain([work = std::move(work)]() mutable {
            ScreenshotManager::shared().whenOverlayShown(std::move(work));
        });
    }
    void cancelEarlyPressWatch() override { ScreenshotManager::shared().cancelEarlyPressWatch(); }
    void control(const QString &name) override
    {
        ScreenshotManager &manager = ScreenshotManager::shared();
        if (name == QLatin1String("toggleRecording"))
            manager.toggleRecording();
        else if (name == QLatin1String("pauseResume"))
            manager.pauseResume();
        else if (name == QLatin1String("discardRecording"))
            manager.discardRecording();
        else
            Logger::log(QStringLiteral("Scrolling capture control ") + name
                            + QStringLiteral(" has no capture to act on"),
                        LogType::Recording);
    }

private:
    // The controller reports through this port's callbacks, which the dispatcher sets.
    void bind()
    {
        std::weak_ptr<ScreenshotCapturePort> weak = weak_from_this();
        onMain([weak] {
            ScreenshotManager &manager = ScreenshotManager::shared();
            // The scrolling capture asks the permission gate before its window opens.
            manager.ensurePermissions
                = [](int tool, std::function<void()> proceed, std::function<void()> blocked) {
                      PermissionGate::ensure(tool, std::move(proceed), std::move(blocked));
                  };
            manager.didFinish = [weak](const QImage &image, const QString &path, qreal scale) {
                auto self = weak.lock();
                if (!self || !self->didFinish)
                    return;
                const auto report = self->didFinish;
                report(image.isNull() ? QVariant() : QVariant::fromValue(image), path, scale);
            };
            manager.onError = [weak](const QString &error) {
                auto self = weak.lock();
                if (!self || !self->onError)
                    return;
                const auto report = self->onError;
                report(error);
            };
        });
    }
};

} // namespace

std::shared_ptr<CapturePort> capturePort()
{
    static const std::shared_ptr<CapturePort> port = std::make_shared<ScreenshotCapturePort>();
    return port;
}

void install(QVUIManager::Components &components)
{
    components.screenshotManager = [] { return capturePort(); };
}

bool openOverlayBeforeStartUp(const QStringList &arguments)
{
    if (arguments != QStringList{QStringLiteral("--capture-screenshot")} || qv::runsOnWayland())
        return false;
    // The capture reads its settings (sound, magnifier, ...) from here on: the shipped defaults
    // stand behind the stored values from the start, as start-up would register them. Whatever
    // the home holds (a first start, a user who never signed in), the capture comes first.
    qv::UserDefaults::standard().registerDefaultsFromPropertyList();
    capturePort()->start();
    const QList<QPointer<ScreenOverlay>> overlays = ScreenshotManager::shared().overlays();
    if (overlays.isEmpty())
        return false;
    // The overlay is painted once the server has mapped it; until then the events that come in
    // are handled, the user's own excepted (they wait for the program's event loop).
    const auto painted = [&overlays] {
        for (const QPointer<ScreenOverlay> &overlay : overlays) {
            if (overlay && !(overlay->windowHandle() && overlay->windowHandle()->isExposed()))
                return false;
        }
        return true;
    };
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, &painted] {
        if (painted())
            loop.quit();
    });
    QTimer::singleShot(kOverlayPaintWaitMs, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!painted())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Logger::log(QStringLiteral("[Screenshot] overlay up before start-up%1")
                    .arg(painted() ? QString() : QStringLiteral(" (not yet painted)")),
                LogType::Recording);
    return true;
}

} // namespace CaptureWiring
