/*
 * Sets, clears and reads a window's input shape on the xcb connection Qt already holds, converting
 * between Qt's logical pixels and the server's device pixels. The two setters pass through
 * shapeConnection() and do nothing when it gives null. They only queue and flush requests, while
 * inputShape() and syncWithDisplay() wait for a reply.
 */
#include "platform/screen/inputshape.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace qv {

namespace {

// The X connection of a shown window on a server with the shape extension; null otherwise.
xcb_connection_t *shapeConnection(QWindow *window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // winId() would create a native window on demand, so a window without a handle is turned away
    // before it is called.
    if (!window || !x11 || !x11->connection() || !window->handle())
        return nullptr;
    xcb_connection_t *c = x11->connection();
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(c, &xcb_shape_id);
    return shape && shape->present ? c : nullptr;
}

} // namespace

void setInputShape(QWindow *window, const QRegion &region)
{
    xcb_connection_t *c = shapeConnection(window);
    if (!c)
        return;
    // The native window counts device pixels.
    const double ratio = window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rects;
    rects.reserve(size_t(region.rectCount()));
    // Edges are rounded outward so that scaling loses no border pixel. QRect's right() is the last
    // column inside, hence the + 1: at ratio 1.5, columns 1 to 3 run from floor(1.5) = 1 to
    // ceil(6.0) = 6, a width of 5.
    for (const QRect &r : region) {
        const int left = int(std::floor(r.left() * ratio));
        const int top = int(std::floor(r.top() * ratio));
        const int right = int(std::ceil((r.right() + 1) * ratio));
        const int bottom = int(std::ceil((r.bottom() + 1) * ratio));
        rects.push_back({static_cast<int16_t>(left), static_cast<int16_t>(top),
                         static_cast<uint16_t>(right - left), static_cast<uint16_t>(bottom - top)});
    }
    // Rounding outward can make neighbouring rectangles overlap, so no ordering is promised to the
    // server.
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window->winId()), 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
    xcb_flush(c);
}

void clearInputShape(QWindow *window)
{
    xcb_connection_t *c = shapeConnection(window);
    if (!c)
        return;
    // Setting no mask removes the shape altogether, whereas a list of zero rectangles would leave
    // an empty one.
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                   static_cast<xcb_window_t>(window->winId()), 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(c);
}

std::optional<QRegion> inputShape(QWindow *window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection() || !window->handle())
        return std::nullopt;
    xcb_connection_t *c = x11->connection();
    auto *reply = xcb_shape_get_rectangles_reply(
        c,
        xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(window->winId()), XCB_SHAPE_SK_INPUT),
        nullptr);
    if (!reply)
        return std::nullopt;
    const double ratio = window->devicePixelRatio();
    // Rounds outward again, so a region can come back larger than it was set. At ratio 1.5 the 5
    // device pixels from 1 on span 0.67 to 4.0, which gives columns 0 to 3.
    QRegion out;
    const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(reply);
    const int n = xcb_shape_get_rectangles_rectangles_length(reply);
    for (int i = 0; i < n; ++i)
        out += QRectF(rects[i].x / ratio, rects[i].y / ratio, rects[i].width / ratio,
                      rects[i].height / ratio)
                   .toAlignedRect();
    std::free(reply);
    return out;
}

bool syncWithDisplay()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *c = x11->connection();
    // The focus itself is of no interest: this is a small request that has a reply, and the server
    // answers a connection's requests in order.
    auto *reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (!reply)
        return false;
    std::free(reply);
    return true;
}

} // namespace qv
