#pragma once

// A question or notice in a message box that nothing waits for. A box run by exec() turns the
// whole program deaf for as long as it is open: the capture overlay takes no drag, its Escape
// answers the box, the icon opens nothing, and a command handed over by a later start waits.
// Shown this way the box blocks at most the window it belongs to, and only its own buttons
// answer it.

#include <functional>

class QAbstractButton;
class QDialog;
class QMessageBox;
class QObject;
class QString;

namespace QuestionBox {

// Shows the box (made on the heap, texts and buttons set) and returns at once. When the box is
// answered or closed, `answered` gets the button that closed it (null when none did), unless
// `context` is gone by then; the box then deletes itself. A box with a parent blocks that
// parent's window while it is open; a box of its own blocks nothing. A box still open when the
// program quits goes with it.
void ask(QMessageBox *box, const QObject *context,
         std::function<void(QAbstractButton *clicked)> answered = {});

// The same for any dialog: `finished` gets its result (QDialog::Accepted or Rejected).
void open(QDialog *dialog, const QObject *context, std::function<void(int result)> finished = {});

// A question that can be asked again while it is still open (a hot key pressed twice, a command
// repeated) is asked once: while a dialog with this object name is on screen, it is raised and
// takes the keyboard, and the answer is true; the caller then asks nothing new.
bool raiseOpen(const QString &name);

} // namespace QuestionBox
