// The text style slots and their commands: TEXTSTYLE sets the values of a slot, TEXTGET reads
// slot 0's values, facts about the installed fonts and the size of a character. LAYEROP draws text
// with the current slot (draw_text) and may choose another slot for the rest of its command.
#pragma once
#include <cstdint>
#include <string_view>

#include "graphics/resample.h"
#include "graphics/text.h"
#include "script/command_handlers.h"

namespace zv {

// Makes slot n (0..7) current; other values are ignored.
void set_current_text_slot(int slot);
// Draws cp932 text into a picture at (x, y) in the current slot's style; outline 1..10 paints
// every character at nine offsets, above 10 a shadow at three.
void draw_text(PixelSpan picture, int64_t x, int64_t y, std::string_view text, int64_t outline);
// Starts reading the font list on a thread of its own (start-up); the first text command waits
// for it. Without this call the list is read on first use.
void start_reading_fonts();
// The renderer the engine draws its own menus and boxes with, and the face for them (the list's
// Japanese gothic). Its failures draw nothing and raise no script error.
TextRenderer& interface_text(int* font);
// Back to the start-up state: every slot with the defaults and the start-up font, slot 0 current.
// The font list is read from fontconfig on first use.
void reset_text_styles();

}  // namespace zv
