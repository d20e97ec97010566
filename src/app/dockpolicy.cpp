/*
 * Derives one process-wide flag from a scan of the top-level windows, which are recognised by a
 * property stored on the window itself.
 */
#include "app/dockpolicy.h"

#include <QApplication>
#include <QWidget>

#include <atomic>

namespace {
std::atomic<bool> g_regular{false};
}

void DockPolicy::setRegular(bool regular)
{
    g_regular = regular;
}

bool DockPolicy::isRegular()
{
    return g_regular;
}

void DockPolicy::markShowDock(QWidget *window)
{
    if (!window)
        return;
    window->setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    // Changing a flag hides a window that is already showing, so mark it before show() or show it
    // again afterwards.
    window->setWindowFlag(Qt::Tool, false);
}

bool DockPolicy::isShowDock(const QWidget *window)
{
    return window && window->property("qvIdentifier").toString() == QLatin1String("ShowDock");
}

void DockPolicy::checkDockState()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (isShowDock(window) && (window->isVisible() || window->isMinimized())) {
            setRegular(true);
            return;
        }
    }
    setRegular(false);
}
