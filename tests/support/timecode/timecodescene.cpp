// A scene that shows the time code (timecode.h): a window over the whole screen, or over
// WIDTHxHEIGHT+X+Y, that paints the monotonic clock's milliseconds every 2 ms.
//
//   qv-timecode-scene [WIDTHxHEIGHT+X+Y] [--log FILE]
//
// Prints "ready" once the first code shows. Each change is one X request: the blocks whose
// colour changes are inverted together (an exclusive-or fill), so a grab of the screen, which the
// X server answers between two requests, never sees a code half painted.
//
// With --log, each paint waits until the server has drawn it (a round trip) and FILE gets a line
// "CODE LATE" for it: the code and how many microseconds after the code's own time the server's
// answer came, so a reader knows by when each code was on the screen at the latest (a scene on a
// busy machine or display paints late, and a grab shows an older code than its time).

#include "timecode.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::vector<xcb_rectangle_t> rectangles(const std::vector<qvtest::timecode::Block> &blocks,
                                        const std::vector<bool> &which)
{
    std::vector<xcb_rectangle_t> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (which[i]) {
            const auto &b = blocks[i];
            out.push_back({static_cast<int16_t>(b.x), static_cast<int16_t>(b.y),
                           static_cast<uint16_t>(b.size), static_cast<uint16_t>(b.size)});
        }
    }
    return out;
}

// The monotonic clock in microseconds.
int64_t micros()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Waits until the server has handled every request sent so far.
void roundTrip(xcb_connection_t *c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void fill(xcb_connection_t *c, xcb_window_t w, xcb_gcontext_t gc,
          const std::vector<xcb_rectangle_t> &r)
{
    if (!r.empty())
        xcb_poly_fill_rectangle(c, w, gc, static_cast<uint32_t>(r.size()), r.data());
}

} // namespace

int main(int argc, char **argv)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    xcb_screen_t *screen = it.data;
    int width = screen->width_in_pixels;
    int height = screen->height_in_pixels;
    int x = 0;
    int y = 0;
    FILE *log = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = std::fopen(argv[++i], "w");
            if (!log) {
                std::perror(argv[i]);
                return 2;
            }
            // Each line as it is written: the scene is ended by a kill.
            std::setvbuf(log, nullptr, _IOLBF, 0);
        } else if (std::sscanf(argv[i], "%dx%d+%d+%d", &width, &height, &x, &y) < 2) {
            std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT+X+Y] [--log FILE]\n", argv[0]);
            return 2;
        }
    }

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {0x404040U, 1U, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const char title[] = "time code";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(title) - 1, title);
    const auto makeGc = [&](uint32_t function, uint32_t pixel) {
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t v[] = {function, pixel, 0U};
        xcb_create_gc(c, gc, window,
                      XCB_GC_FUNCTION | XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, v);
        return gc;
    };
    const xcb_gcontext_t white = makeGc(XCB_GX_COPY, screen->white_pixel);
    const xcb_gcontext_t black = makeGc(XCB_GX_COPY, screen->black_pixel);
    const xcb_gcontext_t invert = makeGc(XCB_GX_XOR, screen->white_pixel ^ screen->black_pixel);
    xcb_map_window(c, window);
    xcb_flush(c);

    std::vector<bool> shown; // the colour each block shows now (white: true)
    bool exposed = false;
    bool painted = false;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_EXPOSE) {
                shown.clear(); // paint everything again
                exposed = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 0;
        const uint32_t code = qvtest::timecode::now();
        const auto blocks = qvtest::timecode::blocks(code, width, height);
        std::vector<bool> want(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            want[i] = blocks[i].white;
        if (shown.size() != want.size()) {
            std::vector<bool> dark(want.size());
            for (size_t i = 0; i < want.size(); ++i)
                dark[i] = !want[i];
            fill(c, window, white, rectangles(blocks, want));
            fill(c, window, black, rectangles(blocks, dark));
        } else {
            std::vector<bool> changed(want.size());
            for (size_t i = 0; i < want.size(); ++i)
                changed[i] = want[i] != shown[i];
            fill(c, window, invert, rectangles(blocks, changed));
        }
        shown = want;
        xcb_flush(c);
        if (log) {
            roundTrip(c);
            // The code is the same clock's whole milliseconds, low 32 bits.
            const int64_t answered = micros();
            const auto late
                = int64_t(static_cast<uint32_t>(answered / 1000) - code) * 1000 + answered % 1000;
            std::fprintf(log, "%u %lld\n", code, static_cast<long long>(late));
        }
        if (exposed && !painted) {
            // Once the server has drawn it.
            roundTrip(c);
            std::printf("ready\n");
            std::fflush(stdout);
            painted = true;
        }
        next.tv_nsec += 2000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > next.tv_sec + 1)
            next = now; // fell behind (the process was stopped): start again from now
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}
