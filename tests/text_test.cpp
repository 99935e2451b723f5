// Text drawing against the fonts installed on the test machine (the IPA faces and DejaVu): the
// glyph cell (against FreeType's monochrome rendering set in place by the placement rule),
// fixed-pitch and proportional metrics, the fit test, the painting rules (against a
// straightforward reference painter working from the rendered cell), outlines and shadows, the
// glyph cache, degenerate input and fonts that cannot be opened.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/fonts.h"
#include "graphics/text.h"
#include "platform/codepage.h"

namespace zv {
namespace {

// Tests write their characters in UTF-8 and convert them with platform::utf8_to_cp932, because the
// renderer here is always handed code-page bytes, not UTF-8.
std::string sj(std::string_view utf8) { return platform::utf8_to_cp932(utf8); }

// A function-local static, so the installed fonts are scanned once on first use and every test
// shares that list; the test that needs a broken list copies it instead of changing it.
const FontList& fonts() {
    static const FontList list = build_font_list();
    return list;
}

// A name that is not installed fails the current test but still yields index 0, so the test goes
// on with a valid font instead of indexing entry -1.
int font_index(std::string_view name) {
    const int i = find_font(fonts(), name);
    EXPECT_GE(i, 0) << name;
    return std::max(i, 0);
}

// Storage for the error sink: record_error is a plain function and cannot capture, so the codes it
// gets are collected here, and each test case clears the vector before it starts.
std::vector<int>& reported() {
    static std::vector<int> errors;
    return errors;
}
void record_error(int e) { reported().push_back(e); }

// A picture with a fixed pattern of colours and alphas, so painting over it shows.
struct Picture {
    int width, height;
    std::vector<uint32_t> px;
    // Every pixel gets its own mix of alpha (x*37+y*11), red (x*5), green (y*7) and blue
    // ((x+y)*3), each masked to a byte, so almost any overwrite or blend is visible; pixel (1, 2),
    // for example, is 0x3B050E09.
    Picture(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[size_t(y * w + x)] = uint32_t((x * 37 + y * 11) & 0xFF) << 24 | uint32_t(x * 5 & 0xFF) << 16 |
                                        uint32_t(y * 7 & 0xFF) << 8 | uint32_t((x + y) * 3 & 0xFF);
    }
    // The renderer paints through this view of px, which holds the rows in order with `width` as
    // the row stride.
    PixelSpan span() { return {px.data(), width, height}; }
    // The accessors have no bounds check, so callers must stay inside the picture.
    uint32_t at(int64_t x, int64_t y) const { return px[size_t(y * width + x)]; }
    uint32_t& at(int64_t x, int64_t y) { return px[size_t(y * width + x)]; }
};

// Only the fields that shape the glyph are set here; all other fields keep TextStyle's own initial
// values.
TextStyle style_with(int font, int size, int drawn_height, uint8_t antialias) {
    TextStyle s;
    s.font = font;
    s.size = size;
    s.drawn_height = drawn_height;
    s.antialias = antialias;
    return s;
}

// ---- Reference painter, written out from the rules ----

bool ink(const std::vector<uint8_t>& cell, int cell_size, int row, int col) {
    // A cell holds one bit per pixel, most significant bit first, in rows of cell_size/8 bytes,
    // and a 0 bit is ink. With cs 64, for example, row 2 column 10 is byte 2*8+1 = 17, bit 7-2 =
    // 5.
    return (cell[size_t(row * (cell_size / 8) + col / 8)] >> (7 - col % 8) & 1) == 0;
}

// The defaulted == lets EXPECT_EQ compare colours channel by channel.
struct Channels {
    int r, g, b;
    bool operator==(const Channels&) const = default;
};
// Splits 0xRRGGBB into channels; the pixel overload below first drops the alpha byte.
Channels channels(int32_t c) { return {c >> 16 & 255, c >> 8 & 255, c & 255}; }
Channels channels_of_pixel(uint32_t p) { return channels(int32_t(p & 0xFFFFFF)); }

// Screen corners for a gradient mode, in the order top-left, top-right, bottom-left, bottom-right.
std::vector<Channels> expected_screen_corners(int mode, int32_t colour_a, int32_t colour_b) {
    // A colour_b of -1 makes both ends colour A. The midpoint uses C++ division, which truncates
    // toward zero: red 0x20 to 0xC0 gives 32+80 = 112, and green 0xE0 to 0x10 gives 224+(-208)/2 =
    // 120.
    const Channels a = channels(colour_a), b = channels(colour_b == -1 ? colour_a : colour_b);
    const Channels m{a.r + (b.r - a.r) / 2, a.g + (b.g - a.g) / 2, a.b + (b.b - a.b) / 2};
    // Modes 1 and 2 run top to bottom, 3 and 4 left to right, and 5 to 8 run corner to corner with
    // the midpoint on the other two corners. Mode 0 and any unknown mode (9 and 200 in these
    // tests) are flat colour A.
    switch (mode) {
        case 1: return {a, a, b, b};
        case 2: return {b, b, a, a};
        case 3: return {a, b, a, b};
        case 4: return {b, a, b, a};
        case 5: return {a, m, m, b};
        case 6: return {m, a, b, m};
        case 7: return {b, m, m, a};
        case 8: return {m, b, a, m};
        default: return {a, a, a, a};
    }
}

// Where glyph pixel (i, j) lands for a direction.
void destination(int dir, int64_t x, int64_t y, int64_t S, int64_t H, int64_t i, int64_t j, int64_t& dx, int64_t& dy) {
    // Row i and column j of the S-wide, H-high glyph. Direction 1 turns the glyph a quarter
    // clockwise (top row to the right edge), 2 a half turn, and 3 a quarter the other way; in 1
    // and 3 the box on screen is H wide and S high. With x=4, y=6, S=24, H=18 and direction 1,
    // glyph (0,0) lands at (21,6).
    switch (dir) {
        case 1: dx = x + H - 1 - i, dy = y + j; return;
        case 2: dx = x + S - 1 - j, dy = y + H - 1 - i; return;
        case 3: dx = x + i, dy = y + S - 1 - j; return;
        default: dx = x + j, dy = y + i; return;
    }
}

// Integer interpolation that truncates toward zero. d == 0 (a one-pixel side) returns a instead of
// dividing by zero. For example, lerp(255, 0, 5, 23) = 255 + (-1275)/23 = 255-55 = 200.
int64_t lerp(int64_t a, int64_t b, int64_t n, int64_t d) { return d == 0 ? a : a + (b - a) * n / d; }

// Paints one character from its rendered cell, as the rules describe it pixel by pixel.
void reference_paint(Picture& pic, int64_t x, int64_t y, const TextStyle& st, const std::vector<uint8_t>& cell) {
    const int64_t S = st.size, H = st.drawn_height;
    // The fit test always uses the upright S x H box, even when the glyph is turned; a turned box
    // that fits this test can still run off the picture, which the per-pixel clip below handles.
    if (S < 1 || H < 1 || x < 0 || y < 0 || x + S - 1 >= pic.width || y + H - 1 >= pic.height) return;
    const int cs = glyph_cell_size(st.size);
    // Each glyph corner takes the colour of the screen corner it lands on.
    const std::vector<Channels> screen = expected_screen_corners(st.gradient, st.colour_a, st.colour_b);
    // Directions above 3 draw upright.
    const int dir = st.direction <= 3 ? st.direction : 0;
    const int64_t box_w = dir % 2 == 0 ? S : H;
    Channels corner[2][2];
    for (int gi = 0; gi < 2; ++gi)
        for (int gj = 0; gj < 2; ++gj) {
            int64_t dx, dy;
            destination(dir, x, y, S, H, gi * (H - 1), gj * (S - 1), dx, dy);
            // The screen index is 0 or 2 for the top or bottom row, plus 1 on the right edge. In
            // direction 1, glyph top-left lands at (x+H-1, y), which is index 1 (top-right), so it
            // takes that screen corner's colour.
            corner[gi][gj] = screen[size_t((dy == y ? 0 : 2) + (dx == x + box_w - 1 ? 1 : 0))];
        }
    for (int64_t i = 0; i < H; ++i) {
        // step is the vertical scale in hundredths, and each drawn row reads cell row i*100/step.
        // With S=16 and H=30, step is 187, so row 29 reads cell row 2900/187 = 15. A step of 0
        // (H*100 < S) reads row i.
        const int64_t step = H * 100 / S;
        const int64_t sr = step == 0 ? i : i * 100 / step;
        const int64_t first_cell_row = st.antialias ? 4 * sr : sr;
        // Rows whose source lies past the cell are skipped entirely and keep the picture's pixels,
        // even when painting opaque.
        if (first_cell_row >= cs) continue;
        // Columns are not scaled: column j reads cell column j, or columns 4j..4j+3 with
        // anti-aliasing.
        for (int64_t j = 0; j < S; ++j) {
            int64_t dx, dy;
            destination(dir, x, y, S, H, i, j, dx, dy);
            if (dx < 0 || dy < 0 || dx >= pic.width || dy >= pic.height) continue;
            // Bilinear colour: first interpolate down the left and right edges by row, then across
            // by column. Upright mode 1 from red to blue gives red 255-255*i/23 on every column of
            // a 24-row box.
            auto channel = [&](int Channels::*c) {
                const int64_t left = lerp(corner[0][0].*c, corner[1][0].*c, i, H - 1);
                const int64_t right = lerp(corner[0][1].*c, corner[1][1].*c, i, H - 1);
                return int(lerp(left, right, j, S - 1));
            };
            const Channels col{channel(&Channels::r), channel(&Channels::g), channel(&Channels::b)};
            const uint32_t rgb = uint32_t(col.r << 16 | col.g << 8 | col.b);
            uint32_t& p = pic.at(dx, dy);
            // Without anti-aliasing, an ink bit paints the colour at full alpha. Any other pixel
            // becomes opaque black, or stays as it was when the style is transparent. The j < cs
            // check covers boxes wider than the cell.
            if (!st.antialias) {
                if (j < cs && ink(cell, cs, int(sr), int(j)))
                    p = 0xFF000000u | rgb;
                else if (!st.transparent)
                    p = 0xFF000000u;
                continue;
            }
            // Anti-aliasing counts the inked pixels of the 4x4 block behind the drawn pixel; block
            // columns past the cell count as empty.
            int c = 0;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    if (4 * j + k < cs && ink(cell, cs, int(4 * sr + r), int(4 * j + k))) ++c;
            // Each inked subpixel is worth 18, capped at 255: 14 subpixels give 252, and 15 or
            // more give 255.
            const int alpha = std::min(255, 18 * c);
            if (!st.transparent) {
                // Opaque anti-aliased painting replaces the pixel outright, so a block with no ink
                // leaves alpha 0 holding the gradient colour.
                p = uint32_t(alpha) << 24 | rgb;
                continue;
            }
            // Transparent blend with weight w = alpha+1. Full coverage (w = 256) over alpha 59
            // gives a2 = 59+255-59 = 255 and the new colour entirely. Zero coverage (w = 1) keeps
            // a2 = 59 and moves each channel by (new-old)/60, but over an alpha-0 pixel it still
            // takes the full colour.
            const int a = int(p >> 24), w = alpha + 1;
            const int a2 = a + w - 1 - a * w / 256;
            const Channels old = channels_of_pixel(p);
            const int r = old.r + (col.r - old.r) * w / (a2 + 1);
            const int g = old.g + (col.g - old.g) * w / (a2 + 1);
            const int b = old.b + (col.b - old.b) * w / (a2 + 1);
            p = uint32_t(a2) << 24 | uint32_t(r << 16 | g << 8 | b);
        }
    }
}

// ---- Cells and metrics ----

TEST(TextCell, SizeGrowsWithTheStyleSize) {
    const struct {
        int size, cell;
    } cases[] = {{-5, 64}, {0, 64}, {7, 64}, {8, 96}, {20, 128}, {24, 160}, {256, 1088}, {1000, 1088}};
    // The test expects a cell of 64 for every size below 8 (zero and negative included), and 1088
    // for both 256 and 1000, so the cell stops growing.
    for (const auto& c : cases) EXPECT_EQ(glyph_cell_size(c.size), c.cell) << c.size;
}

TEST(TextCell, CharacterLengths) {
    const struct {
        std::string text;
        int length;
    } cases[] = {{"", 0}, {"A", 1}, {"AB", 1}, {"\x82\xA0", 2}, {"\x82\xA0X", 2}, {"\x82", 0}, {"\xB1", 1}};
    // Only the first character counts ("AB" gives 1). A first byte that begins a two-byte sequence
    // gives 2 with its partner, and 0 when nothing follows it.
    for (const auto& c : cases) EXPECT_EQ(TextRenderer::char_length(c.text), c.length) << c.text;
}

TEST(TextCell, CellHasTheRightSizeAndInk) {
    TextRenderer tr(&fonts());
    for (uint8_t aa : {0, 1}) {
        const TextStyle st = style_with(font_index("IPAGothic"), 24, 24, aa);
        const std::vector<uint8_t> cell = tr.render_cell(st, sj("あ"));
        const int cs = glyph_cell_size(24);
        // A cell is cs*cs bits whatever the anti-aliasing.
        ASSERT_EQ(cell.size(), size_t(cs * cs / 8));
        int inked = 0;
        for (int r = 0; r < cs; ++r)
            for (int c = 0; c < cs; ++c) inked += ink(cell, cs, r, c);
        EXPECT_GT(inked, 0);
        // The glyph fills at most the requested height (four times the size with anti-aliasing).
        int first = cs, last = -1;
        for (int r = 0; r < cs; ++r)
            for (int c = 0; c < cs; ++c)
                if (ink(cell, cs, r, c)) first = std::min(first, r), last = std::max(last, r);
        // With anti-aliasing the glyph is rendered four times as high, so size 24 may use up to 96
        // rows.
        EXPECT_LE(last - first + 1, aa ? 96 : 24);
    }
}

// The cell as the placement rule gives it: the face asked for a cell height of `height` pixels,
// the glyph rendered monochrome and set with the baseline at the rounded scaled ascender below
// row 0 and the pen at column 0.
std::vector<uint8_t> reference_cell(const FontEntry& entry, int size, int height, uint32_t code) {
    const int cs = glyph_cell_size(size);
    std::vector<uint8_t> cell(size_t(cs * cs / 8), 0xFF);
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, entry.file.c_str(), entry.face_index, &face), 0);
    // The size is requested as a cell height in 26.6 fixed point, hence height*64.
    FT_Size_RequestRec req{};
    req.type = FT_SIZE_REQUEST_TYPE_CELL;
    req.height = height * 64;
    EXPECT_EQ(FT_Request_Size(face, &req), 0);
    // FT_MulFix scales the font-unit ascender into 26.6, and adding 32 before the shift rounds it
    // to whole pixels: a scaled 1150, for example, gives (1150+32)>>6 = 18.
    const long ascender = (FT_MulFix(face->ascender, face->size->metrics.y_scale) + 32) >> 6;
    EXPECT_EQ(FT_Load_Char(face, code, FT_LOAD_TARGET_MONO), 0);
    EXPECT_EQ(FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO), 0);
    const FT_Bitmap& bm = face->glyph->bitmap;
    EXPECT_EQ(bm.pixel_mode, FT_PIXEL_MODE_MONO);
    for (int r = 0; r < int(bm.rows); ++r)
        for (int c = 0; c < int(bm.width); ++c) {
            // FreeType's mono bitmap sets a bit for ink, the opposite of the cell, which starts
            // all 0xFF and has bits cleared where ink lands.
            if ((bm.buffer[r * bm.pitch + c / 8] >> (7 - c % 8) & 1) == 0) continue;
            // A glyph whose top reaches the ascender starts at row 0; bitmap_left shifts it from
            // the pen at column 0. Pixels falling outside the cell are dropped.
            const long y = ascender - face->glyph->bitmap_top + r, x = face->glyph->bitmap_left + c;
            if (y >= 0 && y < cs && x >= 0 && x < cs) cell[size_t(y * (cs / 8) + x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
        }
    // Closing the library also releases the face opened on it.
    FT_Done_FreeType(lib);
    return cell;
}

TEST(TextCell, GlyphSitsOnTheAscenderAtThePen) {
    TextRenderer tr(&fonts());
    const struct {
        const char* font;
        std::string ch;
        uint32_t code;
    } cases[] = {{"DejaVu Sans", "H", 'H'},       {"DejaVu Sans", "g", 'g'}, {"DejaVu Sans", "j", 'j'},
                 {"IPAGothic", sj("あ"), 0x3042}, {"IPAPGothic", "Q", 'Q'},  {"IPAMincho", sj("漢"), 0x6F22}};
    for (const auto& c : cases)
        for (int size : {11, 24, 40})
            for (uint8_t aa : {0, 1}) {
                const TextStyle st = style_with(font_index(c.font), size, size, aa);
                const FontEntry& entry = fonts().entries[size_t(st.font)];
                // With anti-aliasing the reference is asked for four times the size in height,
                // matching the renderer's larger cell.
                EXPECT_EQ(tr.render_cell(st, c.ch), reference_cell(entry, size, aa ? 4 * size : size, c.code))
                    << c.font << " " << c.ch << " " << size << " aa " << int(aa);
            }
}

// In a fixed-pitch face the width ignores the ink: half the size for a single-byte character (12
// for size 25) and the whole size for a double-byte one, while the height is always the drawn
// height.
TEST(TextMetrics, FixedPitchAdvancesHalfOrWhole) {
    const int gothic = font_index("IPAGothic");
    ASSERT_EQ(fonts().entries[size_t(gothic)].proportional, 0);
    TextRenderer tr(&fonts());
    for (int size : {12, 24, 25})
        for (uint8_t aa : {0, 1}) {
            const TextStyle st = style_with(gothic, size, size + 3, aa);
            const CharMetrics one = tr.measure(st, "A"), two = tr.measure(st, sj("あ"));
            EXPECT_EQ(one.width, size / 2) << size;
            EXPECT_EQ(one.height, size + 3);
            EXPECT_EQ(two.width, size) << size;
            EXPECT_EQ(two.height, size + 3);
        }
}

// Proportional metrics come from the cell alone: width min(size, rightmost ink column/4 + 4) and
// height min(drawn height, (cs - first ink row)/4 + 4), the /4 applying with and without
// anti-aliasing. A rightmost column of 63 gives 19; a blank cell such as the space's gives 4 by 4.
TEST(TextMetrics, ProportionalFollowsTheInkOfTheCell) {
    const int pgothic = font_index("IPAPGothic"), dejavu = font_index("DejaVu Sans");
    ASSERT_NE(fonts().entries[size_t(pgothic)].proportional, 0);
    ASSERT_NE(fonts().entries[size_t(dejavu)].proportional, 0);
    TextRenderer tr(&fonts());
    const std::string chars[] = {"A", "i", "W", " ", ".", sj("あ"), sj("漢")};
    for (int font : {pgothic, dejavu})
        for (uint8_t aa : {0, 1})
            for (const auto& ch : chars) {
                const TextStyle st = style_with(font, 24, 22, aa);
                const std::vector<uint8_t> cell = tr.render_cell(st, ch);
                const int cs = glyph_cell_size(st.size);
                ASSERT_EQ(cell.size(), size_t(cs * cs / 8));
                int w = 0, first = -1;
                for (int r = 0; r < cs; ++r)
                    for (int c = 0; c < cs; ++c)
                        if (ink(cell, cs, r, c)) {
                            if (first < 0) first = r;
                            w = std::max(w, c);
                        }
                const int h = first < 0 ? 0 : cs - first;
                const CharMetrics m = tr.measure(st, ch);
                SCOPED_TRACE(ch);
                EXPECT_EQ(m.width, std::min(24, w / 4 + 4));
                EXPECT_EQ(m.height, std::min(22, h / 4 + 4));
            }
}

TEST(TextMetrics, MissingGlyphsComeFromTheGothic) {
    // DejaVu has no kana: the character is rendered with the Japanese gothic, at the style's size.
    ASSERT_GE(fonts().gothic, 0);
    TextRenderer tr(&fonts());
    const std::vector<uint8_t> fallback = tr.render_cell(style_with(font_index("DejaVu Sans"), 20, 20, 1), sj("あ"));
    const std::vector<uint8_t> gothic = tr.render_cell(style_with(fonts().gothic, 20, 20, 1), sj("あ"));
    ASSERT_FALSE(gothic.empty());
    EXPECT_EQ(fallback, gothic);
    // The fallback cell must not be blank, or the equality above would prove nothing.
    EXPECT_NE(std::count(gothic.begin(), gothic.end(), uint8_t(0xFF)), std::ptrdiff_t(gothic.size()));
}

// ---- Painting ----

TEST(TextPaint, BoxCrossingAnEdgePaintsNothing) {
    const int gothic = font_index("IPAGothic");
    TextRenderer tr(&fonts());
    // Picture 40 x 30, box 20 wide and 10 high: x 0..20 and y 0..20 fit.
    const struct {
        int64_t x, y;
        uint8_t direction;
        bool paints;
    } cases[] = {
        {-1, 5, 0, false},
        {5, -1, 0, false},
        {21, 5, 0, false},
        {5, 21, 0, false},
        {20, 20, 0, true},
        {0, 0, 0, true},
        // The fit test uses the upright box even when the character is turned.
        {25, 5, 1, false},
        {5, 21, 3, false},
        {-1, 0, 2, false},
        {20, 20, 2, true},
    };
    // Direction 1 at x 25 fails because the upright box needs 25+19 < 40, though the turned box
    // (10 wide) would fit; direction 3 at y 21 fails because 21+9 is not below 30.
    for (const auto& c : cases) {
        TextStyle st = style_with(gothic, 20, 10, 1);
        st.direction = c.direction;
        Picture pic(40, 30);
        const Picture before = pic;
        tr.draw_string(pic.span(), c.x, c.y, st, sj("■"), 0);
        EXPECT_EQ(pic.px != before.px, c.paints) << c.x << "," << c.y << " dir " << int(c.direction);
    }
}

// With anti-aliasing off and an opaque style, every pixel of the 24 x 24 box at (3,5) must be
// either full-alpha black or full-alpha ink colour.
TEST(TextPaint, OpaqueWithoutAntialiasingHasOnlyInkAndBlack) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAGothic"), 24, 24, 0);
    st.gradient = 0;
    st.colour_a = 0x336699;
    Picture pic(40, 40);
    tr.draw_string(pic.span(), 3, 5, st, sj("あ"), 0);
    int inked = 0, black = 0;
    for (int y = 5; y < 29; ++y)
        for (int x = 3; x < 27; ++x) {
            const uint32_t p = pic.at(x, y);
            EXPECT_TRUE(p == 0xFF000000u || p == 0xFF336699u) << std::hex << p;
            inked += p == 0xFF336699u;
            black += p == 0xFF000000u;
        }
    EXPECT_GT(inked, 0);
    EXPECT_GT(black, 0);
}

// Expected pixels for blocks with no ink: alpha 0 and the top-to-bottom gradient colour, for
// example row 11 has red 255-2805/23 = 134 and blue 121.
TEST(TextPaint, OpaqueAntialiasedEmptyBlocksHaveAlphaZeroAndTheGradientColour) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAGothic"), 24, 24, 1);
    st.gradient = 1;
    st.colour_a = 0xFF0000;
    st.colour_b = 0x0000FF;
    const std::vector<uint8_t> cell = tr.render_cell(st, sj("あ"));
    const int cs = glyph_cell_size(24);
    Picture pic(30, 30);
    tr.draw_string(pic.span(), 2, 1, st, sj("あ"), 0);
    int empty = 0;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            int c = 0;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) c += ink(cell, cs, 4 * i + r, 4 * j + k);
            if (c != 0) continue;
            ++empty;
            // Top A, bottom B: red falls from 255 and blue rises to 255 down the rows.
            const uint32_t expected = uint32_t(255 - 255 * i / 23) << 16 | uint32_t(255 * i / 23);
            EXPECT_EQ(pic.at(2 + j, 1 + i), expected) << i << "," << j;
        }
    EXPECT_GT(empty, 0);
}

// Each combination is checked pixel for pixel against reference_paint, using the cell the renderer
// itself produced.
TEST(TextPaint, MatchesTheReferenceInEveryModeAndDirection) {
    const int gothic = font_index("IPAGothic"), dejavu = font_index("DejaVu Sans");
    TextRenderer tr(&fonts());
    const struct {
        int font, size, drawn_height;
        std::string ch;
    } glyphs[] = {
        {gothic, 24, 24, sj("あ")},
        {dejavu, 20, 13, "g"},
        {gothic, 16, 30, sj("漢")},
        {dejavu, 9, 9, "W"},
        // Wider than the anti-aliased cell reaches (272 columns at most): the rest has no ink.
        {gothic, 300, 7, sj("■")},
    };
    for (const auto& gl : glyphs)
        for (uint8_t aa : {0, 1})
            for (uint8_t transparent : {0, 1})
                for (uint8_t dir : {0, 1, 2, 3})
                    for (uint8_t gradient : {0, 2, 5, 8}) {
                        TextStyle st = style_with(gl.font, gl.size, gl.drawn_height, aa);
                        st.transparent = transparent;
                        st.direction = dir;
                        st.gradient = gradient;
                        st.colour_a = 0x20E040;
                        st.colour_b = 0xC01080;
                        const std::vector<uint8_t> cell = tr.render_cell(st, gl.ch);
                        ASSERT_FALSE(cell.empty());
                        // The picture is 10 larger than the upright box, so drawing at (4,6)
                        // passes the fit test. For size 300 it is 310 x 44, so the turned glyph,
                        // 300 high, runs past the bottom and exercises the per-pixel clip.
                        const int w = std::max(48, gl.size + 10), h = std::max(44, gl.drawn_height + 10);
                        Picture got(w, h), want(w, h);
                        tr.draw_string(got.span(), 4, 6, st, gl.ch, 0);
                        reference_paint(want, 4, 6, st, cell);
                        EXPECT_EQ(got.px, want.px) << gl.ch << " aa " << int(aa) << " transparent " << int(transparent)
                                                   << " dir " << int(dir) << " gradient " << int(gradient);
                    }
}

TEST(TextPaint, ScreenCornersKeepTheGradientInEveryDirection) {
    TextRenderer tr(&fonts());
    const std::string block = "\x81\xA1";  // a solid square
    const int64_t x = 3, y = 4, S = 24, H = 18;
    // Mode 9 checks that an unknown mode falls back to flat colour.
    for (int mode = 0; mode <= 9; ++mode)
        for (uint8_t dir : {0, 1, 2, 3}) {
            TextStyle st = style_with(font_index("IPAGothic"), int(S), int(H), 1);
            st.gradient = uint8_t(mode);
            st.direction = dir;
            st.colour_a = 0x10F0A0;
            st.colour_b = 0xE02030;
            Picture pic(40, 40);
            tr.draw_string(pic.span(), x, y, st, block, 0);
            // On screen the box is S x H upright and H x S when turned by a quarter.
            const int64_t w = dir % 2 == 0 ? S : H, h = dir % 2 == 0 ? H : S;
            const std::vector<Channels> want = expected_screen_corners(mode, st.colour_a, st.colour_b);
            const uint32_t got[] = {pic.at(x, y), pic.at(x + w - 1, y), pic.at(x, y + h - 1),
                                    pic.at(x + w - 1, y + h - 1)};
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(channels_of_pixel(got[k]), want[size_t(k)])
                    << "mode " << mode << " dir " << int(dir) << " corner " << k;
            // The middle of the square is solid ink.
            EXPECT_EQ(pic.at(x + w / 2, y + h / 2) >> 24, 255u);
        }
}

// ---- Outlines, shadows and strings ----

TEST(TextString, OutlineAndShadowPaintTheirCopiesInOrder) {
    // An outline of 0 or less draws once. An outline from 1 to 10 draws nine copies, x from +d to
    // -d and y from -d to +d within each x. Above 10, three shadow copies are drawn offset by
    // outline-10, with no copy at the origin.
    const struct {
        int64_t outline;
        std::vector<std::pair<int64_t, int64_t>> copies;
    } cases[] = {
        {0, {{0, 0}}},
        {-4, {{0, 0}}},
        {3, {{3, -3}, {3, 0}, {3, 3}, {0, -3}, {0, 0}, {0, 3}, {-3, -3}, {-3, 0}, {-3, 3}}},
        {12, {{2, 0}, {0, 2}, {2, 2}}},
        {11, {{1, 0}, {0, 1}, {1, 1}}},
    };
    TextRenderer tr(&fonts());
    for (uint8_t transparent : {0, 1}) {
        TextStyle st = style_with(font_index("IPAGothic"), 20, 20, 1);
        st.transparent = transparent;
        st.gradient = 3;
        st.colour_a = 0x4080C0;
        st.colour_b = 0xF0F000;
        for (const auto& c : cases) {
            Picture got(40, 40), want(40, 40);
            tr.draw_string(got.span(), 8, 8, st, sj("字"), c.outline);
            // The copies are replayed in the listed order because later copies overlay earlier
            // ones, and transparent blending depends on what is already underneath.
            for (const auto& [dx, dy] : c.copies) tr.draw_string(want.span(), 8 + dx, 8 + dy, st, sj("字"), 0);
            EXPECT_EQ(got.px, want.px) << "outline " << c.outline << " transparent " << int(transparent);
        }
    }
}

TEST(TextString, CharactersAdvanceByTheirWidths) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAPGothic"), 20, 20, 1);
    st.transparent = 1;
    const std::string text = "Wi" + sj("あ");
    Picture got(100, 30), want(100, 30);
    tr.draw_string(got.span(), 2, 3, st, text, 0);
    int64_t x = 2;
    // Each character is drawn separately and advanced by its measured width, which must reproduce
    // the string drawn in one call.
    for (const std::string& ch : {std::string("W"), std::string("i"), sj("あ")}) {
        tr.draw_string(want.span(), x, 3, st, ch, 0);
        x += tr.measure(st, ch).width;
    }
    EXPECT_EQ(got.px, want.px);
}

// The CR that TEXTREAD keeps at the end of each line, and other control characters, draw nothing
// and take no room: "A\rB\t" draws exactly what "AB" draws.
TEST(TextString, ControlCharactersDrawNothingAndTakeNoRoom) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAPGothic"), 20, 20, 1);
    st.transparent = 1;
    Picture got(100, 30), want(100, 30);
    tr.draw_string(got.span(), 2, 3, st, "A\rB\t\x1b\x7f", 0);
    tr.draw_string(want.span(), 2, 3, st, "AB", 0);
    EXPECT_EQ(got.px, want.px);
    // Line feed is measured too, although the drawn string above has no line feed.
    for (const char* ch : {"\r", "\n", "\t", "\x7f"}) EXPECT_EQ(tr.measure(st, ch).width, 0) << int(ch[0]);
}

TEST(TextString, JapaneseTextLeavesInk) {
    TextRenderer tr(&fonts());
    for (const char* name : {"IPAGothic", "IPAPGothic", "IPAMincho", "DejaVu Sans"}) {
        for (uint8_t aa : {0, 1}) {
            TextStyle st = style_with(font_index(name), 20, 20, aa);
            st.transparent = 1;
            Picture pic(120, 30);
            const Picture before = pic;
            tr.draw_string(pic.span(), 0, 0, st, sj("日本語のテキスト"), 0);
            EXPECT_NE(pic.px, before.px) << name;
            // Every character of the line leaves ink of its own (no blank boxes).
            int64_t x = 0;
            // Each character's columns are located from the measured widths, so a character drawn
            // as nothing shows up even if its neighbours paint.
            for (const std::string& ch : {sj("日"), sj("本"), sj("語")}) {
                const int w = tr.measure(st, ch).width;
                bool changed = false;
                for (int64_t yy = 0; yy < 20; ++yy)
                    for (int64_t xx = x; xx < x + w; ++xx) changed |= pic.at(xx, yy) != before.at(xx, yy);
                EXPECT_TRUE(changed) << name << " " << x;
                x += w;
            }
        }
    }
}

// ---- The glyph cache ----

TEST(TextCache, WarmDrawEqualsColdDrawAndRendersNothing) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAPGothic"), 24, 24, 1);
    st.gradient = 5;
    st.colour_b = 0x102030;
    const std::string text = sj("吾輩は猫である。名前はまだ無い。") + "Cache test 123";
    Picture cold(640, 40), warm(640, 40);
    // The outline of 2 draws nine copies of the whole string, all of them using the same cached
    // glyphs.
    tr.draw_string(cold.span(), 4, 6, st, text, 2);
    const uint64_t after_cold = tr.glyphs_rendered();
    EXPECT_GT(after_cold, 0u);
    tr.draw_string(warm.span(), 4, 6, st, text, 2);
    // glyphs_rendered counts glyph renders, so a second draw with the same style and text must add
    // none.
    EXPECT_EQ(tr.glyphs_rendered(), after_cold);
    EXPECT_EQ(cold.px, warm.px);
}

TEST(TextCache, EveryShapingFieldMakesItsOwnEntry) {
    TextRenderer tr(&fonts());
    const TextStyle base = style_with(font_index("IPAPGothic"), 24, 24, 1);
    const std::string ch = sj("猫");
    tr.measure(base, ch);
    const uint64_t start = tr.glyphs_rendered();
    tr.measure(base, ch);
    EXPECT_EQ(tr.glyphs_rendered(), start);
    TextStyle changed[6] = {base, base, base, base, base, base};
    changed[0].font = font_index("IPAMincho");
    changed[1].size = 25;
    changed[2].drawn_height = 20;
    changed[3].bold = 1;
    changed[4].antialias = 0;
    changed[5].colour_a = 0x123456;  // colours do not shape the glyph
    // Font, size, drawn height, bold and anti-aliasing each force a fresh render (the first five
    // entries); the colour does not (the last entry).
    for (int k = 0; k < 6; ++k) {
        const uint64_t before = tr.glyphs_rendered();
        tr.measure(changed[k], ch);
        EXPECT_EQ(tr.glyphs_rendered(), before + (k < 5 ? 1 : 0)) << k;
    }
    const uint64_t before = tr.glyphs_rendered();
    tr.measure(base, sj("犬"));
    // A different character with the base style is a new entry too.
    EXPECT_EQ(tr.glyphs_rendered(), before + 1);
}

TEST(TextCache, BoldWidensTheInk) {
    TextRenderer tr(&fonts());
    TextStyle st = style_with(font_index("IPAGothic"), 24, 24, 0);
    const int cs = glyph_cell_size(24);
    auto inked = [&](const std::vector<uint8_t>& cell) {
        int n = 0;
        for (int r = 0; r < cs; ++r)
            for (int c = 0; c < cs; ++c) n += ink(cell, cs, r, c);
        return n;
    };
    const int regular = inked(tr.render_cell(st, sj("線")));
    st.bold = 1;
    // Bold must add ink to the same glyph at the same size.
    EXPECT_GT(inked(tr.render_cell(st, sj("線"))), regular);
}

// ---- Degenerate input and errors ----

TEST(TextDegenerate, OddInputDrawsWhatItCanWithoutCrashing) {
    TextRenderer tr(&fonts());
    const int gothic = font_index("IPAGothic");
    TextStyle st = style_with(gothic, 20, 20, 1);

    // A lone lead byte at the end ends the text: the same as without it.
    Picture with_lead(60, 30), without(60, 30);
    // A lone lead byte after "A" ends the text, and must paint exactly what "A" alone paints.
    tr.draw_string(with_lead.span(), 0, 0, st, std::string("A\x82", 2), 0);
    tr.draw_string(without.span(), 0, 0, st, "A", 0);
    EXPECT_EQ(with_lead.px, without.px);
    EXPECT_EQ(tr.measure(st, "\x82").width, 0);
    EXPECT_EQ(tr.measure(st, "").width, 0);
    // No cell can be made from a lone lead byte.
    EXPECT_TRUE(tr.render_cell(st, "\x82").empty());

    const struct {
        int size, drawn_height;
        std::string text;
        int max_changed_rows;
    } cases[] = {
        {20, 20, "", 0},  {0, 20, "A", 0},    {20, 0, "A", 0},    {20, 1, sj("あ"), 1}, {-7, 20, "A", 0},
        {20, -3, "A", 0}, {1, 1, sj("■"), 1}, {2000, 20, "A", 0}, {20, 100000, "A", 0},
    };
    for (const auto& c : cases) {
        TextStyle s = style_with(gothic, c.size, c.drawn_height, 1);
        Picture pic(60, 30);
        const Picture before = pic;
        // Every case draws with an outline of 3, so each row a single copy would paint can show up
        // on three rows.
        tr.draw_string(pic.span(), 2, 2, s, c.text, 3);
        int rows = 0;
        for (int y = 0; y < pic.height; ++y) {
            bool changed = false;
            for (int x = 0; x < pic.width; ++x) changed |= pic.at(x, y) != before.at(x, y);
            rows += changed;
        }
        // An outline of 3 spreads each painted row over the three rows -3, 0, +3 apart.
        EXPECT_LE(rows, 3 * c.max_changed_rows) << c.size << " x " << c.drawn_height;
    }

    // Positions and outlines at the ends of the range paint nothing and do not overflow.
    for (const int64_t x : {INT64_MIN, INT64_MIN + 3, INT64_MAX - 3, INT64_MAX})
        for (const int64_t outline : {INT64_MIN, int64_t(10), int64_t(11), INT64_MAX}) {
            Picture pic(60, 30);
            const Picture before = pic;
            // The second draw keeps x inside the picture and puts only y at the extreme, so both
            // the x and the y arithmetic must avoid overflow.
            tr.draw_string(pic.span(), x, x, st, sj("あい"), outline);
            tr.draw_string(pic.span(), 2, x, st, sj("あい"), outline);
            EXPECT_EQ(pic.px, before.px) << x << " " << outline;
        }

    // Unknown gradient modes and directions draw as mode 0 and upright.
    TextStyle odd = st, plain = st;
    odd.gradient = 200;
    odd.direction = 9;
    plain.gradient = 0;
    Picture a(30, 30), b(30, 30);
    tr.draw_string(a.span(), 1, 1, odd, sj("字"), 0);
    tr.draw_string(b.span(), 1, 1, plain, sj("字"), 0);
    // Gradient 200 and direction 9 must draw the same as gradient 0 upright.
    EXPECT_EQ(a.px, b.px);
}

TEST(TextDegenerate, FontsThatCannotBeOpenedAreReportedAndSkipped) {
    // A copy of the shared list with an entry whose file does not exist; missing_index+5 and -1
    // are indices past the end and below zero.
    FontList broken = fonts();
    FontEntry missing;
    missing.name = missing.name_utf8 = "Missing";
    missing.file = "/nonexistent/font.ttf";
    broken.entries.push_back(missing);
    const int missing_index = int(broken.entries.size()) - 1;

    TextRenderer tr(&broken);
    tr.set_error_sink(record_error);
    for (int font : {missing_index, missing_index + 5, -1}) {
        reported().clear();
        const TextStyle st = style_with(font, 20, 20, 1);
        const CharMetrics m = tr.measure(st, "A");
        EXPECT_EQ(m.width, 0);
        EXPECT_EQ(m.height, 0);
        EXPECT_TRUE(tr.render_cell(st, "A").empty());
        Picture pic(60, 30);
        const Picture before = pic;
        tr.draw_string(pic.span(), 0, 0, st, "AB", 0);
        EXPECT_EQ(pic.px, before.px);
        // For each bad index, the measure, the cell and the two-character draw together must
        // report error code 102040 exactly four times, give zero metrics and an empty cell, and
        // leave the picture untouched.
        EXPECT_EQ(reported(), std::vector<int>(4, 102040)) << font;
    }
    reported().clear();
    // The same renderer measuring an installed font reports nothing, so the failing entry affects
    // no other font.
    tr.measure(style_with(find_font(broken, "IPAGothic"), 20, 20, 1), "A");
    EXPECT_TRUE(reported().empty());
}

}  // namespace
}  // namespace zv
