#include "app/requestswiring.h"

#include "app/qvuimanager.h"
#include "core/messagebus.h"
#include "requests/requestwindowcontroller.h"
#include "ui/confettiview.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace RequestsWiring {

void celebrate()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    auto *controller = new ConfettiViewController(screen->geometry());
    ConfettiView *view = controller->view();
    view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                         | Qt::WindowTransparentForInput);
    view->setObjectName(QStringLiteral("requestConfetti"));
    view->setGeometry(screen->geometry());
    view->show();
    controller->startConfetti();
    // The celebration fades out within 3 s; the window goes a moment later, at once rather than
    // through a later deletion, which a program ending meanwhile would never reach.
    QTimer::singleShot(3500, controller, [controller] { delete controller; });
}

void install()
{
    RequestWindowController::Services services;
    services.handleMessage = [](const QString &name, const QVariant &data) {
        if (const auto ui = QVUIManager::sharedManager())
            ui->handleMessage(makeMessage(name, data));
    };
    services.celebrate = [] { celebrate(); };
    RequestWindowController::setSharedServices(std::move(services));
}

} // namespace RequestsWiring
