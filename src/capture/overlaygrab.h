#pragma once

// The pointer and keyboard grabs of a full-screen capture window. The X server grants a grab
// only to a viewable window and only while no other client holds one: a password prompt, or
// any program calling XGrabKeyboard, may keep the keyboard for as long as it waits for an
// answer. Until both grabs are granted they are asked for again, quickly at first and then at a
// slower pace, for as long as the window is shown and the grab is wanted, so that the window
// holds the keyboard (Escape and the other keys), and the pointer, the moment the other client
// lets go. A Wayland desktop grants no grab to a client; there the requests stop after the
// first second.

#include <QPointer>
#include <QTimer>
#include <QWidget>

// A member of the window it grabs for.
class OverlayGrab
{
public:
    explicit OverlayGrab(QWidget *window);
    ~OverlayGrab();
    OverlayGrab(const OverlayGrab &) = delete;
    OverlayGrab &operator=(const OverlayGrab &) = delete;

    // Asks for both grabs now and keeps asking until they are granted, release() is called or
    // the window is hidden.
    void take();
    // Lets go of both grabs and stops asking.
    void release();
    bool isHeld() const { return m_held; }

    // The pace of the requests: every fastInterval ms for the first fastAttempts, then every
    // slowInterval ms.
    static constexpr int fastInterval = 10;
    static constexpr int fastAttempts = 100;
    static constexpr int slowInterval = 100;

private:
    void attempt();

    QPointer<QWidget> m_window;
    QTimer m_retry;
    int m_attempts = 0;
    bool m_wanted = false;
    bool m_keyboard = false;
    bool m_pointer = false;
    bool m_held = false; // both
};
