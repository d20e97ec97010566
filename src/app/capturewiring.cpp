#include "app/capturewiring.h"

#include "capture/screenshotmanager.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "shell/permissiongate.h"

namespace CaptureWiring {

namespace {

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

} // namespace CaptureWiring
