// Fuzz target for the menus, boxes and the edit field the engine draws: the input builds a menu
// tree (any depth and width, any captions), opens it as a popup and as a menu bar, or opens a
// message or input box, in an area of any size, or an edit field at any rectangle, then feeds a
// stream of events (mouse anywhere, keys, wheel, typed and composed text, the clipboard keys) and
// paints after each into a frame with guard words around it. No event sequence may crash, read or
// write outside the frame, or leave a widget inconsistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "display/edit_field.h"
#include "display/ui_widgets.h"
#include "fuzz_common.h"

using namespace zv;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int number(int lo, int hi) { return lo + int((byte() | (byte() << 8)) % unsigned(hi - lo + 1)); }
    std::string text(size_t max) {
        std::string s;
        const size_t len = byte() % (max + 1);
        for (size_t i = 0; i < len && n > 0; ++i) s.push_back(char(byte()));
        return s;
    }
};

void build(Reader& r, std::vector<ui::MenuEntry>* out, int depth) {
    const int count = r.byte() % 12;
    for (int i = 0; i < count && r.n > 0; ++i) {
        ui::MenuEntry e;
        e.caption = r.text(12);
        const uint8_t flags = r.byte();
        e.id = flags;
        e.enabled = (flags & 1) == 0;
        e.checked = (flags & 2) != 0;
        if ((flags & 4) && depth < 6) build(r, &e.children, depth + 1);
        out->push_back(std::move(e));
    }
}

ui::UiEvent event(Reader& r, int w, int h) {
    ui::UiEvent e;
    e.kind = ui::UiEvent::Kind(r.byte() % 8);
    e.x = r.number(-20, w + 20);
    e.y = r.number(-20, h + 20);
    e.button = 1 + r.byte() % 3;
    e.wheel = int(int8_t(r.byte())) % 4;
    static constexpr int KEYS[] = {0x0D, 0x1B, 0x25, 0x26, 0x27, 0x28, 0x09, 0x08, 0x2E, 0x24, 0x23, 0x12,
                                   0x79, 'A',  'F',  'Q',  'Y',  'N',  '1',  0x20, 'C',  'X',  'V'};
    e.key = KEYS[r.byte() % (sizeof KEYS / sizeof KEYS[0])];
    const uint8_t mods = r.byte();
    e.shift = mods & 1;
    e.ctrl = mods & 2;
    e.alt = mods & 4;
    e.text = r.text(8);
    e.cursor = r.byte() % 10;
    return e;
}

constexpr uint32_t GUARD = 0xDEADBEEFu;

void paint_checked(const auto& widget, int w, int h) {
    const int stride = w + 3;
    std::vector<uint32_t> frame(size_t(stride) * size_t(h) + 64, GUARD);
    widget.paint(frame.data() + 32, w, h, stride);
    for (int i = 0; i < 32; ++i)
        if (frame[size_t(i)] != GUARD || frame[frame.size() - 1 - size_t(i)] != GUARD) std::abort();
    for (int y = 0; y < h; ++y)
        for (int x = w; x < stride; ++x)
            if (frame[32 + size_t(y) * stride + size_t(x)] != GUARD) std::abort();
}

// An edit field holds whole characters only, no control character, and no more than its limit.
void check_field_text(std::string_view text, size_t limit) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++chars) {
        const int len = TextRenderer::char_length(text.substr(i));
        if (len == 0 || (len == 1 && (uint8_t(text[i]) < 0x20 || text[i] == 0x7F))) std::abort();
        i += size_t(len);
    }
    if (chars > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::init_once();
    Reader r{data, size};
    ui::Theme theme;  // no renderer: layout and painting without glyphs, fast
    const int w = r.number(0, 400), h = r.number(0, 300);
    const int kind = r.byte() % 4;
    if (kind == 0) {
        std::vector<ui::MenuEntry> entries;
        build(r, &entries, 0);
        ui::PopupMenu menu;
        menu.open(entries, r.number(-50, w + 50), r.number(-50, h + 50), w, h, theme);
        for (int i = 0; i < 64 && r.n > 0 && menu.is_open(); ++i) {
            menu.handle(event(r, w, h));
            paint_checked(menu, w, h);
            for (int level = 0; level < menu.levels(); ++level) (void)menu.entry_rect(level, r.byte());
        }
    } else if (kind == 1) {
        std::vector<ui::MenuEntry> entries;
        build(r, &entries, 0);
        ui::MenuBar bar;
        bar.set_entries(entries, theme);
        for (int i = 0; i < 64 && r.n > 0; ++i) {
            bool consumed = false;
            bar.handle(event(r, w, h), w, h, &consumed);
            paint_checked(bar, w, h);
        }
    } else if (kind == 2) {
        ui::BoxSpec spec;
        spec.caption = r.text(16);
        spec.text = r.text(64);
        spec.buttons = ui::BoxSpec::Buttons(r.byte() % 4);
        spec.default_button = r.byte() % 5;
        spec.icon = ui::BoxSpec::Icon(r.byte() % 5);
        spec.input = r.byte() & 1;
        spec.initial = r.text(32);
        spec.limit = r.number(-2, 40);
        ui::MessageBox box;
        box.open(spec, w, h, theme);
        for (int i = 0; i < 64 && r.n > 0 && box.is_open(); ++i) {
            box.handle(event(r, w, h));
            paint_checked(box, w, h);
            if (box.caret() > int(box.field_text().size())) std::abort();
        }
    } else {
        std::string clipboard = r.text(16);
        const ui::Rect rect{r.number(-50, w + 50), r.number(-50, h + 50), r.number(-5, w), r.number(-5, 40)};
        const std::string initial = r.text(32);
        const size_t limit = size_t(r.number(0, 40));
        ui::EditField field;
        field.open(rect, initial, limit, theme,
                   {[&] { return clipboard; }, [&](std::string_view copied) { clipboard = std::string(copied); }});
        field.set_focus(r.byte() & 1);
        for (int i = 0; i < 64 && r.n > 0; ++i) {
            field.handle(event(r, w, h));
            paint_checked(field, w, h);
            const std::string_view text = field.text();
            if (field.caret() > int(text.size()) || field.selection().size() > text.size()) std::abort();
            check_field_text(text, limit);
        }
    }
    return 0;
}
