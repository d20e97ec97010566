/*
 * Restores, shows, raises and activates a window in that order; null is ignored.
 */
#include "ui/windowfront.h"

#include <QWidget>

namespace qv::ui {

void bringForward(QWidget *window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace qv::ui
