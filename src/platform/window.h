// Display windows (index 0 the main window, up to three more) and their events.
//
// A Window is one of two kinds, chosen by create_window for the run: with a window system it is
// an SDL window with a renderer (window_sdl.cpp), and present() copies a 32-bit B,G,R,A picture
// into it; headless it is a window in memory (window_headless.cpp) that keeps caption, size,
// place, visibility and the last presented frame and reports itself active. The caption, the
// full-screen request and the kept frame are the same for both (window.cpp). Windows and events
// belong to the thread that runs the message loop.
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
        MouseDown,   // button, x, y
        MouseUp,
        Wheel,     // wheel = signed multiple of WHEEL_DELTA, x, y = cursor
        Quit,      // post_quit() (or the session asked the engine to end); key = exit code
        Move,      // window moved: x, y = client-area origin on the screen
        Expose,    // the window's content must be drawn again
        DropFile,  // text = dropped path (cp932), x, y = cursor
        DropComplete,
        Touch,        // a finger touched the window at x, y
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
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    int index() const;
    virtual bool is_headless() const = 0;

    virtual void show(bool visible) = 0;
    virtual bool visible() const = 0;
    void set_caption(std::string_view caption_cp932);
    std::string caption_utf8() const;
    virtual void client_size(int* w, int* h) const = 0;
    virtual void set_client_size(int w, int h) = 0;
    virtual void position(int* x, int* y) const = 0;  // client-area origin on the screen
    virtual void set_position(int x, int y) = 0;
    virtual void set_resizable(bool on) = 0;
    virtual void set_bordered(bool on) = 0;
    // Full screen over the desktop (no mode change) or back to a window.
    void set_fullscreen(bool on);
    // Full screen in a display mode of its own (w x h at the desktop's depth). False when the
    // display refuses the mode (the window then stays as it was).
    bool set_fullscreen_mode(int w, int h);
    // The number of the display the window is on (0 headless or when unknown).
    virtual int display_index() const = 0;
    bool fullscreen() const;  // full screen as asked for (whatever way the desktop gives it)
    // Brings the window to the front and asks for the keyboard focus.
    virtual void raise() = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void restore() = 0;
    virtual void set_always_on_top(bool on) = 0;
    // Draws the user's attention (the task bar entry flashes where the desktop offers it).
    virtual void flash() = 0;
    // While set, a press of the left button at a client point for which `draggable` answers true
    // moves the window (the window system drags it). An empty function ends it.
    virtual void set_drag_test(std::function<bool(int x, int y)> draggable) = 0;
    virtual bool active() const = 0;  // has the keyboard focus
    virtual bool minimized() const = 0;
    virtual bool maximized() const = 0;
    // Smallest and largest client size the user can drag the window to (0: no limit).
    virtual void set_size_limits(int min_w, int min_h, int max_w, int max_h) = 0;
    // Turns a screen position into client coordinates of this window.
    void screen_to_client(int* x, int* y) const;

    // Copies a top-down B,G,R,A picture 1:1 into the client area with its top-left corner at
    // (x, y); the rest of the client area is black. False when the arguments are unusable or the
    // window system refused.
    bool present(const uint32_t* bgra, int w, int h, int stride_bytes, int x = 0, int y = 0);
    // Keep a copy of every presented frame (always on headless).
    void keep_last_frame(bool on);
    const std::vector<uint32_t>& last_frame(int* w, int* h) const;

protected:
    Window(int index, std::string_view caption_cp932);

    // What each kind of window does for the calls above that are the same for both.
    // The caption changed (caption_utf8() has the new one).
    virtual void show_caption() = 0;
    // Full screen was asked for (on) or given up (off).
    virtual void change_fullscreen(bool on) = 0;
    // Full screen in display mode w x h; false when the display refuses it.
    virtual bool enter_display_mode(int w, int h) = 0;
    // Puts a picture present() has checked on the screen.
    virtual bool show_frame(const uint32_t* bgra, int w, int h, int stride_bytes, int x, int y) = 0;
    // An event of this window as the message loop hands it out.
    virtual void follow(const WindowEvent& ev) = 0;

private:
    friend bool poll_event(WindowEvent* ev);

    const int index_;
    std::string caption_;  // UTF-8
    bool fullscreen_ = false;
    bool keep_frame_ = false;
    std::vector<uint32_t> frame_;
    int frame_w_ = 0, frame_h_ = 0;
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
