/*
 * Turns a key press into an action name and calls the method of that name on a widget. The event
 * filter lets through only presses that arrive at the focused widget, asks for the action, and
 * then walks up from that widget until one offers it. The result of that call decides whether the
 * press is consumed or delivered as usual.
 */
#include "app/editkeyequivalents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QWidget>

QString EditKeyEquivalents::actionFor(const QKeyEvent &event)
{
    // The comparisons below are exact, so a modifier kept in this mask blocks the shortcut: Ctrl+C
    // with the group switch held matches nothing.
    const Qt::KeyboardModifiers mods = event.modifiers()
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier
           | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if (mods == Qt::ControlModifier) {
        switch (event.key()) {
        case Qt::Key_X:
            return QStringLiteral("cut");
        case Qt::Key_C:
            return QStringLiteral("copy");
        case Qt::Key_V:
            return QStringLiteral("paste");
        case Qt::Key_Z:
            return QStringLiteral("undo");
        case Qt::Key_Y:
            return QStringLiteral("redo");
        case Qt::Key_A:
            return QStringLiteral("selectAll");
        case Qt::Key_W:
            return QStringLiteral("close");
        default:
            return {};
        }
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event.key() == Qt::Key_Z)
        return QStringLiteral("redo");
    return {};
}

bool EditKeyEquivalents::sendAction(QWidget *focus, const QString &action)
{
    if (action == QLatin1String("close")) {
        QWidget *window = focus ? focus->window() : QApplication::activeWindow();
        if (!window || !window->isVisible())
            return false;
        // A window may refuse to close; the result is then false and the key press goes on to the
        // widget.
        return window->close();
    }
    // The empty brackets match only methods without parameters: "copy" looks for "copy()".
    const QByteArray signature = action.toLatin1() + "()";
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        // The first widget with the method ends the walk, even if the call fails. The direct call
        // has finished before the key press is reported as handled.
        if (w->metaObject()->indexOfMethod(signature.constData()) >= 0)
            return QMetaObject::invokeMethod(w, action.toLatin1().constData(),
                                             Qt::DirectConnection);
    }
    return false;
}

bool EditKeyEquivalents::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // Handle each press once, at the widget that has the focus.
    if (watched != QApplication::focusWidget())
        return false;
    const QString action = actionFor(*static_cast<QKeyEvent *>(event));
    if (action.isEmpty())
        return false;
    return sendAction(static_cast<QWidget *>(watched), action);
}
