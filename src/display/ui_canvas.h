// What the widget sources share and nothing else needs: the clipped view of the frame they paint
// into, and the small helpers around it (see ui_widgets.h for the widgets themselves).
#pragma once
#include <cstdint>
#include <string_view>

#include "display/ui_widgets.h"

namespace zv::ui::detail {

// Windows virtual-key codes the widgets act on.
constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
              VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
              VK_DELETE = 0x2E, VK_F10 = 0x79;

// Areas and positions are held to this, so sums of positions stay in int.
constexpr int MAX_AREA = 1 << 20;

// The frame being painted, seen through a clip rectangle that always lies inside it: every
// write goes through here, so nothing can land outside the frame whatever the widget's position.
struct Canvas {
    uint32_t* px = nullptr;
    int64_t stride = 0;
    Rect clip;

    bool usable() const { return px != nullptr && clip.w > 0 && clip.h > 0; }
    Canvas within(Rect r) const;
    void fill(Rect r, uint32_t argb) const;
    void frame(Rect r, uint32_t argb, int thickness) const;
    void mask(int x, int y, const Mask& m, uint32_t argb) const;
    void text(const Theme& theme, int x, int y, std::string_view s, int width, uint32_t argb) const;
};

// A canvas over a whole frame (an unusable one for a frame that is not there or has no pixels).
Canvas canvas_of(uint32_t* frame, int frame_w, int frame_h, int stride_px);
// The theme with its text size held to what the widgets can lay out.
Theme normalised(const Theme& theme);
// Whether the point lies in the rectangle (never in an empty one).
bool contains(Rect r, int x, int y);

}  // namespace zv::ui::detail
