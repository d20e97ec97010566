// A page shown by a plain X client (no toolkit): a managed top-level window at a given place
// that shows part of a tall picture and scrolls it by a given step on each wheel notch. The
// picture is put into a pixmap as it stands in the file, fourth byte included, so the server
// holds the pixels exactly as a program that leaves that byte 0 draws them. It prints
// "offset N" each time the server has drawn a new position, and runs until it is killed.
//
//   qv_xpage <picture.raw> <x> <y> <width> <height> <step> <title>
//
// picture.raw: "WIDTH HEIGHT\n" followed by WIDTH*HEIGHT 32-bit pixels in the server's order
// (B, G, R, fourth byte on this machine).

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool readPicture(const char *path, int *width, int *height, std::vector<uint8_t> *pixels)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    bool ok = std::fscanf(f, "%d %d", width, height) == 2 && std::fgetc(f) == '\n' && *width > 0
        && *height > 0;
    if (ok) {
        pixels->resize(size_t(*width) * size_t(*height) * 4);
        ok = std::fread(pixels->data(), 1, pixels->size(), f) == pixels->size();
    }
    std::fclose(f);
    return ok;
}

// Waits until the server has handled every request sent so far.
void sync(xcb_connection_t *c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 8) {
        std::fprintf(stderr, "usage: qv_xpage picture.raw x y width height step title\n");
        return 2;
    }
    int pictureWidth = 0;
    int pictureHeight = 0;
    std::vector<uint8_t> pixels;
    if (!readPicture(argv[1], &pictureWidth, &pictureHeight, &pixels)) {
        std::fprintf(stderr, "qv_xpage: cannot read %s\n", argv[1]);
        return 3;
    }
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const int width = std::min(std::atoi(argv[4]), pictureWidth);
    const int height = std::min(std::atoi(argv[5]), pictureHeight);
    const int step = std::atoi(argv[6]);
    const char *title = argv[7];

    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "qv_xpage: no display\n");
        return 4;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (screen->root_depth != 24) {
        std::fprintf(stderr, "qv_xpage: needs a depth-24 screen\n");
        return 5;
    }

    // The picture in a pixmap, put in strips that fit a request.
    const xcb_pixmap_t picture = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, picture, screen->root, uint16_t(pictureWidth),
                      uint16_t(pictureHeight));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t gcValues[] = {0};
    xcb_create_gc(c, gc, picture, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    const size_t rowBytes = size_t(pictureWidth) * 4;
    const size_t maxBytes = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rowsPerStrip = int(std::max<size_t>(1, std::min<size_t>(maxBytes / rowBytes, 256)));
    for (int top = 0; top < pictureHeight; top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, pictureHeight - top);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, gc, uint16_t(pictureWidth),
                      uint16_t(rows), 0, int16_t(top), 0, screen->root_depth,
                      uint32_t(rowBytes * size_t(rows)), pixels.data() + rowBytes * size_t(top));
    }

    // A plain managed window: no background of its own, every pixel copied from the pixmap.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK;
    const uint32_t values[]
        = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, mask, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(std::strlen(title)), title);
    const char wmClass[] = "qv_xpage\0QvXpage";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wmClass), wmClass);
    xcb_map_window(c, window);
    xcb_flush(c);

    int offset = 0;
    int reported = -1;
    const int last = std::max(0, pictureHeight - height);
    while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
        const uint8_t type = event->response_type & 0x7f;
        bool draw = false;
        if (type == XCB_EXPOSE) {
            draw = true;
        } else if (type == XCB_BUTTON_PRESS) {
            const auto *press = reinterpret_cast<xcb_button_press_event_t *>(event);
            if (press->detail == 5 || press->detail == 4) {
                offset = std::clamp(offset + (press->detail == 5 ? step : -step), 0, last);
                draw = true;
            }
        }
        std::free(event);
        if (!draw)
            continue;
        xcb_copy_area(c, picture, window, gc, 0, int16_t(offset), 0, 0, uint16_t(width),
                      uint16_t(height));
        sync(c);
        if (reported != offset) {
            reported = offset;
            std::printf("offset %d\n", offset);
            std::fflush(stdout);
        }
    }
    xcb_disconnect(c);
    return 0;
}
