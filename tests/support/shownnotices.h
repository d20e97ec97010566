#pragma once

#include "platform/notifications/toastpanel.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QStringList>

namespace qvtest {

// Records the title and text of every notice panel the program shows while it lives (its own
// panel: no notification service answers in the tests), each as "title: text".
class ShownNotices : public QObject
{
public:
    ShownNotices() { qApp->installEventFilter(this); }
    ~ShownNotices() override { qApp->removeEventFilter(this); }
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *panel = qobject_cast<qv::ToastPanel *>(watched))
                shown.append(panel->title() + QStringLiteral(": ") + panel->body());
        return false;
    }
};

} // namespace qvtest
