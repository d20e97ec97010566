/*
 * Gives the recording controls' windows their common flags, name and activation behaviour, and
 * restacks them on demand.
 */
#include "recording/controls/recorderwindows.h"

#include "ui/windownames.h"

#include <QWidget>

namespace RecorderWindows {

void configure(QWidget *window, const QString &identifier, Level level)
{
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
        | Qt::X11BypassWindowManagerHint;
    if (level == Level::overlay || level == Level::drawing)
        flags |= Qt::NoDropShadowWindowHint;
    window->setWindowFlags(flags);
    WindowNames::name(window, identifier);
    window->setAttribute(Qt::WA_ShowWithoutActivating, level != Level::overlay);
}

void raiseInOrder(std::initializer_list<QWidget *> windows)
{
    // Each raise puts its window on top, so the last one listed ends uppermost; null and hidden
    // entries are skipped.
    for (QWidget *w : windows)
        if (w && w->isVisible())
            w->raise();
}

} // namespace RecorderWindows
