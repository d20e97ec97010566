// What the benchmarks that drive the running program on an X display share: an Xvfb of their own
// when there is no display, and the program's windows found by their class. Include it after the
// Qt headers (Xlib's macros would change them).
#pragma once

#include "benchsupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace qvbench {

// With DISPLAY unset, runs this benchmark again inside `xvfb-run` on a 1920x1080 screen; returns
// only when it cannot (1), else false when there is a display to run on.
inline bool rerunOnXvfb(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    std::vector<char *> xargs{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                              const_cast<char *>("-s"),
                              const_cast<char *>("-screen 0 1920x1080x24 -nolisten tcp")};
    for (int i = 0; i < argc; ++i)
        xargs.push_back(argv[i]);
    xargs.push_back(nullptr);
    execvp("xvfb-run", xargs.data());
    std::perror("xvfb-run");
    return true;
}

// An error handler that lets windows go away while they are being looked at.
inline int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

inline bool classMatches(Display *d, Window w, const char *needle)
{
    XClassHint hint{};
    bool match = false;
    if (XGetClassHint(d, w, &hint)) {
        match = (hint.res_name && strcasestr(hint.res_name, needle))
            || (hint.res_class && strcasestr(hint.res_class, needle));
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    return match;
}

inline bool viewable(Display *d, Window w)
{
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// A viewable window of the program, at least 100x100, at or below w.
inline Window findMatch(Display *d, Window w, const char *needle, int depth)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return 0;
    if (classMatches(d, w, needle) && a.width >= 100 && a.height >= 100)
        return w;
    if (depth == 0)
        return 0;
    Window root = 0;
    Window parent = 0;
    Window *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
        for (unsigned i = n; i-- > 0 && !found;)
            found = findMatch(d, kids[i], needle, depth - 1);
        if (kids)
            XFree(kids);
    }
    return found;
}

// The program's top-level windows mapped now (at least 100x100 each).
inline std::vector<Window> shownWindows(Display *d, const char *needle)
{
    std::vector<Window> shown;
    Window rootReturn = 0;
    Window parent = 0;
    Window *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            if (const Window w = findMatch(d, kids[i], needle, 3))
                shown.push_back(w);
        }
        if (kids)
            XFree(kids);
    }
    return shown;
}

// A mapped window of the program not among `before`, or 0 once the time is up.
inline Window waitForWindow(Display *d, const char *needle, const std::vector<Window> &before,
                            int ms)
{
    const double t0 = nowMs();
    while (nowMs() - t0 < ms) {
        // The topmost first.
        const std::vector<Window> shown = shownWindows(d, needle);
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            if (std::find(before.begin(), before.end(), *it) == before.end())
                return *it;
        }
        usleep(20000);
    }
    return 0;
}

// Waits until no window of the program is mapped (or the time is up).
inline bool waitForWindowGone(Display *d, const char *needle, int ms)
{
    const double t0 = nowMs();
    while (nowMs() - t0 < ms) {
        if (!findMatch(d, DefaultRootWindow(d), needle, 3))
            return true;
        usleep(20000);
    }
    return false;
}

// One pixel of the screen.
inline unsigned long pixelAt(Display *d, Window root, int x, int y)
{
    XImage *image = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return p;
}

// How much darker a pixel is than white (sum over the channels).
inline int darkening(unsigned long p)
{
    int s = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        s += 255 - int((p >> shift) & 255);
    return s;
}

// Asks a top-level window to close, as its title bar's close button does.
inline void askToClose(Display *d, Window w)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
    XSync(d, False);
}

struct Spot
{
    bool found = false;
    int x = 0;
    int y = 0;
};

// The centre, in the screen's coordinates, of the topmost button filled with a colour within a
// part of the screen: the first row with 20 pixels of the colour is the button's top, and the
// button is the 36 rows from there (an icon of the colour, narrower, does not count).
inline Spot colourSpot(Display *d, int x, int y, int width, int height,
                       const std::function<bool(int r, int g, int b)> &matches)
{
    XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    const auto hit = [&](int i, int j) {
        uint32_t p = 0;
        std::memcpy(&p, image->data + ptrdiff_t(j) * image->bytes_per_line + ptrdiff_t(i) * 4, 4);
        return matches(int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255));
    };
    int top = -1;
    for (int j = 0; j < height && top < 0; ++j) {
        int row = 0;
        for (int i = 0; i < width && row < 20; ++i)
            row += hit(i, j) ? 1 : 0;
        if (row >= 20)
            top = j;
    }
    long sx = 0;
    long sy = 0;
    long n = 0;
    for (int j = std::max(top, 0); top >= 0 && j < std::min(top + 36, height); ++j) {
        for (int i = 0; i < width; ++i) {
            if (hit(i, j)) {
                sx += i;
                sy += j;
                ++n;
            }
        }
    }
    XDestroyImage(image);
    if (n < 200)
        return {};
    return {true, x + int(sx / n), y + int(sy / n)};
}

} // namespace qvbench
