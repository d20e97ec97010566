#pragma once

// Edited pictures kept when the session ends and the program cannot wait for an answer (the
// session manager's SIGTERM at logout, its request to save): each editor's unsaved work is
// written, with what was drawn on it, as a PNG into the folder "Kept edits" of the program's
// data folder (mode 0700, the files 0600). The next start offers each one: Open goes on editing
// it in the editor, Discard throws it away; either way the kept file goes.

#include <QString>

namespace KeptEdits {

// <data>/com.quorvella.Quorvella/Kept edits.
QString folder();

// Writes the unsaved work of every editor on screen (the same file again for an editor kept
// before). How many pictures were kept.
int keepUnsavedWork();

// At a start: asks about the oldest kept picture, if any ("Open" opens it in the editor,
// "Discard" removes it and asks about the next). Returns at once.
void offer();

} // namespace KeptEdits
