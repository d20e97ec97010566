#pragma once

// System-wide hot keys: each one is an X key grab on the root window, taken for every
// combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock) so that the hot key fires
// whatever lock is on. Keys are given as stored: a Mac virtual key code and the Mac modifier bits
// (Command is Ctrl, Option is Alt, Control is Super). Needs an X11 session; main thread only;
// actions run on it.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv {

class GlobalHotKeys
{
public:
    using Action = std::function<void(const QString &identifier)>;

    // Whether hot keys work here; `reason` says why not (Wayland, no X display).
    static bool isAvailable(QString *reason = nullptr);

    // Registers the hot key under `identifier`, replacing one registered under it before. False
    // with `error` set when the key cannot be grabbed: no X11 session, a key this keyboard lacks,
    // or a combination another program holds already. A failed hot key is remembered (see
    // failures()) until it is registered again or unregistered.
    static bool registerHotKey(const QString &identifier, int macKeyCode, qint64 macModifierFlags,
                               Action action, QString *error = nullptr);
    static void unregisterHotKey(const QString &identifier);
    static bool isRegistered(const QString &identifier);

    // Releases every grab while keeping the registrations, and takes them again.
    static void suspendAll();
    static void resumeAll();
    // Between suspendAll() and resumeAll(): keys that reach the program another way (the
    // desktop's portal) are to be ignored as well.
    static bool isSuspended();

    // Identifiers whose last registration failed, and why.
    static std::optional<QString> failure(const QString &identifier);
    static QStringList failures();

    // The X keysym for a Mac virtual key code, or 0 when the key has none here.
    static unsigned long keysymForMacKeyCode(int macKeyCode);
    // The name of that key's keysym ("a", "6", "F5", "bracketleft"), as the XKB keysym names
    // have it; empty when the key has none here.
    static QString keysymNameForMacKeyCode(int macKeyCode);
    // The X modifier mask for the Mac modifier bits.
    static unsigned int xModifiersForMacFlags(qint64 macModifierFlags);
};

} // namespace qv
