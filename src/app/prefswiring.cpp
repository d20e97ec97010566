/*
 * Opens the preferences, onboarding, screenshot and note windows for the dispatcher by name, and
 * ties the hot keys and the folder watcher to program events. The windows, the hot-key pointer and
 * the account-pane flag are globals shared by the hooks. A QPointer turns null when its window is
 * destroyed, which is how the openers know whether to make a new one. The hooks look up the hot
 * keys when called, so install() can run before launched() supplies them; launched() with null
 * takes them away again.
 */
#include "app/prefswiring.h"

#include "account/userinfocontroller.h"
#include "app/dockpolicy.h"
#include "app/itemaccess.h"
#include "capture/screenshotfolderwatcher.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/shortcuthotkeys.h"
#include "prefs/window/enablescreenshotwindow.h"
#include "prefs/window/hotkeyonboardingwindow.h"
#include "prefs/window/notetextview.h"
#include "prefs/window/notewindow.h"
#include "prefs/window/preferenceswindow.h"
#include "ui/windowfront.h"

#include <QPointer>

namespace PrefsWiring {

namespace {

// Borrowed, not owned: launched() sets it, and clears it when the program ends.
ShortcutHotkeys *g_hotkeys = nullptr;
QPointer<PreferencesWindow> g_preferences;
QPointer<HotkeyOnboardingWindow> g_onboarding;
QPointer<EnableScreenshotWindow> g_enableScreenshot;
QPointer<NoteWindow> g_note;
// Remembered apart from the window, because the pane can be enabled before the preferences are
// first opened; makePreferences() applies it to a new window.
bool g_accountPaneEnabled = false;

// The hot-key callbacks test g_hotkeys at the time of the call, so a window made early still sees
// hot keys that arrive later. Without them the queries give an empty list and a default route. A
// watch requested while there are none is not kept for later.
PrefsServices services()
{
    PrefsServices s;
    s.handleMessage
        = [](const QVMessagePtr &message) { QVUIManager::sharedManager()->handleMessage(message); };
    s.refreshScreenshotWatcher = [] { ScreenshotFolderWatcher::shared().refreshMonitoring(); };
    s.stopScreenshotWatcher = [] { ScreenshotFolderWatcher::shared().stopMonitoring(); };
    s.userRole = [] { return UserInfoController::shared().userRole(); };
    s.unavailableHotkeys = [] {
        return g_hotkeys ? g_hotkeys->unavailableHotkeys() : QList<std::pair<QString, QString>>();
    };
    s.hotkeyRoute = [] { return g_hotkeys ? g_hotkeys->route() : HotkeyRoute(); };
    s.watchHotkeyRoute = [](QObject *context, std::function<void()> changed) {
        if (g_hotkeys)
            g_hotkeys->watchRoute(context, changed);
    };
    s.refreshHotkeyRoute = [] {
        if (g_hotkeys)
            g_hotkeys->refreshRoute();
    };
    return s;
}

PreferencesWindow *makePreferences()
{
    if (!g_preferences) {
        g_preferences = new PreferencesWindow(services());
        g_preferences->setAccountPaneEnabled(g_accountPaneEnabled);
        DockPolicy::markShowDock(g_preferences);
    }
    return g_preferences;
}

void showOnboarding(const QString &identifier)
{
    // A fresh window each time, replacing the one before.
    if (g_onboarding)
        g_onboarding->close();
    g_onboarding = new HotkeyOnboardingWindow;
    g_onboarding->setupForAppWithID(identifier);
    g_onboarding->show();
    g_onboarding->raise();
    g_onboarding->activateWindow();
}

void showEnableScreenshot(const QString &path)
{
    if (!g_enableScreenshot) {
        g_enableScreenshot = new EnableScreenshotWindow(services());
        DockPolicy::markShowDock(g_enableScreenshot);
        // Every ending closes the window and lets it go; the next offer makes a new one.
        g_enableScreenshot->setAttribute(Qt::WA_DeleteOnClose);
        // The callback holds this particular window rather than reading the global, so a late
        // finish can't close a successor; once the window is deleted, the pointer is null and
        // nothing happens.
        QPointer<EnableScreenshotWindow> window = g_enableScreenshot;
        g_enableScreenshot->finished = [window] {
            if (window)
                window->close();
        };
    }
    // Set on every opening, also for a window already up, so an empty path clears the one left by
    // the previous offer.
    g_enableScreenshot->screenshotPath
        = path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    g_enableScreenshot->show();
    g_enableScreenshot->raise();
    g_enableScreenshot->activateWindow();
}

// One compose window for the whole run, reused for every opening.
void showNote()
{
    if (!g_note) {
        g_note = new NoteWindow(services());
        DockPolicy::markShowDock(g_note);
    }
    qv::ui::bringForward(g_note);
    // Focus goes to the text once the window is in front, so typing can start at once.
    g_note->textView->setFocus();
}

} // namespace

void install(QVUIManager::Components &components)
{
    // The handler that was there runs first, and the watcher hears of the finished files
    // afterwards.
    components.uploadFilesDone = [next = components.uploadFilesDone](const QStringList &files) {
        if (next)
            next(files);
        ScreenshotFolderWatcher::uploadDoneWith(files);
    };
    auto &hooks = components.hooks;
    // Whole names are matched first, then the two prefixes, whose remainder becomes the argument:
    // "CONTROL_ENABLE_SCREENSHOT:/a/b.png" calls showEnableScreenshot("/a/b.png"). A name handled
    // here doesn't reach the earlier hook; with no earlier hook, an unknown name is ignored.
    hooks.openWindow = [next = hooks.openWindow](const QString &name) {
        static const QString onboarding = QStringLiteral("CONTROL_HOTKEY_ONBOARDING:");
        static const QString enableScreenshot = QStringLiteral("CONTROL_ENABLE_SCREENSHOT:");
        if (name == QLatin1String("CONTROL_PREFERENCE")) {
            makePreferences()->present();
        } else if (name == QLatin1String("CLOSE_PREFERENCE")) {
            // A close request doesn't make a window just to close it.
            if (g_preferences)
                g_preferences->close();
        } else if (name == QLatin1String("CONTROL_NOTE")) {
            showNote();
        } else if (name.startsWith(enableScreenshot)) {
            showEnableScreenshot(name.mid(enableScreenshot.size()));
        } else if (name.startsWith(onboarding)) {
            showOnboarding(name.mid(onboarding.size()));
        } else if (next) {
            next(name);
        }
    };
    hooks.editNote = [](const QVariantMap &note) {
        // Has to come first: it makes the window when there is none, and the next statement
        // dereferences g_note unchecked.
        showNote();
        g_note->editNoteWithName(note.value(QStringLiteral("name")).toString(),
                                 note.value(QStringLiteral("path")).toString(),
                                 note.value(QStringLiteral("code")).toString());
    };
    hooks.setAccountPaneEnabled = [](bool enabled) {
        g_accountPaneEnabled = enabled;
        if (g_preferences)
            g_preferences->setAccountPaneEnabled(enabled);
    };
    // The editor's hot keys are taken while it is open; the calls pair one to one.
    hooks.annotationEditorDidOpen = [] {
        // The pointer is tested inside the task, not when it is posted, because launched(nullptr)
        // may run in between.
        qv::DispatchQueue::main().async([] {
            if (g_hotkeys)
                g_hotkeys->registerAnnotateShortcuts();
        });
    };
    hooks.annotationEditorDidClose = [] {
        qv::DispatchQueue::main().async([] {
            if (g_hotkeys)
                g_hotkeys->unregisterAnnotateShortcuts();
        });
    };
    // The screenshot-folder watcher: started after sign-in when automatic upload is on, stopped
    // with the program; it deletes a user's screenshot once the upload of its copy completed.
    hooks.startScreenshotFolderWatcher = [] {
        qv::DispatchQueue::main().async(
            [] { ScreenshotFolderWatcher::shared().startMonitoring(); });
    };
    hooks.stopScreenshotFolderWatcher = [] {
        qv::DispatchQueue::main().async([] { ScreenshotFolderWatcher::shared().stopMonitoring(); });
    };
}

void launched(ShortcutHotkeys *hotkeys)
{
    g_hotkeys = hotkeys;
    auto &watcher = ScreenshotFolderWatcher::shared();
    if (!hotkeys) {
        // The program is ending.
        watcher.stopMonitoring();
        return;
    }
    // The files are read through the registered accessors, so the watcher needs no knowledge of
    // item types. An item no accessor table accepts, or a table without a files reader, gives an
    // empty list.
    watcher.setItemFiles([](const QVariant &item) {
        const UploadItemAccess *access = UploadItemAccess::forItem(item);
        return access && access->files ? access->files(item) : QStringList();
    });
    // Written at every launch, so a true left by an earlier run doesn't carry over.
    qv::UserDefaults::standard().setBool(QStringLiteral("screencast.dnd"), false);
}

// This and the getters below don't make a window; they also give null after one has been
// destroyed.
PreferencesWindow *preferencesWindow()
{
    return g_preferences;
}

HotkeyOnboardingWindow *onboardingWindow()
{
    return g_onboarding;
}

EnableScreenshotWindow *enableScreenshotWindow()
{
    return g_enableScreenshot;
}

NoteWindow *noteWindow()
{
    return g_note;
}

} // namespace PrefsWiring
