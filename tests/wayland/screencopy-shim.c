// Loaded into the wlroots portal backend only. With the pixman renderer the compositor offers
// screen copies in shared memory alone, and this backend gives up when no DMA-BUF format is
// announced. After every shared-memory `buffer` event of a screencopy frame, this shim announces
// a DMA-BUF format of the same size; the backend still copies through shared memory.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// Takes the place of wl_proxy_add_listener in the process it is loaded into. A screencopy frame
// has its listener stored in a table and is registered with the wrapper listener instead; proxies
// of other classes go straight to the real function. Each wrapped event then looks up the stored
// listener by its proxy and calls the matching handler, and the buffer event calls linux_dmabuf as
// well. One mutex guards the table and is released before a handler runs.
struct wl_proxy;
typedef void (*listener_fn)(void);
const char *wl_proxy_get_class(struct wl_proxy *proxy);

// libwayland picks a handler by event number, treating the listener as an array of function
// pointers. The members must therefore stay in the protocol's event order, or events would reach
// the wrong handler.
struct frame_listener {
    void (*buffer)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*flags)(void *, struct wl_proxy *, uint32_t);
    void (*ready)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*failed)(void *, struct wl_proxy *);
    void (*damage)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*linux_dmabuf)(void *, struct wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*buffer_done)(void *, struct wl_proxy *);
};

// The table is a ring without removal: the 65th distinct proxy takes over slot 0. This number
// bounds how many frames can await events at once.
enum { slots = 64 };
static struct {
    struct wl_proxy *proxy;
    const struct frame_listener *original;
} table[slots];
static unsigned next_slot;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

// Gives NULL for a proxy that is not in the table. The pointer is copied out under the lock so
// that handlers run unlocked; one that added a listener for another frame would otherwise block on
// this non-recursive mutex.
static const struct frame_listener *original_of(struct wl_proxy *proxy)
{
    const struct frame_listener *found = NULL;
    pthread_mutex_lock(&lock);
    for (unsigned i = 0; i < slots; ++i)
        if (table[i].proxy == proxy)
            found = table[i].original;
    pthread_mutex_unlock(&lock);
    return found;
}

static uint32_t drm_format(uint32_t shm_format)
{
    // wl_shm names its two oldest formats 0 and 1; every other value is the DRM fourcc.
    if (shm_format == 0)
        return 0x34325241; // AR24
    // A fourcc holds its first letter in the lowest byte: 0x58, 0x52, 0x32, 0x34 read as X, R, 2,
    // 4.
    if (shm_format == 1)
        return 0x34325258; // XR24
    return shm_format;
}

static void on_buffer(void *data, struct wl_proxy *frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride)
{
    const struct frame_listener *o = original_of(frame);
    if (!o)
        return;
    if (o->buffer)
        o->buffer(data, frame, format, width, height, stride);
    // The stride is left out because this event has no place for it. Both calls happen within one
    // event, so the backend sees the extra format before any later buffer_done.
    if (o->linux_dmabuf)
        o->linux_dmabuf(data, frame, drm_format(format), width, height);
}

// The name selects both the handler to define and the member to call. The parameter list must call
// its proxy "frame", since the body uses that name, and a NULL member is skipped.
#define FORWARD(name, params, args)                                                            \
    static void on_##name params                                                               \
    {                                                                                          \
        const struct frame_listener *o = original_of(frame);                                   \
        if (o && o->name)                                                                      \
            o->name args;                                                                      \
    }
FORWARD(flags, (void *data, struct wl_proxy *frame, uint32_t f), (data, frame, f))
FORWARD(ready, (void *data, struct wl_proxy *frame, uint32_t a, uint32_t b, uint32_t c),
        (data, frame, a, b, c))
FORWARD(failed, (void *data, struct wl_proxy *frame), (data, frame))
FORWARD(damage,
        (void *data, struct wl_proxy *frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h),
        (data, frame, x, y, w, h))
FORWARD(linux_dmabuf, (void *data, struct wl_proxy *frame, uint32_t f, uint32_t w, uint32_t h),
        (data, frame, f, w, h))
FORWARD(buffer_done, (void *data, struct wl_proxy *frame), (data, frame))

static const struct frame_listener wrapped = {on_buffer, on_flags,        on_ready,
                                              on_failed, on_damage,       on_linux_dmabuf,
                                              on_buffer_done};

int wl_proxy_add_listener(struct wl_proxy *proxy, listener_fn *implementation, void *data)
{
    // Looked up on first use and then kept. RTLD_NEXT finds the definition that follows this
    // library in search order; a plain lookup could return this function and recurse.
    static int (*real)(struct wl_proxy *, listener_fn *, void *);
    if (!real)
        real = (int (*)(struct wl_proxy *, listener_fn *, void *))dlsym(RTLD_NEXT,
                                                                        "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
        return real(proxy, implementation, data);
    pthread_mutex_lock(&lock);
    // An address can come back after its old proxy is destroyed. Reusing its slot keeps each
    // address in the table once, so a lookup cannot return a stale listener.
    unsigned slot = next_slot;
    for (unsigned i = 0; i < slots; ++i)
        if (table[i].proxy == proxy)
            slot = i;
    // The ring moves on only when its own slot is taken; from 63 it goes to (63 + 1) % 64 = 0.
    if (slot == next_slot)
        next_slot = (next_slot + 1) % slots;
    table[slot].proxy = proxy;
    table[slot].original = (const struct frame_listener *)implementation;
    pthread_mutex_unlock(&lock);
    // Registering comes after the table entry is filled, since an event dispatched by another
    // thread would otherwise find no listener. The data pointer is passed on as it is, so the
    // stored handlers receive their own.
    return real(proxy, (listener_fn *)&wrapped, data);
}

// The backend starts grim for screenshots; grim must not load this shim.
__attribute__((constructor)) static void forget_preload(void)
{
    unsetenv("LD_PRELOAD");
}
