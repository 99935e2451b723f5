// Talking to the X server directly where SDL has no call for it: closing a window of another X
// client, and asking whether a window manager runs.
//
// Closing a window of another X client (SDL's message box) from outside, as a window manager's
// close button does. Written with XCB: a window that goes away while it is being looked at gives
// an error value here, where Xlib's default error handler would end the process.
#include "platform/sdl_video.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace zv::platform::detail {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::string(name).size()), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME; "" when it has none or is gone.
std::string title_of(xcb_connection_t* c, xcb_window_t w, xcb_atom_t net_name, xcb_atom_t utf8) {
    for (const auto& [property, type] :
         {std::pair{net_name, utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
        std::string title;
        if (r && r->format == 8)
            title.assign(static_cast<const char*>(xcb_get_property_value(r)), size_t(xcb_get_property_value_length(r)));
        std::free(r);
        if (!title.empty()) return title;
    }
    return {};
}

}  // namespace

bool close_x11_windows_titled(const std::string& title) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = atom(c, "WM_DELETE_WINDOW");
    const xcb_atom_t net_name = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    bool found = false;
    // The box is a child of a root, or sits inside a window manager's frame.
    std::vector<xcb_window_t> level;
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        level.push_back(s.data->root);
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t parent : level) {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
            if (!tree) continue;  // gone meanwhile
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                if (title_of(c, children[i], net_name, utf8) == title) {
                    xcb_client_message_event_t e{};
                    e.response_type = XCB_CLIENT_MESSAGE;
                    e.format = 32;
                    e.window = children[i];
                    e.type = protocols;
                    e.data.data32[0] = delete_window;
                    e.data.data32[1] = XCB_CURRENT_TIME;
                    xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
                    found = true;
                }
                next.push_back(children[i]);
            }
            std::free(tree);
        }
        level = std::move(next);
    }
    xcb_flush(c);
    xcb_disconnect(c);
    return found;
}

bool x11_window_manager_running() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return false;
    }
    // A window manager that follows the desktop conventions names its check window on the root.
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    bool running = false;
    xcb_screen_iterator_t s = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (s.rem && check != XCB_ATOM_NONE) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c, xcb_get_property(c, 0, s.data->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
        running = r && r->format == 32 && xcb_get_property_value_length(r) >= 4;
        std::free(r);
    }
    xcb_disconnect(c);
    return running;
}

}  // namespace zv::platform::detail
