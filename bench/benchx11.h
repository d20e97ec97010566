// What the benchmarks that drive the running program on an X display share: an Xvfb of their own
// when there is no display, the program's windows found by their class, the recording bar's
// buttons found by their colour, and XTest's pointer and keys. Include it after the Qt headers
// (Xlib's macros would change them).
#pragma once

#include "benchsupport.h"

#include <QSize>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace qvbench {

// With DISPLAY unset, runs this benchmark again inside `xvfb-run` on a 1920x1080 screen (or the
// server options given); returns only when it cannot (1), else false when there is a display to
// run on.
inline bool rerunOnXvfb(int argc, char **argv,
                        QByteArray server = "-screen 0 1920x1080x24 -nolisten tcp")
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    std::vector<char *> xargs{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                              const_cast<char *>("-s"), server.data()};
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

// A window's size on the screen (0 x 0 when it is gone).
inline QSize windowSize(Display *d, Window w)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a))
        return {};
    return {a.width, a.height};
}

inline bool coversScreen(Display *d, Window w)
{
    const QSize s = windowSize(d, w);
    return s.width() >= DisplayWidth(d, DefaultScreen(d))
        && s.height() >= DisplayHeight(d, DefaultScreen(d));
}

// A program window over the whole screen (the overlay where an area is chosen), or 0.
inline Window fullScreenWindow(Display *d, const char *needle)
{
    for (const Window w : shownWindows(d, needle)) {
        if (coversScreen(d, w))
            return w;
    }
    return 0;
}

// The topmost program window of at least this size mapped now and not over the whole screen
// (an editor, a question), or 0.
inline Window windowAtLeast(Display *d, const char *needle, int width, int height)
{
    const std::vector<Window> shown = shownWindows(d, needle);
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        const QSize s = windowSize(d, *it);
        if (s.width() >= width && s.height() >= height && !coversScreen(d, *it))
            return *it;
    }
    return 0;
}

// The recording bar: the program's top-level window 52 wide, or 0.
inline Window recordingBar(Display *d, const char *needle)
{
    Window rootReturn = 0;
    Window parent = 0;
    Window *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parent, &kids, &n)) {
        for (unsigned i = n; i-- > 0 && !found;) {
            if (viewable(d, kids[i]) && classMatches(d, kids[i], needle)
                && windowSize(d, kids[i]).width() == 52)
                found = kids[i];
        }
        if (kids)
            XFree(kids);
    }
    return found;
}

// The record button's blue, and the stop button's orange-red (each as normal, under the pointer
// and pressed).
inline bool recordBlue(int r, int g, int b)
{
    return r < 110 && g > 100 && g < 160 && b > 220;
}

inline bool stopRed(int r, int g, int b)
{
    return r > 200 && g > 50 && g < 110 && b < 80;
}

// The centre of the topmost button of a window filled with a colour, looked at on the screen
// (only the window's part of it: a small window is found quickly even on a large screen).
inline Spot colourSpot(Display *d, Window w,
                       const std::function<bool(int r, int g, int b)> &matches)
{
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    // The part of the window on the screen.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + a.width, DisplayWidth(d, DefaultScreen(d)));
    const int bottom = std::min(y + a.height, DisplayHeight(d, DefaultScreen(d)));
    if (right <= left || bottom <= top)
        return {};
    return colourSpot(d, left, top, right - left, bottom - top, matches);
}

// The recording bar's button of a colour, or none when the bar or the button does not show.
inline Spot barButton(Display *d, const char *needle,
                      const std::function<bool(int r, int g, int b)> &colour)
{
    const Window bar = recordingBar(d, needle);
    return bar ? colourSpot(d, bar, colour) : Spot{};
}

// The recording bar's button of a colour once it shows and stays in place for a moment (the bar
// at rest); none when that does not happen within `ms`.
inline Spot settledBarButton(Display *d, const char *needle,
                             const std::function<bool(int r, int g, int b)> &colour, int ms)
{
    Spot spot;
    const bool settled = waitFor(
        [&] {
            const Spot a = barButton(d, needle, colour);
            usleep(150000);
            spot = barButton(d, needle, colour);
            return a.found && spot.found && a.x == spot.x && a.y == spot.y;
        },
        ms);
    return settled ? spot : Spot{};
}

// The pointer and the keys, through XTest. Each step waits until the server has taken it and a
// moment more, for the program to see it.
class Input
{
public:
    explicit Input(Display *d)
        : m_d(d)
    { }

    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_d, -1, x, y, 0);
        settle();
    }
    void button(bool down)
    {
        XTestFakeButtonEvent(m_d, 1, down ? True : False, 0);
        settle();
    }
    // A press and a release that leave together, where the pointer is.
    void clickHere()
    {
        XTestFakeButtonEvent(m_d, 1, True, 0);
        XTestFakeButtonEvent(m_d, 1, False, 0);
        XSync(m_d, False);
    }
    void click(int x, int y)
    {
        move(x, y);
        clickHere();
        settle();
    }
    void drag(int x0, int y0, int x1, int y1)
    {
        move(x0, y0);
        button(true);
        move((x0 + x1) / 2, (y0 + y1) / 2);
        move(x1, y1);
        button(false);
    }
    // A key, with Control held when asked.
    void key(KeySym sym, bool control = false)
    {
        const KeyCode ctrl = XKeysymToKeycode(m_d, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(m_d, sym);
        if (control)
            XTestFakeKeyEvent(m_d, ctrl, True, 0);
        XTestFakeKeyEvent(m_d, code, True, 0);
        XTestFakeKeyEvent(m_d, code, False, 0);
        if (control)
            XTestFakeKeyEvent(m_d, ctrl, False, 0);
        settle();
    }
    void focus(Window w)
    {
        XSetInputFocus(m_d, w, RevertToParent, CurrentTime);
        settle();
    }
    // Waits until the server has taken what was sent, and a moment more.
    void settle()
    {
        XSync(m_d, False);
        usleep(40000);
    }

private:
    Display *m_d;
};

// QV_BENCH_SHOTS=FOLDER keeps the screen at the steps of each take, as FOLDER/take-N-STEP.png
// (to see where one stopped).
inline void keepScreen(Display *d, const char *step)
{
    static int taken = 0;
    const QString folder = qEnvironmentVariable("QV_BENCH_SHOTS");
    if (folder.isEmpty())
        return;
    const int width = DisplayWidth(d, DefaultScreen(d));
    const int height = DisplayHeight(d, DefaultScreen(d));
    XImage *image = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return;
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, QRgb(XGetPixel(image, x, y) | 0xff000000U));
    XDestroyImage(image);
    picture.save(
        QStringLiteral("%1/take-%2-%3.png").arg(folder).arg(++taken).arg(QLatin1String(step)));
}

} // namespace qvbench
