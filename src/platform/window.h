// Display windows (index 0 the main window, up to three more) and their events.
//
// With a window system each Window is an SDL window with a renderer; present() copies a 32-bit
// B,G,R,A picture into it. Headless, a Window keeps caption, size, visibility and the last
// presented frame in memory and reports itself active. Windows and events belong to the thread
// that runs the message loop.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

inline constexpr int MAX_WINDOWS = 4;

// Mouse buttons of WindowEvent::button.
enum : int { MOUSE_LEFT = 1, MOUSE_RIGHT = 2, MOUSE_MIDDLE = 3, MOUSE_X1 = 4, MOUSE_X2 = 5 };
// One notch of the wheel in WindowEvent::wheel (positive: turned away from the user).
inline constexpr int WHEEL_DELTA = 120;

struct WindowEvent {
    enum Type {
        Close,       // the user asked to close the window (its close box)
        Activate,    // the window got the keyboard focus
        Deactivate,  // it lost it
        Resize,      // client size changed: x, y = new width, height
        Minimize,
        Maximize,
        Restore,
        KeyDown,  // key = virtual-key code, the side-specific one for shift, control, alt (repeats)
        KeyUp,
        MouseMove,   // x, y = client coordinates
        MouseLeave,  // the pointer left the window
        MouseDown,  // button, x, y
        MouseUp,
        Wheel,     // wheel = signed multiple of WHEEL_DELTA, x, y = cursor
        Quit,      // post_quit() (or the session asked the engine to end); key = exit code
        Move,      // window moved: x, y = client-area origin on the screen
        Expose,    // the window's content must be drawn again
        DropFile,  // text = dropped path (cp932), x, y = cursor
        DropComplete,
        Touch,  // a finger touched the window at x, y
        TextInput,    // text = committed text (UTF-8) while text input is on
        TextEditing,  // text = the input method's composition (UTF-8), x = caret in characters
    } type = Quit;
    int window = 0;  // display window index, -1 when the event belongs to none
    int x = 0, y = 0;
    int key = 0;
    int button = 0;
    int wheel = 0;
    std::string text;
};

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int index() const;
    bool is_headless() const;

    void show(bool visible);
    bool visible() const;
    void set_caption(std::string_view caption_cp932);
    std::string caption_utf8() const;
    void client_size(int* w, int* h) const;
    void set_client_size(int w, int h);
    void position(int* x, int* y) const;  // client-area origin on the screen
    void set_position(int x, int y);
    void set_resizable(bool on);
    void set_bordered(bool on);
    // Full screen over the desktop (no mode change) or back to a window.
    void set_fullscreen(bool on);
    // Full screen in a display mode of its own (w x h at the desktop's depth). False when the
    // display refuses the mode (the window then stays as it was).
    bool set_fullscreen_mode(int w, int h);
    // The number of the display the window is on (0 headless or when unknown).
    int display_index() const;
    bool fullscreen() const;  // full screen as asked for (whatever way the desktop gives it)
    // After a size change: a window that should be full screen but was let go of by the window
    // system covers its display by itself.
    void check_fullscreen();
    // Brings the window to the front and asks for the keyboard focus.
    void raise();
    void minimize();
    void maximize();
    void restore();
    void set_always_on_top(bool on);
    // Draws the user's attention (the task bar entry flashes where the desktop offers it).
    void flash();
    // While set, a press of the left button at a client point for which `draggable` answers true
    // moves the window (the window system drags it). An empty function ends it.
    void set_drag_test(std::function<bool(int x, int y)> draggable);
    bool active() const;  // has the keyboard focus
    bool minimized() const;
    bool maximized() const;
    // Smallest and largest client size the user can drag the window to (0: no limit).
    void set_size_limits(int min_w, int min_h, int max_w, int max_h);
    // Turns a screen position into client coordinates of this window.
    void screen_to_client(int* x, int* y) const;

    // Copies a top-down B,G,R,A picture 1:1 into the client area with its top-left corner at
    // (x, y); the rest of the client area is black. False when the arguments are unusable or the
    // window system refused.
    bool present(const uint32_t* bgra, int w, int h, int stride_bytes, int x = 0, int y = 0);
    // Keep a copy of every presented frame (always on headless).
    void keep_last_frame(bool on);
    const std::vector<uint32_t>& last_frame(int* w, int* h) const;

    struct Impl;

private:
    explicit Window(std::unique_ptr<Impl> impl);
    friend struct WindowAccess;
    std::unique_ptr<Impl> m;
};

// Creates display window index (0..3) with a cp932 caption and a client area of the given size.
// Headless (platform/dialogs.h) it is a window in memory. nullptr on failure or when a window of
// that index exists.
std::unique_ptr<Window> create_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                      bool visible);
// The live window of index, or nullptr.
Window* window_of(int index);

// Takes the next event (posted events first, then the window system's). False when none waits.
bool poll_event(WindowEvent* ev);
// True when poll_event would return an event.
bool peek_event();
// Queues a Quit event carrying exit_code (the message loop's end).
void post_quit(int exit_code = 0);
// Queues any event (tests, and messages the engine sends itself).
void post_event(const WindowEvent& ev);

// Virtual-key code of an SDL scancode and keycode (0 for keys the engine does not know).
int virtual_key_from_sdl(int scancode, int keycode);

// Text input: on, the keyboard also sends TextInput and TextEditing events, and the input method
// puts its candidate list near the client rectangle (x, y, w, h) of window `index`.
void text_input(bool on, int index = 0, int x = 0, int y = 0, int w = 0, int h = 0);

// Releases the window system (after every window is gone).
void shutdown_windows();

}  // namespace zv::platform
