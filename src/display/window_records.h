// The display windows: the main window (index 0) and three sub-windows, each an SDL window of
// the platform layer with its client and picture sizes and the state the shell and the
// presenter keep for it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/host.h"
#include "platform/window.h"

namespace zv {

struct WindowRecord {
    std::unique_ptr<platform::Window> window;
    int client_w = 0;
    int client_h = 0;
    int picture_w = 0;  // size of the picture the window shows (the canvas)
    int picture_h = 0;
    std::atomic<uint8_t> active{0};  // written by the window procedure, read by the tick
    uint8_t close_state = 0;         // 2 once a close was requested
    uint8_t show_first = 1;          // show the window on the first frame tick
    uint8_t repaint = 1;             // present again even if nothing changed (exposed, resized)
    // What the window commands set and WINDOWINFO reports.
    std::string title;  // cp932
    int64_t alpha = 0;
    uint8_t close_behaviour = 2;  // 0 report, 1 ask, 2 quit at once, 3 just close (sub-windows)
    uint8_t allow_maximise = 1;
    uint8_t allow_minimise = 1;
    uint8_t maximise_box = 1;
    std::vector<uint8_t> drag_mask;  // WINDOW hitlayer: 1 where a press drags the window
    int drag_w = 0, drag_h = 0;
    std::vector<uint32_t> present_buffer;    // client-size frame when the picture is scaled
    std::vector<uint32_t> interface_buffer;  // the frame with menus and boxes drawn over it
    std::vector<uint32_t> movie_buffer;      // the client area with a window movie over the picture
};

extern std::array<WindowRecord, WINDOW_COUNT> g_windows;

}  // namespace zv
