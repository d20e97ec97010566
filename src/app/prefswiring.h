#pragma once

// The preferences window and the hot-key onboarding window in the real program. install() makes
// the dispatcher open them by name ("CONTROL_PREFERENCE", "CLOSE_PREFERENCE",
// "CONTROL_HOTKEY_ONBOARDING:<application identifier>", "CONTROL_ENABLE_SCREENSHOT:<path>", the
// compose-note window "CONTROL_NOTE", which also opens uploaded notes for editing; other
// names go to the hook that was there), enable the account pane with the sign-in, and take the
// editor's hot keys while the editor is open, and run the screenshot-folder watcher. launched()
// joins the program's hot keys once they are live.

#include "app/qvuimanager.h"

class EnableScreenshotWindow;
class HotkeyOnboardingWindow;
class NoteWindow;
class PreferencesWindow;
class ShortcutHotkeys;

namespace PrefsWiring {

void install(QVUIManager::Components &components);
// The hot keys of the running program (none: the pane reports nothing unavailable). Also what the
// preferences do at launch: recordings never start with notifications silenced.
void launched(ShortcutHotkeys *hotkeys);

// The window, made on first use (main thread); null while none was made.
PreferencesWindow *preferencesWindow();
HotkeyOnboardingWindow *onboardingWindow();
EnableScreenshotWindow *enableScreenshotWindow();
NoteWindow *noteWindow();

} // namespace PrefsWiring
