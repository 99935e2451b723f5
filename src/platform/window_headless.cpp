// The window in memory of headless runs: caption, size, place, visibility and the state the
// events leave; every presented frame is kept for whoever reads it.
#include "platform/window_drivers.h"

namespace zv::platform {

namespace {

// Keeps every property in its own fields; calls that only matter on a desktop do nothing, and
// showing a frame just reports success, so what present() keeps is the whole picture output.
class HeadlessWindow final : public Window {
public:
    HeadlessWindow(int index, std::string_view caption_cp932, int w, int h, bool visible)
        : Window(index, caption_cp932),
          w_(detail::clamp_client_size(w)),
          h_(detail::clamp_client_size(h)),
          visible_(visible) {
        // Turned on at construction, so every present() leaves a copy that last_frame() hands out.
        keep_last_frame(true);
    }

    bool is_headless() const override { return true; }

    void show(bool visible) override { visible_ = visible; }
    bool visible() const override { return visible_; }
    void client_size(int* w, int* h) const override {
        if (w) *w = w_;
        if (h) *h = h_;
    }
    void set_client_size(int w, int h) override {
        w_ = detail::clamp_client_size(w);
        h_ = detail::clamp_client_size(h);
    }
    void position(int* x, int* y) const override {
        if (x) *x = x_;
        if (y) *y = y_;
    }
    void set_position(int x, int y) override {
        x_ = x;
        y_ = y;
    }
    void set_resizable(bool) override {}
    void set_bordered(bool) override {}
    int display_index() const override { return 0; }
    void raise() override {}
    void minimize() override { minimized_ = true; }
    void maximize() override { maximized_ = true; }
    // Clears both flags, whereas a Restore event in follow() clears only minimized_.
    void restore() override { minimized_ = maximized_ = false; }
    void set_always_on_top(bool) override {}
    void flash() override {}
    void set_drag_test(std::function<bool(int x, int y)>) override {}
    // A minimized window never reports active: after Activate then Minimize, active_ is still
    // true, but this gives false until a Restore event or restore().
    bool active() const override { return active_ && !minimized_; }
    bool minimized() const override { return minimized_; }
    bool maximized() const override { return maximized_; }
    void set_size_limits(int, int, int, int) override {}

protected:
    void show_caption() override {}
    void change_fullscreen(bool) override {}
    // Display modes are never refused here.
    bool enter_display_mode(int, int) override { return true; }
    bool show_frame(const uint32_t*, int, int, int, int, int) override { return true; }

    // Mirrors what the window system would change; Resize goes through set_client_size, so
    // Resize(0, 20000) leaves a 1 x 16384 window. Maximize events change nothing; only maximize()
    // sets maximized_.
    void follow(const WindowEvent& ev) override {
        switch (ev.type) {
            case WindowEvent::Activate: active_ = true; break;
            case WindowEvent::Deactivate: active_ = false; break;
            case WindowEvent::Minimize: minimized_ = true; break;
            case WindowEvent::Restore: minimized_ = false; break;
            case WindowEvent::Resize: set_client_size(ev.x, ev.y); break;
            case WindowEvent::Move: set_position(ev.x, ev.y); break;
            default: break;
        }
    }

private:
    int w_, h_;
    int x_ = 0, y_ = 0;
    bool visible_;
    // A new window reports active until a Deactivate event arrives.
    bool active_ = true;
    bool minimized_ = false;
    bool maximized_ = false;
};

}  // namespace

namespace detail {

std::unique_ptr<Window> create_headless_window(int index, std::string_view caption_cp932, int client_w, int client_h,
                                               bool visible) {
    return std::make_unique<HeadlessWindow>(index, caption_cp932, client_w, client_h, visible);
}

}  // namespace detail

}  // namespace zv::platform
