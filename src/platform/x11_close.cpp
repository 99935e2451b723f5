// Closing a window of another X client (SDL's message box) from outside, as a window manager's
// close button does. Kept apart from the rest of the platform layer: Xlib's names (Window,
// Status, None...) would clash with the engine's.
#include "platform/sdl_video.h"

#include <string>
#include <vector>

// Last: its macros (None, Status, Bool...) must not reach the engine's headers.
#include <X11/Xlib.h>

namespace zv::platform::detail {

// Asks every top-level window titled `title` on the X display to close, as a window manager's
// close button does; true when one was found.
bool close_x11_windows_titled(const std::string& title) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const auto titled = [&](::Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool same = false;
        if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            same = title == std::string(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        char* name = nullptr;
        if (!same && XFetchName(d, w, &name) && name) {
            same = title == name;
            XFree(name);
        }
        return same;
    };
    const auto ask_to_close = [&](::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(delete_window);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
    };
    bool found = false;
    // The box is a child of the root, or sits inside a window manager's frame.
    std::vector<::Window> level{DefaultRootWindow(d)};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<::Window> next;
        for (::Window parent : level) {
            ::Window root = 0, up = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(d, parent, &root, &up, &children, &n)) continue;
            for (unsigned int i = 0; i < n; ++i) {
                if (titled(children[i])) {
                    ask_to_close(children[i]);
                    found = true;
                }
                next.push_back(children[i]);
            }
            if (children) XFree(children);
        }
        level = std::move(next);
    }
    XFlush(d);
    XCloseDisplay(d);
    return found;
}

}  // namespace zv::platform::detail
