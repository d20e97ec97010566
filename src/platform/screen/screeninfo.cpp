/*
 * Answers two questions about the X display, each over a short-lived connection of its own that is
 * closed before returning. The outputs are asked for once and kept for the life of the process,
 * while the compositor is looked up afresh each time. Without a usable display the answers are an
 * empty table and false.
 */
#include "platform/screen/screeninfo.h"

#include <QtGlobal>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace qv {

namespace {

QHash<QString, quint32> readOutputs()
{
    QHash<QString, quint32> out;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return out;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() reports failure through an error state on the object it returns, which must
    // still be disconnected to be freed.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return out;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen that DISPLAY names; RandR is then asked about that screen's root window.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (it.data) {
        auto *resources = xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, it.data->root), nullptr);
        if (resources) {
            const xcb_randr_output_t *outputs
                = xcb_randr_get_screen_resources_current_outputs(resources);
            const int n = xcb_randr_get_screen_resources_current_outputs_length(resources);
            for (int i = 0; i < n; ++i) {
                auto *info = xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp),
                    nullptr);
                if (!info)
                    continue;
                // The name in the reply is not null-terminated, so its length has to be passed
                // along.
                const QString name = QString::fromUtf8(
                    reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info)),
                    xcb_randr_get_output_info_name_length(info));
                out.insert(name, outputs[i]);
                // XCB replies are allocated with malloc and belong to the caller; the name was
                // copied above, so nothing points into this one any more.
                std::free(info);
            }
            std::free(resources);
        }
    }
    xcb_disconnect(c);
    return out;
}

} // namespace

const QHash<QString, quint32> &randrOutputs()
{
    // Initialised by the first call, safely even when threads race; an empty table is kept too,
    // and the returned reference stays valid until exit.
    static const QHash<QString, quint32> outputs = readOutputs();
    return outputs;
}

} // namespace qv

namespace qv {

bool compositorRunning()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    // The selection is per screen: screen 0 gives _NET_WM_CM_S0.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    bool running = false;
    // The 0 (only_if_exists off) makes the server create an unknown atom, which then simply has no
    // owner.
    auto *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (atom) {
        auto *owner
            = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        if (owner) {
            running = owner->owner != XCB_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return running;
}

} // namespace qv
