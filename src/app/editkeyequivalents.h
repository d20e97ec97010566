#pragma once

// The standard editing shortcuts work in whatever widget has the keyboard focus, whether or not
// a menu offers them: Ctrl+X cut, Ctrl+C copy, Ctrl+V paste, Ctrl+Z undo, Ctrl+A select all,
// Ctrl+W close, Ctrl+Shift+Z and Ctrl+Y redo. Only Ctrl alone or Ctrl+Shift alone count; with Alt,
// Meta or the keypad modifier held the key goes on unchanged. The action is sent to the focused
// widget (then its parents) as a slot call; when nobody has the slot, the key goes on as usual.

#include <QObject>
#include <QString>

class QKeyEvent;
class QWidget;

class EditKeyEquivalents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The action of a key press, or the empty text.
    static QString actionFor(const QKeyEvent &event);
    // Sends the action to the widget or the first parent that has it; true when one did.
    static bool sendAction(QWidget *focus, const QString &action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
