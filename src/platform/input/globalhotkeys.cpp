/*
 * Turns Mac key codes and modifier flags into X11 key grabs on the root window and calls an action
 * when a grabbed key is pressed. Registration resolves the key code to a keysym and then to this
 * keyboard's keycode, and stores the entry in one process-wide registry, keyed by identifier. The
 * registry is also Qt's native event filter: it matches incoming key presses against the stored
 * entries. Suspending releases the grabs but keeps the entries, so resuming can take them again.
 * Reasons for failed grabs are kept beside the entries, and an identifier can appear in both after
 * a resume that failed.
 */
#include "platform/input/globalhotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace qv {

namespace {

// Single bits (17 to 20) of the flags given to xModifiersForMacFlags, so they can be combined and
// tested independently.
constexpr qint64 kShift = 131072;
constexpr qint64 kControl = 262144;
constexpr qint64 kOption = 524288;
constexpr qint64 kCommand = 1048576;

// One registered hot key. The modifiers are stored without lock bits; grab() and ungrab() add
// those themselves.
struct Grab
{
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
    GlobalHotKeys::Action action;
    // True only while the server holds the grabs. An entry registered during suspension, or
    // refused on resume, stays here with false and is skipped by the event filter.
    bool grabbed = false;
};

// Handles borrowed from Qt's own X11 connection; they are not closed here.
struct X11
{
    Display *display = nullptr;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
};

// Fetches the handles afresh on each call. Returns nothing outside an X11 session and then writes
// the cause to `reason`, which may be null.
std::optional<X11> x11(QString *reason)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        if (reason)
            *reason = qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
                ? QStringLiteral("global hot keys are not available under Wayland")
                : QStringLiteral("global hot keys need an X11 session");
        return std::nullopt;
    }
    auto *native
        = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->display() || !native->connection()) {
        if (reason)
            *reason = QStringLiteral("global hot keys need an X11 display");
        return std::nullopt;
    }
    X11 x;
    x.display = native->display();
    x.connection = native->connection();
    x.root = static_cast<xcb_window_t>(DefaultRootWindow(x.display));
    return x;
}

// The lock modifiers in this session: Caps Lock and whatever modifiers Num Lock and Scroll Lock
// are mapped to.
QList<uint16_t> lockCombinations(Display *display)
{
    // Zero means the key is mapped to no modifier; such a lock is skipped when the combinations
    // are built.
    uint16_t numLock = 0;
    uint16_t scrollLock = 0;
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        const KeyCode num = XKeysymToKeycode(display, XK_Num_Lock);
        const KeyCode scroll = XKeysymToKeycode(display, XK_Scroll_Lock);
        // The map is eight rows of max_keypermod keycodes, and the row number is the modifier's
        // bit: Num Lock found in row 4 gives 1 << 4 = 16.
        for (int mod = 0; mod < 8; ++mod) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
                // Unused slots hold 0, and XKeysymToKeycode also gives 0 for a key the keyboard
                // lacks; without the test for 0 the two would match.
                if (code != 0 && code == num)
                    numLock = static_cast<uint16_t>(1U << mod);
                if (code != 0 && code == scroll)
                    scrollLock = static_cast<uint16_t>(1U << mod);
            }
        }
        XFreeModifiermap(map);
    }
    // Starts from "no lock on" and doubles with each distinct lock bit. With Caps Lock 2, Num Lock
    // 16 and no Scroll Lock the result is 0, 2, 16, 18.
    QList<uint16_t> locks{0};
    for (const uint16_t bit : {static_cast<uint16_t>(XCB_MOD_MASK_LOCK), numLock, scrollLock}) {
        if (bit == 0)
            continue;
        // Iterates over a copy, because appending to the list being walked would invalidate its
        // iterators.
        const auto current = locks;
        for (const uint16_t combination : current) {
            if (!locks.contains(static_cast<uint16_t>(combination | bit)))
                locks.append(static_cast<uint16_t>(combination | bit));
        }
    }
    return locks;
}

// Owns the entries and talks to the server. Nothing here is locked, so the state belongs to the
// thread that runs the event filter.
class Registry : public QAbstractNativeEventFilter
{
public:
    static Registry &shared()
    {
        static Registry instance;
        return instance;
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t" || m_suspended)
            return false;
        auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            return false;
        auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
        const auto x = x11(nullptr);
        // Grabs are made on the root window; a press reported for another window is left to Qt.
        if (!x || press->event != x->root)
            return false;
        // Drops lock and other state bits before comparing. Shift+Control with Caps Lock on
        // arrives as 1 + 4 + 2 = 7 and is compared as 5.
        const uint16_t relevant
            = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
            if (it->grabbed && it->keycode == press->detail
                && it->modifiers == (press->state & relevant)) {
                // Copies: the action may unregister this very hot key.
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
                const QString identifier = it.key();
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
                const auto action = it->action;
                if (action)
                    action(identifier);
                // Leaves at once, since the action may have changed m_grabs and invalidated the
                // iterator. True keeps the press from Qt, even when the action is empty.
                return true;
            }
        }
        return false;
    }

    // Takes the grab for every lock combination; on failure none of them is kept.
    bool grab(Grab &g, QString *error)
    {
        QString reason;
        const auto x = x11(&reason);
        if (!x) {
            if (error)
                *error = reason;
            return false;
        }
        installFilter();
        QList<uint16_t> taken;
        bool refused = false;
        // X matches a grab's modifiers exactly, so without one grab per lock combination the hot
        // key would go dead whenever Caps Lock or Num Lock is on.
        for (const uint16_t lock : lockCombinations(x->display)) {
            const auto modifiers = static_cast<uint16_t>(g.modifiers | lock);
            const xcb_void_cookie_t cookie
                = xcb_grab_key_checked(x->connection, 1, x->root, modifiers, g.keycode,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            // Waits for the server's verdict on this one request; the error it returns is heap
            // memory that the caller must free.
            if (xcb_generic_error_t *failure = xcb_request_check(x->connection, cookie)) {
                free(failure);
                refused = true;
                break;
            }
            taken.append(modifiers);
        }
        if (refused) {
            // Releases just those grabs that succeeded before the refusal.
            for (const uint16_t modifiers : taken)
                xcb_ungrab_key(x->connection, g.keycode, x->root, modifiers);
            xcb_flush(x->connection);
            if (error)
                *error = QStringLiteral("the key combination is already taken by another program");
            return false;
        }
        xcb_flush(x->connection);
        g.grabbed = true;
        return true;
    }

    // Does nothing for an entry that holds no grab, so it can be called on suspended entries. The
    // flag is cleared even if the display can no longer be reached.
    void ungrab(Grab &g)
    {
        if (!g.grabbed)
            return;
        g.grabbed = false;
        const auto x = x11(nullptr);
        if (!x)
            return;
        for (const uint16_t lock : lockCombinations(x->display))
            xcb_ungrab_key(x->connection, g.keycode, x->root,
                           static_cast<uint16_t>(g.modifiers | lock));
        xcb_flush(x->connection);
    }

    // All registered hot keys, grabbed or not.
    QHash<QString, Grab> m_grabs;
    // The recorded reason by identifier; unregistering or registering that identifier again clears
    // it.
    QHash<QString, QString> m_failures;
    // While true, the filter ignores presses and new registrations are stored without a grab.
    bool m_suspended = false;

private:
    // Runs on the first grab, when x11() has already shown that the application exists. The filter
    // then stays installed, even with no hot keys left.
    void installFilter()
    {
        if (m_filterInstalled || !qGuiApp)
            return;
        qGuiApp->installNativeEventFilter(this);
        m_filterInstalled = true;
    }

    bool m_filterInstalled = false;
};

} // namespace

bool GlobalHotKeys::isAvailable(QString *reason)
{
    return x11(reason).has_value();
}

// Looks the code up in a fixed table and gives 0 for codes it lacks, such as 10. Letters map to
// lower-case keysyms because Shift travels separately as a modifier.
unsigned long GlobalHotKeys::keysymForMacKeyCode(int macKeyCode)
{
    static const QHash<int, unsigned long> keysyms = {
        {0, XK_a},
        {1, XK_s},
        {2, XK_d},
        {3, XK_f},
        {4, XK_h},
        {5, XK_g},
        {6, XK_z},
        {7, XK_x},
        {8, XK_c},
        {9, XK_v},
        {11, XK_b},
        {12, XK_q},
        {13, XK_w},
        {14, XK_e},
        {15, XK_r},
        {16, XK_y},
        {17, XK_t},
        {18, XK_1},
        {19, XK_2},
        {20, XK_3},
        {21, XK_4},
        {22, XK_6},
        {23, XK_5},
        {24, XK_equal},
        {25, XK_9},
        {26, XK_7},
        {27, XK_minus},
        {28, XK_8},
        {29, XK_0},
        {30, XK_bracketright},
        {31, XK_o},
        {32, XK_u},
        {33, XK_bracketleft},
        {34, XK_i},
        {35, XK_p},
        {36, XK_Return},
        {37, XK_l},
        {38, XK_j},
        {39, XK_apostrophe},
        {40, XK_k},
        {41, XK_semicolon},
        {42, XK_backslash},
        {43, XK_comma},
        {44, XK_slash},
        {45, XK_n},
        {46, XK_m},
        {47, XK_period},
        {48, XK_Tab},
        {49, XK_space},
        {50, XK_grave},
        {51, XK_BackSpace},
        {53, XK_Escape},
        {65, XK_KP_Decimal},
        {67, XK_KP_Multiply},
        {69, XK_KP_Add},
        {71, XK_Clear},
        {75, XK_KP_Divide},
        {76, XK_KP_Enter},
        {78, XK_KP_Subtract},
        {81, XK_KP_Equal},
        {82, XK_KP_0},
        {83, XK_KP_1},
        {84, XK_KP_2},
        {85, XK_KP_3},
        {86, XK_KP_4},
        {87, XK_KP_5},
        {88, XK_KP_6},
        {89, XK_KP_7},
        {91, XK_KP_8},
        {92, XK_KP_9},
        {122, XK_F1},
        {120, XK_F2},
        {99, XK_F3},
        {118, XK_F4},
        {96, XK_F5},
        {97, XK_F6},
        {98, XK_F7},
        {100, XK_F8},
        {101, XK_F9},
        {109, XK_F10},
        {103, XK_F11},
        {111, XK_F12},
        {105, XK_F13},
        {107, XK_F14},
        {113, XK_F15},
        {106, XK_F16},
        {64, XK_F17},
        {79, XK_F18},
        {80, XK_F19},
        {90, XK_F20},
        {114, XK_Insert},
        {115, XK_Home},
        {116, XK_Prior},
        {117, XK_Delete},
        {119, XK_End},
        {121, XK_Next},
        {123, XK_Left},
        {124, XK_Right},
        {125, XK_Down},
        {126, XK_Up},
    };
    return keysyms.value(macKeyCode, 0);
}

QString GlobalHotKeys::keysymNameForMacKeyCode(int macKeyCode)
{
    const unsigned long keysym = keysymForMacKeyCode(macKeyCode);
    // The string belongs to Xlib and must not be freed; a key without a name gives an empty
    // QString.
    const char *name = keysym ? XKeysymToString(keysym) : nullptr;
    return name ? QString::fromLatin1(name) : QString();
}

// Command becomes Control and Control becomes Mod4, so the two are not carried over by name.
// Command+Shift, 1048576 + 131072, gives 4 + 1 = 5. Other flag bits are ignored.
unsigned int GlobalHotKeys::xModifiersForMacFlags(qint64 flags)
{
    unsigned int mask = 0;
    if (flags & kShift)
        mask |= ShiftMask;
    if (flags & kCommand)
        mask |= ControlMask;
    if (flags & kOption)
        mask |= Mod1Mask;
    if (flags & kControl)
        mask |= Mod4Mask;
    return mask;
}

bool GlobalHotKeys::registerHotKey(const QString &identifier, int macKeyCode,
                                   qint64 macModifierFlags, Action action, QString *error)
{
    auto &registry = Registry::shared();
    // Drops any earlier entry first, releasing its grab and its recorded failure. If the new
    // registration then fails, the old hot key is not restored.
    unregisterHotKey(identifier);
    const auto fail = [&](const QString &why) {
        registry.m_failures.insert(identifier, why);
        if (error)
            *error = why;
        return false;
    };
    QString reason;
    const auto x = x11(&reason);
    if (!x)
        return fail(reason);
    const unsigned long keysym = keysymForMacKeyCode(macKeyCode);
    const KeyCode keycode = keysym ? XKeysymToKeycode(x->display, keysym) : 0;
    // Covers both a code missing from the table and a keysym that the current keyboard mapping
    // does not contain.
    if (keycode == 0)
        return fail(QStringLiteral("this keyboard has no such key"));
    Grab g;
    g.keycode = keycode;
    g.modifiers = static_cast<uint16_t>(xModifiersForMacFlags(macModifierFlags));
    g.action = std::move(action);
    // During suspension the entry is accepted untested; whether the combination is free only shows
    // in resumeAll().
    if (!registry.m_suspended && !registry.grab(g, &reason))
        return fail(reason);
    registry.m_grabs.insert(identifier, g);
    return true;
}

void GlobalHotKeys::unregisterHotKey(const QString &identifier)
{
    auto &registry = Registry::shared();
    registry.m_failures.remove(identifier);
    auto it = registry.m_grabs.find(identifier);
    if (it == registry.m_grabs.end())
        return;
    registry.ungrab(*it);
    registry.m_grabs.erase(it);
}

// True also for entries without a live grab, so it does not tell whether a press will arrive.
bool GlobalHotKeys::isRegistered(const QString &identifier)
{
    return Registry::shared().m_grabs.contains(identifier);
}

// Suspensions are not counted: a second call does nothing, and one resumeAll() ends them.
void GlobalHotKeys::suspendAll()
{
    auto &registry = Registry::shared();
    if (registry.m_suspended)
        return;
    registry.m_suspended = true;
    for (auto &g : registry.m_grabs)
        registry.ungrab(g);
}

void GlobalHotKeys::resumeAll()
{
    auto &registry = Registry::shared();
    if (!registry.m_suspended)
        return;
    registry.m_suspended = false;
    // A combination another program took meanwhile stays registered and is reported.
    for (auto it = registry.m_grabs.begin(); it != registry.m_grabs.end(); ++it) {
        QString why;
        // A refused entry keeps its place in m_grabs ungrabbed, so a later suspend and resume
        // tries it again.
        if (!registry.grab(*it, &why))
            registry.m_failures.insert(it.key(), why);
    }
}

bool GlobalHotKeys::isSuspended()
{
    return Registry::shared().m_suspended;
}

// Nothing is returned both for a hot key without a recorded failure and for an unknown identifier.
std::optional<QString> GlobalHotKeys::failure(const QString &identifier)
{
    const auto &failures = Registry::shared().m_failures;
    const auto it = failures.constFind(identifier);
    if (it == failures.constEnd())
        return std::nullopt;
    return *it;
}

// Gives the identifiers, in no particular order; failure() gives the reason for each.
QStringList GlobalHotKeys::failures()
{
    return Registry::shared().m_failures.keys();
}

} // namespace qv
