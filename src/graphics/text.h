// Drawing cp932 text into pictures with FreeType.
//
// A character is one byte, or a lead byte (platform::is_lead_byte) with the byte after it; a lead
// byte that ends the text is no character and ends the drawing there.
//
// Glyph cell: every character is first rendered, monochrome, into a square 1-bit picture of
// glyph_cell_size(size) pixels per side (1 = background, 0 = ink, rows top-down, MSB leftmost).
// The font is requested at a cell height of `size` pixels, four times that with anti-aliasing;
// the baseline lies the scaled ascender below row 0 and the pen starts at column 0. A character
// the style's face has no glyph for is rendered with the list's Japanese gothic.
//
// Metrics: a proportional face measures the ink of the cell (rightmost inked column w, rows h
// from the first inked row to the bottom): width min(size, w / 4 + 4), height
// min(drawn_height, h / 4 + 4). A fixed-pitch face advances size / 2 for a one-byte character
// and size for a two-byte one, with height drawn_height.
//
// Painting: the character box is size columns by drawn_height rows, painted only when it lies
// wholly inside the picture. Output row i reads cell row i * 100 / (drawn_height * 100 / size);
// with anti-aliasing each output pixel counts the ink bits c of a 4 x 4 cell block and takes the
// alpha min(255, 18 c). A gradient fixed on screen colours the box; directions 1..3 turn the
// glyph by a quarter turn each (see text.cpp for the exact rules).
//
// Rendered characters are kept in a bounded cache keyed by everything that shapes them, so a
// text drawn again costs no FreeType work; the cache never changes a drawn pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "graphics/fonts.h"
#include "graphics/resample.h"

namespace zv {

// One of the engine's text style slots.
struct TextStyle {
    int32_t font = 0;  // index into the FontList
    int32_t size = 20;
    int32_t drawn_height = 20;
    int32_t bold = 0;
    int32_t colour_a = 0xFFFFFF;  // 0xRRGGBB
    int32_t colour_b = 0xFFFFFF;  // 0xRRGGBB, -1: the same as colour_a
    uint8_t gradient = 1;         // 0..8, see text.cpp
    uint8_t direction = 0;        // 0 upright, 1..3 quarter turns
    uint8_t antialias = 1;
    uint8_t transparent = 0;  // 0: the box replaces the picture; otherwise ink is laid over it
};

// Pixels per side of the glyph cell for a style size: 64 + 32 * floor(s / 8), s clamped to 0..256.
int glyph_cell_size(int size);

struct CharMetrics {
    int width = 0, height = 0;
};

class TextRenderer {
public:
    explicit TextRenderer(const FontList* fonts);  // the list outlives the renderer
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Receives 102040 (a face that cannot be opened or sized) and 100010 (no memory for a cell).
    void set_error_sink(void (*sink)(int error_number));

    // Bytes of the first character of text: 1 or 2; 0 for empty text or a lone lead byte at the end.
    static int char_length(std::string_view text);

    // Advance width and height of the first character of `first_char` ({0, 0} when there is none
    // or it cannot be rendered).
    CharMetrics measure(const TextStyle& style, std::string_view first_char);

    // Paints the characters of `text` left to right from (x, y), each advancing x by its width.
    // outline 1..10 paints every character at the nine offsets of -outline..outline; above 10,
    // a shadow: the three copies at (+d, 0), (0, +d), (+d, +d) with d = outline - 10.
    void draw_string(PixelSpan pic, int64_t x, int64_t y, const TextStyle& style, std::string_view text,
                     int64_t outline);

    // Glyph cells rendered by FreeType so far.
    uint64_t glyphs_rendered() const;

    // The 1-bit cell of the first character of `ch` as rendered (cell * cell / 8 bytes); empty
    // when there is no character or it cannot be rendered. Bypasses the cache.
    std::vector<uint8_t> render_cell(const TextStyle& style, std::string_view ch);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace zv
