/*
 * Fakes pointer and keyboard input with XTest, and probes what another client could grab, over one
 * private display connection. Pointer moves, button changes and key strokes end in a flush that
 * waits for the server and then runs the test's event loop; chords and drags are put together from
 * them. The two probes take a grab, note the outcome and give it back. Input calls and probes need
 * an open display, so isValid() must hold before them.
 */
#include "xtestinput.h"

#include "testsupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <iterator>

namespace qvtest {

XTestInput::XTestInput()
    : m_display(XOpenDisplay(nullptr))
{ }

XTestInput::~XTestInput()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void XTestInput::flush()
{
    // False keeps events that have already arrived in the queue instead of discarding them.
    XSync(m_display, False);
    spin(40);
}

void XTestInput::move(int x, int y)
{
    XTestFakeMotionEvent(m_display, -1, x, y, 0);
    flush();
}

void XTestInput::button(bool down, unsigned int number)
{
    XTestFakeButtonEvent(m_display, number, down ? True : False, 0);
    flush();
}

void XTestInput::key(unsigned long sym)
{
    const KeyCode code = XKeysymToKeycode(m_display, static_cast<KeySym>(sym));
    XTestFakeKeyEvent(m_display, code, True, 0);
    // Flushing between press and release lets the event loop run while the key is still down.
    flush();
    XTestFakeKeyEvent(m_display, code, False, 0);
    flush();
}

void XTestInput::chord(std::initializer_list<unsigned long> modifiers, unsigned long sym)
{
    for (const unsigned long modifier : modifiers)
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, static_cast<KeySym>(modifier)),
                          True, 0);
    key(sym);
    // Released last to first: Control, Shift, A lets go of A, then Shift, then Control.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, static_cast<KeySym>(*it)), False,
                          0);
    flush();
}

void XTestInput::drag(QPoint from, QPoint to)
{
    move(from.x(), from.y());
    button(true);
    // The stop halfway gives a second motion while the button is held: (0, 0) to (100, 40) passes
    // (50, 20).
    const QPoint mid = (from + to) / 2;
    move(mid.x(), mid.y());
    move(to.x(), to.y());
    button(false);
}

void XTestInput::wheel(int steps)
{
    // X reports the wheel as buttons: 4 is up, 5 is down. So -3 clicks button 5 three times.
    const unsigned int number = steps < 0 ? 5 : 4;
    for (int i = 0; i < std::abs(steps); ++i) {
        XTestFakeButtonEvent(m_display, number, True, 0);
        XTestFakeButtonEvent(m_display, number, False, 0);
    }
    flush();
}

bool XTestInput::displayIsFree()
{
    const Window root = DefaultRootWindow(m_display);
    const int pointer = XGrabPointer(m_display, root, False, ButtonPressMask, GrabModeAsync,
                                     GrabModeAsync, None, None, CurrentTime);
    const int keyboard
        = XGrabKeyboard(m_display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XUngrabPointer(m_display, CurrentTime);
    XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
    return pointer == GrabSuccess && keyboard == GrabSuccess;
}

namespace {

// An X error handler takes no user data, so its answer has to travel through a global.
bool g_refused = false;

int noteRefusal(Display *, XErrorEvent *error)
{
    if (error->error_code == BadAccess)
        g_refused = true;
    return 0;
}

} // namespace

bool XTestInput::keyIsFree(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    // Code 0 means that no key of the current layout produces the keysym.
    if (code == 0)
        return false;
    const Window root = DefaultRootWindow(m_display);
    // Errors of earlier requests must reach the old handler first, or they could be taken for a
    // refusal.
    XSync(m_display, False);
    g_refused = false;
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    XGrabKey(m_display, code, 0, root, False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply; a refusal comes later as a BadAccess error, so wait for it before the
    // old handler returns.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    const bool free = !g_refused;
    if (free) {
        XUngrabKey(m_display, code, 0, root);
        XSync(m_display, False);
    }
    return free;
}

} // namespace qvtest
