// A popup menu of 200 entries as the engine shows it: the menu opens at the cursor (every caption
// measured once) and is painted over an 800 x 600 frame, with the engine's interface renderer.
// The cold figure includes rendering every glyph of the captions for the first time; the warm
// one is a menu opened again. Both against one frame at 60 fps, the goal.
// usage: menu_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/ui_widgets.h"
#include "graphics/text_commands.h"
#include "platform/codepage.h"

namespace {

using Clock = std::chrono::steady_clock;

double since_ms(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::vector<zv::ui::MenuEntry> entries() {
    std::vector<zv::ui::MenuEntry> list;
    for (int i = 0; i < 200; ++i) {
        zv::ui::MenuEntry e;
        if (i % 25 == 24) {
            list.push_back(e);  // a separator now and then
            continue;
        }
        e.caption = zv::platform::utf8_to_cp932("セーブデータ " + std::to_string(i + 1) + " を読み込む(&L)\tCtrl+" +
                                                std::to_string(i % 10));
        e.id = i + 1;
        e.checked = i % 7 == 0;
        e.enabled = i % 11 != 0;
        list.push_back(std::move(e));
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    zv::ui::Theme theme;
    theme.text = &zv::interface_text(&theme.font);
    const int w = 800, h = 600;
    std::vector<uint32_t> frame(size_t(w) * h, 0xFF203040u);
    const std::vector<zv::ui::MenuEntry> list = entries();

    zv::ui::PopupMenu menu;
    Clock::time_point t = Clock::now();
    menu.open(list, 300, 200, w, h, theme);
    menu.paint(frame.data(), w, h, w);
    const double cold = since_ms(t);

    std::vector<double> warm;
    for (int r = 0; r < rounds; ++r) {
        menu.close();
        t = Clock::now();
        menu.open(list, 300, 200, w, h, theme);
        menu.paint(frame.data(), w, h, w);
        warm.push_back(since_ms(t));
    }
    std::sort(warm.begin(), warm.end());
    const double frame_ms = 1000.0 / 60.0;
    const double median = warm[warm.size() / 2];
    std::printf("# input/popup: 200 entries in an %dx%d frame, %d visible levels, median of %d warm opens\n", w, h,
                menu.levels(), rounds);
    std::printf("input/popup_200_open_and_paint_cold: ratio %.3f (ours %.3f ms, one frame %.3f ms)\n", cold / frame_ms,
                cold, frame_ms);
    std::printf("input/popup_200_open_and_paint_warm: ratio %.3f (ours %.3f ms, one frame %.3f ms)\n",
                median / frame_ms, median, frame_ms);
    return 0;
}
