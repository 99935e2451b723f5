#include "graphics/text_commands.h"

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/commands.h"
#include "graphics/fonts.h"
#include "graphics/layer_args.h"
#include "graphics/text.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"

namespace zv {

namespace {

inline constexpr int TEXT_SLOTS = 8;

// The text drawing state of the frame-tick thread: the font list (read on a thread of its own
// during start-up, or on first use), the eight slots and the renderer with its glyph cache.
struct TextState {
    bool fonts_read = false;
    std::future<FontList> reading;  // the list being read, until the first use takes it
    FontList fonts;
    TextStyle slots[TEXT_SLOTS];
    int current = 0;
    std::unique_ptr<TextRenderer> renderer;
    std::unique_ptr<TextRenderer> interface;  // the engine's own menus and boxes (no script errors)
};
TextState g_text;

void report_text_error(int number) { error_positioned(uint32_t(number), 1); }

// The font list and the renderer, made on first use; the slots get the start-up font then.
TextState& text_state() {
    if (!g_text.fonts_read) {
        g_text.fonts = g_text.reading.valid() ? g_text.reading.get() : build_font_list();
        g_text.fonts_read = true;
        const int font = startup_font(g_text.fonts);
        for (TextStyle& s : g_text.slots) s.font = font;
        g_text.renderer = std::make_unique<TextRenderer>(&g_text.fonts);
        g_text.renderer->set_error_sink(report_text_error);
    }
    return g_text;
}

int font_count() { return int(text_state().fonts.entries.size()); }

// Checks a font number from 1 to the number of fonts: below 1 is error 101010, above 101240.
int check_font_number(int slot, int id, int64_t n) {
    if (n < 1) {
        error_positioned_formatted(ERR_ARG_TOO_SMALL, 1, {command_name(slot), argument_name(slot, id), n, int64_t(1)});
        return -1;
    }
    if (n > font_count()) {
        error_positioned_formatted(ERR_FONT_NUMBER_TOO_LARGE, 1, {n, int64_t(font_count())});
        return -1;
    }
    return 0;
}

}  // namespace

void start_reading_fonts() {
    if (g_text.fonts_read || g_text.reading.valid()) return;
    try {
        g_text.reading = std::async(std::launch::async, build_font_list);
    } catch (const std::system_error&) {
        // No thread to spare: the list is read on first use.
    }
}

void reset_text_styles() {
    const int font = g_text.fonts_read ? startup_font(g_text.fonts) : 0;
    for (TextStyle& s : g_text.slots) s = TextStyle{.font = font};
    g_text.current = 0;
}

void set_current_text_slot(int slot) {
    if (slot >= 0 && slot < TEXT_SLOTS) g_text.current = slot;
}

void draw_text(PixelSpan picture, int64_t x, int64_t y, std::string_view text, int64_t outline) {
    TextState& t = text_state();
    t.renderer->draw_string(picture, x, y, t.slots[t.current], text, outline);
}

TextRenderer& interface_text(int* font) {
    TextState& t = text_state();
    if (!t.interface) t.interface = std::make_unique<TextRenderer>(&t.fonts);
    *font = std::max(0, t.fonts.gothic);
    return *t.interface;
}

// ---- TEXTSTYLE ------------------------------------------------------------------------------------

int cmd_TEXTSTYLE() {
    namespace TS = argid::TEXTSTYLE;
    if (fetch_arguments(SLOT_TEXTSTYLE) != 0) return -1;
    TextState& t = text_state();
    if (has_arg(TS::slot)) set_current_text_slot(int(arg(TS::slot).value));
    TextStyle& s = t.slots[t.current];
    int status = 0;
    if (has_arg(TS::font)) {
        const int64_t n = arg(TS::font).value;
        if (check_font_number(SLOT_TEXTSTYLE, TS::font, n) == 0)
            s.font = int32_t(n - 1);
        else
            status = -1;
    }
    // A face the machine lacks is drawn with an installed face of the same kind (a Japanese gothic
    // or mincho), so a game that names a Windows face still shows its text.
    if (status == 0 && has_arg(TS::face)) {
        const int found = resolve_font(t.fonts, arg_text(TS::face));
        if (found >= 0) s.font = found;
    }
    if (status == 0) {
        if (has_arg(TS::antialias)) s.antialias = uint8_t(arg(TS::antialias).value);
        if (has_arg(TS::color)) s.colour_a = int32_t(operated(TS::color, s.colour_a, 0, 0xFFFFFF));
        if (has_arg(TS::color2)) s.colour_b = int32_t(operated(TS::color2, s.colour_b, 0, 0xFFFFFF));
        if (has_arg(TS::gradient)) s.gradient = uint8_t(arg(TS::gradient).value);
        if (has_arg(TS::direction)) s.direction = uint8_t(arg(TS::direction).value);
        if (has_arg(TS::transparent)) s.transparent = uint8_t(arg(TS::transparent).value);
        if (has_arg(TS::size)) s.size = int32_t(arg(TS::size).value);
        if (has_arg(TS::height)) s.drawn_height = int32_t(arg(TS::height).value);
        if (has_arg(TS::bold)) s.bold = int32_t(arg(TS::bold).value);
    }
    t.current = 0;
    return status;
}

// ---- TEXTGET --------------------------------------------------------------------------------------

int cmd_TEXTGET() {
    namespace TG = argid::TEXTGET;
    if (fetch_arguments(SLOT_TEXTGET) != 0) return -1;
    if (!has_arg(TG::result)) return 0;
    TextState& t = text_state();
    const VarRef out = arg(TG::result).ref;
    auto number = [&](int64_t v) { return write_int_result(out, v) == 0 ? 0 : -1; };
    const TextStyle& s = t.slots[0];

    if (has_arg(TG::antialias)) return number(s.antialias);
    if (has_arg(TG::color)) return number(s.colour_a);
    if (has_arg(TG::color2)) return number(s.colour_b);
    if (has_arg(TG::gradient)) return number(s.gradient);
    if (has_arg(TG::direction)) return number(s.direction);
    if (has_arg(TG::transparent)) return number(s.transparent);
    if (has_arg(TG::size)) return number(s.size);
    if (has_arg(TG::height)) return number(s.drawn_height);
    if (has_arg(TG::bold)) return number(s.bold);
    if (has_arg(TG::fontcount) && arg(TG::fontcount).value == 1) return number(font_count());
    if (has_arg(TG::zero)) return number(0);
    if (has_arg(TG::charwidth)) return number(t.renderer->measure(s, arg_text(TG::text)).width);
    if (has_arg(TG::charheight)) return number(t.renderer->measure(s, arg_text(TG::text)).height);
    const bool face = has_arg(TG::facename) && arg(TG::facename).value == 1;
    const bool japanese = has_arg(TG::japanese) && arg(TG::japanese).value == 1;
    if (face || japanese) {
        const int64_t n = arg_int(TG::font, int64_t(t.slots[t.current].font) + 1);
        if (check_font_number(SLOT_TEXTGET, TG::font, n) != 0) return -1;
        const FontEntry& f = t.fonts.entries[size_t(n - 1)];
        if (face) return write_text_result(out, f.name) == 0 ? 0 : -1;
        return number(f.japanese);
    }
    return number(0);
}

}  // namespace zv
