// The display windows: the main window (index 0) and three sub-windows, each an SDL window of
// the platform layer with its client and picture sizes and the state the shell and the
// presenter keep for it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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
    std::atomic<uint8_t> active{0};        // written by the window procedure, read by the tick
    uint8_t close_state = 0;               // 2 once a close was requested
    uint8_t show_first = 1;                // show the window on the first frame tick
    uint8_t repaint = 1;                   // present again even if nothing changed (exposed, resized)
    std::vector<uint32_t> present_buffer;  // client-size frame when the picture is scaled
};

extern std::array<WindowRecord, WINDOW_COUNT> g_windows;

}  // namespace zv
