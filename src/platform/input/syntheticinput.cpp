/*
 * Turns a signed step count into fake button clicks on an X connection that is opened once and
 * reused, with a mutex keeping one caller's steps together.
 */
#include "platform/input/syntheticinput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

namespace qv {

namespace {

// One connection for the program's life, opened on first use.
Display *connection(bool *hasXTest)
{
    static Display *display = nullptr;
    static bool xtest = false;
    static std::once_flag once;
    std::call_once(once, [] {
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        xtest = XTestQueryExtension(display, &event, &error, &major, &minor) == True;
    });
    *hasXTest = xtest;
    return display;
}

std::mutex postMutex;

} // namespace

bool postScrollWheel(int lines)
{
    std::lock_guard lock(postMutex);
    bool xtest = false;
    Display *display = connection(&xtest);
    if (!display || !xtest)
        return false;
    // A step is one press and one release: -3 clicks button 5 three times, 2 clicks button 4
    // twice, and 0 posts nothing but still returns true.
    const unsigned int button = lines < 0 ? 5 : 4;
    for (int i = 0; i < std::abs(lines); ++i) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    // Xlib only queues the requests, so without the flush they could stay in the client's buffer.
    XFlush(display);
    return true;
}

} // namespace qv
