// What both kinds of window share: the registry of live windows, the caption, the full-screen
// request, the kept frame, and the event queue.
#include "platform/window.h"

#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "platform/sdl_video.h"
#include "platform/window_drivers.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace zv::platform {

namespace {

std::mutex g_registryMutex;
// One slot per window index, holding a pointer to a window that the caller of create_window owns;
// a slot is cleared by the window's destructor.
Window* g_windows[MAX_WINDOWS] = {};

std::mutex g_queueMutex;
std::deque<WindowEvent> g_posted;      // post_event / post_quit
// poll_event drains g_posted before g_translated, so posted events go out ahead of window-system
// ones.
std::deque<WindowEvent> g_translated;  // taken from the window system, not yet handed out

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows

Window::Window(int index, std::string_view caption_cp932) : index_(index), caption_(cp932_to_utf8(caption_cp932)) {}

Window::~Window() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // The comparison matters for a window that lost the race in create_window: its destructor must
    // not clear the winning window's slot.
    if (g_windows[index_] == this) g_windows[index_] = nullptr;
}

std::unique_ptr<Window> create_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                      bool visible) {
    if (index < 0 || index >= MAX_WINDOWS) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // This early check spares creating a window for a taken index; the lock is released during
        // creation, so the slot is checked again below.
        if (g_windows[index]) return nullptr;
    }
    // The one place that decides the kind of window: headless runs keep theirs in memory.
    std::unique_ptr<Window> window =
        headless() ? detail::create_headless_window(index, caption_cp932, client_w, client_h, visible)
                   : detail::create_sdl_window(index, caption_cp932, client_w, client_h, visible);
    if (!window) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    // The window just made is destroyed on return, and its destructor leaves the slot to the
    // winner.
    if (g_windows[index]) return nullptr;  // another thread was quicker
    g_windows[index] = window.get();
    return window;
}

Window* window_of(int index) {
    if (index < 0 || index >= MAX_WINDOWS) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    return g_windows[index];
}

int Window::index() const { return index_; }

void Window::set_caption(std::string_view caption_cp932) {
    caption_ = cp932_to_utf8(caption_cp932);
    show_caption();
}

std::string Window::caption_utf8() const { return caption_; }

void Window::set_fullscreen(bool on) {
    if (on == fullscreen_) return;
    fullscreen_ = on;
    change_fullscreen(on);
}

// fullscreen_ is set only when the display mode could be entered.
bool Window::set_fullscreen_mode(int w, int h) {
    if (!enter_display_mode(w, h)) return false;
    fullscreen_ = true;
    return true;
}

bool Window::fullscreen() const { return fullscreen_; }

// Subtracts the window's position: with the window at (100, 50), screen point (130, 70) becomes
// (30, 20).
void Window::screen_to_client(int* x, int* y) const {
    int px = 0, py = 0;
    position(&px, &py);
    if (x) *x -= px;
    if (y) *y -= py;
}

bool Window::present(const uint32_t* bgra, int w, int h, int stride_bytes, int x, int y) {
    // Each row needs at least w * 4 bytes, so a 640-pixel row needs a stride of at least 2560.
    if (!bgra || w <= 0 || h <= 0 || w > detail::MAX_CLIENT || h > detail::MAX_CLIENT || stride_bytes < w * 4)
        return false;
    if (keep_frame_) {
        try {
            frame_.resize(size_t(w) * size_t(h));
        } catch (...) {
            // When the copy cannot be allocated, the kept frame is emptied and the frame is not
            // shown either.
            frame_.clear();
            frame_w_ = frame_h_ = 0;
            return false;
        }
        // Copying row by row drops the stride's padding, so frame_ holds exactly w * h packed
        // pixels.
        const uint8_t* src = reinterpret_cast<const uint8_t*>(bgra);
        for (int row = 0; row < h; ++row)
            std::memcpy(frame_.data() + size_t(row) * size_t(w), src + size_t(row) * size_t(stride_bytes),
                        size_t(w) * 4);
        frame_w_ = w;
        frame_h_ = h;
    }
    return show_frame(bgra, w, h, stride_bytes, x, y);
}

void Window::keep_last_frame(bool on) {
    // A headless window always keeps its frame, whatever is asked.
    keep_frame_ = on || is_headless();
    if (!keep_frame_) {
        frame_.clear();
        frame_.shrink_to_fit();
        frame_w_ = frame_h_ = 0;
    }
}

// The reference is to the window's own vector; the next present or keep_last_frame(false) changes
// it.
const std::vector<uint32_t>& Window::last_frame(int* w, int* h) const {
    if (w) *w = frame_w_;
    if (h) *h = frame_h_;
    return frame_;
}

// ---------------------------------------------------------------------------------------------
// Events

namespace {

// Moves the window system's next event into g_translated.
void pump() {
    WindowEvent ev;
    // Each pump moves at most one event.
    if (!detail::next_sdl_event(&ev)) return;
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_translated.push_back(std::move(ev));
}

}  // namespace

bool poll_event(WindowEvent* ev) {
    if (!ev) return false;
    bool fromQueue = false;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_posted.empty()) {
            *ev = std::move(g_posted.front());
            g_posted.pop_front();
            fromQueue = true;
        }
    }
    if (!fromQueue) {
        // The queue lock is not held while pumping: translation takes the registry lock.
        bool empty;
        {
            std::lock_guard<std::mutex> lock(g_queueMutex);
            empty = g_translated.empty();
        }
        // The window system is pumped only when nothing translated is waiting, so a call hands out
        // at most one new event.
        if (empty) pump();
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (g_translated.empty()) return false;
        *ev = std::move(g_translated.front());
        g_translated.pop_front();
    }
    // The window the event belongs to follows it; headless, the desktop in memory tracks keys,
    // buttons and the cursor too.
    const bool desktopInMemory = headless();
    int wx = 0, wy = 0;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // A window index of -1, as post_quit uses, or one out of range reaches no window.
        if (Window* w = ev->window >= 0 && ev->window < MAX_WINDOWS ? g_windows[ev->window] : nullptr) {
            w->follow(*ev);
            if (desktopInMemory) w->position(&wx, &wy);
        }
    }
    // Called after the registry lock is released.
    if (desktopInMemory) detail::headless_track_event(*ev, wx, wy);
    return true;
}

bool peek_event() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_posted.empty() || !g_translated.empty()) return true;
    }
    // An event pumped here stays in g_translated for the next poll_event to hand out.
    pump();
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return !g_translated.empty();
}

void post_quit(int exit_code) {
    WindowEvent ev;
    ev.type = WindowEvent::Quit;
    ev.window = -1;
    // A quit event carries its exit code in the key field.
    ev.key = exit_code;
    post_event(ev);
}

void post_event(const WindowEvent& ev) {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_posted.push_back(ev);
}

void shutdown_windows() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        // Only translated events are dropped; posted ones stay queued.
        g_translated.clear();
    }
    detail::sdl_video_quit();
}

}  // namespace zv::platform
