// Text drawing with FreeType: glyph cells, character metrics, painting with gradients, turns,
// outlines and shadows, and the cache of rendered characters (see text.h).
#include "graphics/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_SIZES_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/error_numbers.h"
#include "platform/codepage.h"

namespace zv {
namespace {

// Font heights above this are rendered at this height: the cell stops growing at size 256, so a
// taller glyph only shows its top-left part, and the bound keeps FreeType's bitmap small.
constexpr int64_t MAX_RENDER_HEIGHT = 4096;

// The glyph cache is cleared when it reaches either bound.
constexpr size_t CACHE_MAX_ENTRIES = 4096;
constexpr size_t CACHE_MAX_BYTES = size_t(32) << 20;

// FreeType sizes kept open (per face and height) before all are dropped.
constexpr size_t MAX_OPEN_SIZES = 64;

// The cp932 character as a number: the byte, or lead byte * 256 + trail byte.
uint16_t cp932_code(std::string_view ch) {
    const auto b0 = static_cast<uint8_t>(ch[0]);
    return ch.size() == 1 ? b0 : static_cast<uint16_t>(b0 << 8 | static_cast<uint8_t>(ch[1]));
}

// The first code point of a UTF-8 text; '?' for a broken sequence.
uint32_t first_code_point(std::string_view utf8) {
    if (utf8.empty()) return '?';
    const auto b0 = static_cast<uint8_t>(utf8[0]);
    int extra;
    uint32_t cp;
    if (b0 < 0x80) return b0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07;
    } else {
        return '?';
    }
    if (utf8.size() <= size_t(extra)) return '?';
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<uint8_t>(utf8[size_t(k)]);
        if ((b & 0xC0) != 0x80) return '?';
        cp = cp << 6 | (b & 0x3F);
    }
    return cp;
}

// Everything that changes how a character renders and measures.
struct GlyphKey {
    int32_t font, size, drawn_height;
    uint8_t bold, antialias;
    uint16_t code;
    bool operator==(const GlyphKey&) const = default;
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        uint64_t h = uint64_t(uint32_t(k.font));
        h = h * 0x9E3779B97F4A7C15ULL + uint32_t(k.size);
        h = h * 0x9E3779B97F4A7C15ULL + uint32_t(k.drawn_height);
        h = h * 0x9E3779B97F4A7C15ULL + (uint32_t(k.bold) << 24 | uint32_t(k.antialias) << 16 | k.code);
        return size_t(h ^ (h >> 29));
    }
};

// The source row that output row i of a box of H rows and S columns reads (a cell row without
// anti-aliasing, a group of four cell rows with it): i * 100 / floor(H * 100 / S), or i when that
// divisor is 0. H and S are at least 1.
int64_t source_row(int64_t i, int64_t drawn_height, int64_t size) {
    const int64_t step = drawn_height * 100 / size;
    return step == 0 ? i : i * 100 / step;
}

// A rendered character as painting reads it: the alpha of each box column per source row, for
// the source rows the box reads that lie on the cell. Only the box columns that lie on the cell
// are stored; the others have no ink. Alphas are words so that painting runs through whole
// vectors of pixels.
struct Glyph {
    CharMetrics metrics;
    int rows = 0;                    // stored source rows
    int cols = 0;                    // stored box columns
    std::vector<uint32_t> coverage;  // rows x cols alphas
};

bool cell_ink(const std::vector<uint8_t>& cell, int row_bytes, int row, int col) {
    return (cell[size_t(row) * size_t(row_bytes) + size_t(col >> 3)] & (0x80 >> (col & 7))) == 0;
}

// Advance width and height of a character rendered into `cell`.
CharMetrics measure_cell(const TextStyle& style, const FontEntry& entry, int char_bytes,
                         const std::vector<uint8_t>& cell, int cell_size) {
    const int size = std::max(style.size, 0);
    const int drawn_height = std::max(style.drawn_height, 0);
    if (entry.proportional == 0) return {char_bytes == 1 ? size / 2 : size, drawn_height};
    // Proportional: the rightmost inked column and the rows from the first inked row down.
    const int row_bytes = cell_size / 8;
    int rightmost = 0, first_row = -1;
    for (int r = 0; r < cell_size; ++r)
        for (int c = 0; c < cell_size; ++c)
            if (cell_ink(cell, row_bytes, r, c)) {
                if (first_row < 0) first_row = r;
                rightmost = std::max(rightmost, c);
            }
    const int inked_rows = first_row < 0 ? 0 : cell_size - first_row;
    return {std::min(size, rightmost / 4 + 4), std::min(drawn_height, inked_rows / 4 + 4)};
}

// The box coverage of a cell: per source row, the alpha of each box column. Without
// anti-aliasing a column is 255 when its cell pixel is ink and 0 otherwise; with it, column j
// counts the ink bits c of the 4 x 4 block it covers and takes the alpha min(255, 18 c).
void fill_coverage(Glyph& g, const TextStyle& style, const std::vector<uint8_t>& cell, int cell_size) {
    const int size = std::max(style.size, 0);
    const int row_bytes = cell_size / 8;
    // Source rows run up to that of the box's last row (none for an empty box).
    const int64_t rows_read =
        size >= 1 && style.drawn_height >= 1 ? source_row(style.drawn_height - 1, style.drawn_height, size) + 1 : 0;
    if (style.antialias != 0) {
        // Column j covers cell columns 4j..4j+3: byte j / 2, high nibble for even j.
        g.rows = int(std::min<int64_t>(cell_size / 4, rows_read));
        g.cols = std::min(size, row_bytes * 2);
        g.coverage.assign(size_t(g.rows) * size_t(g.cols), 0);
        for (int sr = 0; sr < g.rows; ++sr)
            for (int j = 0; j < g.cols; ++j) {
                int count = 0;
                for (int k = 0; k < 4; ++k) {
                    const uint8_t byte = cell[size_t(4 * sr + k) * size_t(row_bytes) + size_t(j / 2)];
                    const int nibble = (j % 2 == 0 ? byte >> 4 : byte) & 0x0F;
                    count += 4 - std::popcount(static_cast<unsigned>(nibble));
                }
                g.coverage[size_t(sr) * size_t(g.cols) + size_t(j)] = uint32_t(std::min(255, 18 * count));
            }
    } else {
        g.rows = int(std::min<int64_t>(cell_size, rows_read));
        g.cols = std::min(size, cell_size);
        g.coverage.assign(size_t(g.rows) * size_t(g.cols), 0);
        for (int r = 0; r < g.rows; ++r)
            for (int j = 0; j < g.cols; ++j)
                g.coverage[size_t(r) * size_t(g.cols) + size_t(j)] = cell_ink(cell, row_bytes, r, j) ? 255 : 0;
    }
}

// ---- Colours ----

struct Rgb {
    int r, g, b;
};

Rgb rgb_of(int32_t c) { return {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF}; }

// a + (b - a) * num / den per channel, division toward zero; a zero den gives a.
Rgb mix(Rgb a, Rgb b, int64_t num, int64_t den) {
    if (den == 0) return a;
    return {int(a.r + (b.r - a.r) * num / den), int(a.g + (b.g - a.g) * num / den), int(a.b + (b.b - a.b) * num / den)};
}

struct Corners {
    Rgb tl, tr, bl, br;
};

// The colours at the four screen corners of the box for the gradient mode. M is the middle
// colour A + (B - A) / 2; unknown modes paint A everywhere.
Corners screen_corners(const TextStyle& style) {
    const Rgb a = rgb_of(style.colour_a);
    const Rgb b = style.colour_b == -1 ? a : rgb_of(style.colour_b);
    const Rgb m = mix(a, b, 1, 2);
    switch (style.gradient) {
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

// The colours at the glyph's own corners (row 0 / last row, column 0 / last column): each takes
// the colour of the screen corner it lands on once turned, so the gradient stays put on screen.
Corners glyph_corners(const Corners& s, uint8_t direction) {
    switch (direction) {
        case 1: return {s.tr, s.br, s.tl, s.bl};
        case 2: return {s.br, s.bl, s.tr, s.tl};
        case 3: return {s.bl, s.tl, s.br, s.tr};
        default: return s;
    }
}

uint32_t rgb_word(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// Lays the colour (0xRRGGBB) with coverage alpha over the pixel p: w = alpha + 1,
// a' = a + w - 1 - floor(a * w / 256), v' = v + trunc((v_colour - v) * w / (a' + 1)).
// Worked in single precision without branches, so that the compiler can run whole rows through
// vector instructions, and still exact for every a, alpha, v and v_colour: a * w is an integer
// below 2^16, and the step (v_colour - v) * w / (a' + 1) is taken with the factor
// w / (a' + 1) raised by 2^-17. That lifts an exact quotient clear of the rounding error (a few
// 2^-24 relative) away from zero, and moves an inexact one, which lies at least 1 / (a' + 1) >=
// 1 / 256 from either integer, by at most 255 * 2^-17 < 1 / 256: truncation gives the quotient.
inline uint32_t blend_over(uint32_t p, uint32_t colour, uint32_t alpha) {
    constexpr float RAISE = 1.0f + 1.0f / 131072;
    const float a = float(int(p >> 24)), w = float(int(alpha) + 1);
    const float a2 = a + w - 1 - float(int(a * w * (1.0f / 256)));
    const float factor = w / (a2 + 1) * RAISE;
    auto channel = [&](int shift) {
        const int v = int(p >> shift & 0xFF);
        return uint32_t(v + int((float(int(colour >> shift & 0xFF)) - float(v)) * factor)) << shift;
    };
    return uint32_t(int(a2)) << 24 | channel(16) | channel(8) | channel(0);
}

// Largest box whose gradient colours are kept as a table for the whole string (4 MB).
constexpr int64_t GRADIENT_TABLE_MAX = int64_t(1) << 20;

// What every character box of a string shares, worked out once per string: the source row each
// output row reads (see source_row) and the gradient colour of each box pixel.
//   Colour (0xRRGGBB) at glyph row i, column j, per channel: left = TL + (BL - TL) * i / (H - 1),
//   right = TR + (BR - TR) * i / (H - 1), colour = left + (right - left) * j / (S - 1), the
//   corners being the glyph's own (see glyph_corners).
// Both are made on first use, so a string none of whose boxes fits costs nothing; a box too large
// for the colour table has each row's colours worked out as it is painted.
class BoxPlan {
public:
    explicit BoxPlan(const TextStyle& style)
        : mCorners(glyph_corners(screen_corners(style), style.direction)),
          mSize(style.size),
          mHeight(style.drawn_height) {}

    // Works out the shared rows before the first box is painted (boxes that fit a picture only:
    // S and H are at least 1 and at most its sizes).
    void prepare() {
        if (!mSourceRows.empty()) return;
        mSourceRows.resize(size_t(mHeight));
        for (int64_t r = 0; r < mHeight; ++r) mSourceRows[size_t(r)] = zv::source_row(r, mHeight, mSize);
        mNoInk.assign(size_t(mSize), 0);
        if (mSize * mHeight <= GRADIENT_TABLE_MAX) {
            mTable.resize(size_t(mSize * mHeight));
            for (int64_t r = 0; r < mHeight; ++r) fill_row(r, &mTable[size_t(r * mSize)]);
        } else {
            mRow.resize(size_t(mSize));
        }
    }

    int64_t source_row(int64_t i) const { return mSourceRows[size_t(i)]; }

    // S zero alphas, for box columns that lie past the cell.
    const uint32_t* no_ink() const { return mNoInk.data(); }

    // The colours of glyph row i, S entries (valid until the next call).
    const uint32_t* colours(int64_t i) {
        if (!mTable.empty()) return &mTable[size_t(i * mSize)];
        fill_row(i, mRow.data());
        return mRow.data();
    }

private:
    void fill_row(int64_t i, uint32_t* out) const {
        const Rgb left = mix(mCorners.tl, mCorners.bl, i, mHeight - 1);
        const Rgb right = mix(mCorners.tr, mCorners.br, i, mHeight - 1);
        for (int64_t j = 0; j < mSize; ++j) out[j] = rgb_word(mix(left, right, j, mSize - 1));
    }

    Corners mCorners;
    int64_t mSize, mHeight;
    std::vector<int64_t> mSourceRows;  // H entries
    std::vector<uint32_t> mTable;      // H x S colours, when the box is small enough
    std::vector<uint32_t> mRow;        // one row, for larger boxes
    std::vector<uint32_t> mNoInk;      // S zeros
};

// Sets the pixels px[base + j * step], j in [from, to), to put(pixel, colour, alpha) with the
// colour and alpha of glyph column j. Upright text has a unit step, which gets a loop of its own
// that the compiler can vectorise.
template <class Put>
void paint_run(uint32_t* px, int64_t base, int64_t step, const uint32_t* colours, const uint32_t* alphas, int64_t from,
               int64_t to, Put put) {
    if (step == 1) {
        uint32_t* row = px + base;
        for (int64_t j = from; j < to; ++j) row[j] = put(row[j], colours[j], alphas[j]);
    } else {
        for (int64_t j = from; j < to; ++j) {
            uint32_t& p = px[base + j * step];
            p = put(p, colours[j], alphas[j]);
        }
    }
}

// Runs put over the pixels of one character box at (x, y): every glyph pixel (row i, column j)
// whose source row lies on the cell and whose destination lies inside the picture.
// Destination by direction (H rows, S columns): 0 (x + j, y + i); 1 (x + H - 1 - i, y + j);
// 2 (x + S - 1 - j, y + H - 1 - i); 3 (x + i, y + S - 1 - j). The caller has checked that the
// upright box lies inside the picture, so only the turned boxes of directions 1 and 3 can reach
// past its right or bottom edge.
template <class Put>
void paint_box(PixelSpan pic, int64_t x, int64_t y, const TextStyle& style, const Glyph& g, BoxPlan& plan, Put put) {
    const int64_t S = style.size, H = style.drawn_height, W = pic.width;
    for (int64_t i = 0; i < H; ++i) {
        const int64_t sr = plan.source_row(i);
        if (sr >= g.rows) continue;  // past the cell: the row stays as it is
        // The row's destinations: index base + j * step for j in [first, last).
        int64_t base, step, first = 0, last = S;
        switch (style.direction) {
            case 1:
                if (x + H - 1 - i >= W) continue;
                base = y * W + x + H - 1 - i, step = W, last = std::min(S, pic.height - y);
                break;
            case 2: base = (y + H - 1 - i) * W + x + S - 1, step = -1; break;
            case 3:
                if (x + i >= W) continue;
                base = (y + S - 1) * W + x + i, step = -W, first = std::max<int64_t>(0, y + S - pic.height);
                break;
            default: base = (y + i) * W + x, step = 1; break;
        }
        // Columns on the cell read their alphas; those past it (very large sizes only) have none.
        const int64_t split = std::clamp<int64_t>(g.cols, first, last);
        const uint32_t* colours = plan.colours(i);
        paint_run(pic.px, base, step, colours, g.coverage.data() + size_t(sr) * size_t(g.cols), first, split, put);
        if (split < last) paint_run(pic.px, base, step, colours, plan.no_ink(), split, last, put);
    }
}

// Paints one character box at (x, y); nothing unless the upright box lies inside the picture.
void paint_glyph(PixelSpan pic, int64_t x, int64_t y, const TextStyle& style, const Glyph& g, BoxPlan& plan) {
    const int64_t S = style.size, H = style.drawn_height;
    if (S < 1 || H < 1 || pic.px == nullptr) return;
    if (x < 0 || y < 0 || x > pic.width - S || y > pic.height - H) return;
    plan.prepare();
    if (style.antialias != 0 && style.transparent != 0) {
        // Blended over the picture with the coverage alpha.
        paint_box(pic, x, y, style, g, plan,
                  [](uint32_t p, uint32_t colour, uint32_t alpha) { return blend_over(p, colour, alpha); });
    } else if (style.antialias != 0) {
        // Every box pixel becomes the colour with the coverage alpha.
        paint_box(pic, x, y, style, g, plan,
                  [](uint32_t, uint32_t colour, uint32_t alpha) { return colour | alpha << 24; });
    } else if (style.transparent != 0) {
        // Ink takes the colour, opaque; the rest is left alone.
        paint_box(pic, x, y, style, g, plan,
                  [](uint32_t p, uint32_t colour, uint32_t alpha) { return alpha != 0 ? colour | 0xFF000000u : p; });
    } else {
        // Ink takes the colour, opaque; the rest of the box turns opaque black.
        paint_box(pic, x, y, style, g, plan, [](uint32_t, uint32_t colour, uint32_t alpha) {
            return alpha != 0 ? colour | 0xFF000000u : 0xFF000000u;
        });
    }
}

// a + b, held at the ends of the range instead of overflowing (positions far off any picture).
int64_t add_clamped(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// Where the copies of each character go, relative to its position: outline A in 1..10 gives the
// nine offsets (A, -A), (A, 0), (A, A), (0, -A), (0, 0), (0, A), (-A, -A), (-A, 0), (-A, A) in this
// order; above 10 a shadow of three copies at (d, 0), (0, d), (d, d) with d = A - 10; otherwise
// one copy in place.
std::vector<std::array<int64_t, 2>> copy_offsets(int64_t outline) {
    if (outline > 10) {
        const int64_t d = outline - 10;
        return {{d, 0}, {0, d}, {d, d}};
    }
    if (outline < 1) return {{0, 0}};
    std::vector<std::array<int64_t, 2>> offsets;
    for (int64_t dx : {outline, int64_t(0), -outline})
        for (int64_t dy : {-outline, int64_t(0), outline}) offsets.push_back({dx, dy});
    return offsets;
}

}  // namespace

int glyph_cell_size(int size) { return 64 + 32 * (std::clamp(size, 0, 256) / 8); }

struct TextRenderer::Impl {
    struct SizeSlot {
        FT_Size size;
        int ascender;  // whole pixels from the cell top to the baseline
    };

    const FontList* fonts;
    FT_Library library = nullptr;
    void (*sink)(int) = nullptr;
    std::map<std::pair<std::string, int>, FT_Face> faces;  // nullptr: the face did not open
    std::map<std::pair<FT_Face, int64_t>, SizeSlot> sizes;
    std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> cache;
    size_t cache_bytes = 0;
    uint64_t renders = 0;

    explicit Impl(const FontList* list) : fonts(list) {
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    ~Impl() {
        // Closing the library closes every face and size opened through it.
        if (library != nullptr) FT_Done_FreeType(library);
    }

    // Reports an error to the sink; returns false for the caller to pass on.
    bool fail(int error) const {
        if (sink != nullptr) sink(error);
        return false;
    }

    // The open face of a file and face index; nullptr when it cannot be opened.
    FT_Face open_face(const FontEntry& entry) {
        const auto key = std::make_pair(entry.file, entry.face_index);
        if (auto it = faces.find(key); it != faces.end()) return it->second;
        FT_Face face = nullptr;
        if (library == nullptr || FT_New_Face(library, entry.file.c_str(), entry.face_index, &face) != 0)
            face = nullptr;
        faces.emplace(key, face);
        return face;
    }

    const FontEntry* entry_at(int index) const {
        if (fonts == nullptr || index < 0 || size_t(index) >= fonts->entries.size()) return nullptr;
        return &fonts->entries[size_t(index)];
    }

    // Makes the face's size for a cell height of `height` pixels current and gives its ascender.
    // The cell height is ascender minus descender, as FreeType's cell request defines it.
    bool activate_size(FT_Face face, int64_t height, int& ascender) {
        const auto key = std::make_pair(face, height);
        auto it = sizes.find(key);
        if (it == sizes.end()) {
            if (sizes.size() >= MAX_OPEN_SIZES) {
                for (auto& [k, slot] : sizes) FT_Done_Size(slot.size);
                sizes.clear();
            }
            FT_Size size = nullptr;
            if (FT_New_Size(face, &size) != 0) return false;
            FT_Size_RequestRec req{};
            req.type = FT_SIZE_REQUEST_TYPE_CELL;
            req.height = FT_Long(height * 64);
            if (FT_Activate_Size(size) != 0 || FT_Request_Size(face, &req) != 0) {
                FT_Done_Size(size);
                return false;
            }
            const FT_Long scaled = FT_MulFix(face->ascender, face->size->metrics.y_scale);
            it = sizes.emplace(key, SizeSlot{size, int((scaled + 32) >> 6)}).first;
        } else if (FT_Activate_Size(it->second.size) != 0) {
            return false;
        }
        ascender = it->second.ascender;
        return true;
    }

    // Sets the ink pixels of the rendered glyph slot into the cell: the pen at column 0, the
    // baseline `ascender` rows below the top; ink outside the cell is dropped.
    void blit(FT_GlyphSlot slot, int ascender, int cell_size, std::vector<uint8_t>& cell) {
        const FT_Bitmap* bm = &slot->bitmap;
        FT_Bitmap gray;
        FT_Bitmap_Init(&gray);
        const bool mono = bm->pixel_mode == FT_PIXEL_MODE_MONO;
        // Other pixel modes (embedded grey or colour bitmaps) go through 8-bit grey, ink at half.
        if (!mono) {
            if (FT_Bitmap_Convert(library, bm, &gray, 1) != 0) return;
            bm = &gray;
        }
        const int rows = int(bm->rows), width = int(bm->width), pitch = bm->pitch;
        const int row_bytes = cell_size / 8;
        for (int r = 0; r < rows; ++r) {
            const int cy = ascender - slot->bitmap_top + r;
            if (cy < 0 || cy >= cell_size) continue;
            const unsigned char* src =
                bm->buffer + (pitch >= 0 ? ptrdiff_t(r) * pitch : ptrdiff_t(rows - 1 - r) * -pitch);
            for (int c = 0; c < width; ++c) {
                const bool ink = mono ? (src[c >> 3] & (0x80 >> (c & 7))) != 0 : int(src[c]) * 2 >= bm->num_grays;
                const int cx = slot->bitmap_left + c;
                if (!ink || cx < 0 || cx >= cell_size) continue;
                cell[size_t(cy) * size_t(row_bytes) + size_t(cx >> 3)] &= static_cast<uint8_t>(~(0x80 >> (cx & 7)));
            }
        }
        FT_Bitmap_Done(library, &gray);
    }

    // Renders a character into a fresh cell. False, with the error reported, when the face
    // cannot be opened or sized, the glyph cannot be rendered, or the cell cannot be allocated.
    bool render(const TextStyle& style, std::string_view ch, std::vector<uint8_t>& cell) {
        const FontEntry* entry = entry_at(style.font);
        FT_Face face = entry != nullptr ? open_face(*entry) : nullptr;
        if (face == nullptr) return fail(ERR_FONT_NOT_CREATED);
        const int cell_size = glyph_cell_size(style.size);
        try {
            cell.assign(size_t(cell_size) * size_t(cell_size) / 8, 0xFF);
        } catch (const std::bad_alloc&) {
            return fail(ERR_OUT_OF_MEMORY);
        }
        const int64_t height =
            std::min(int64_t(std::max(style.size, 0)) * (style.antialias != 0 ? 4 : 1), MAX_RENDER_HEIGHT);
        if (height < 1) return true;  // nothing to draw at size 0

        // A character the face lacks comes from the Japanese gothic.
        const uint32_t code = first_code_point(platform::cp932_to_utf8(ch));
        FT_UInt index = FT_Get_Char_Index(face, code);
        if (index == 0) {
            const FontEntry* gothic = entry_at(fonts->gothic);
            if (FT_Face g = gothic != nullptr ? open_face(*gothic) : nullptr; g != nullptr) {
                face = g;
                index = FT_Get_Char_Index(g, code);
            }
        }
        int ascender = 0;
        if (!activate_size(face, height, ascender) || FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0)
            return fail(ERR_FONT_NOT_CREATED);
        if (style.bold != 0) FT_GlyphSlot_Embolden(face->glyph);
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) return fail(ERR_FONT_NOT_CREATED);
        ++renders;
        blit(face->glyph, ascender, cell_size, cell);
        return true;
    }

    // The cached rendering of a character (one or two bytes), rendering it on a miss; nullptr
    // when it cannot be rendered (already reported).
    const Glyph* glyph(const TextStyle& style, std::string_view ch) {
        // Control characters (the CR a text file's lines end with, tabs) draw nothing and take no
        // room, as no font has a picture for them.
        if (ch.size() == 1 && (uint8_t(ch[0]) < 0x20 || ch[0] == 0x7F)) return nullptr;
        const GlyphKey key{
            style.font,    style.size, style.drawn_height, uint8_t(style.bold != 0), uint8_t(style.antialias != 0),
            cp932_code(ch)};
        if (auto it = cache.find(key); it != cache.end()) return &it->second;
        std::vector<uint8_t> cell;
        if (!render(style, ch, cell)) return nullptr;
        const int cell_size = glyph_cell_size(style.size);
        Glyph g;
        try {
            g.metrics = measure_cell(style, *entry_at(style.font), int(ch.size()), cell, cell_size);
            fill_coverage(g, style, cell, cell_size);
            const size_t bytes = g.coverage.size() * sizeof(uint32_t);
            if (cache.size() >= CACHE_MAX_ENTRIES || cache_bytes + bytes > CACHE_MAX_BYTES) {
                cache.clear();
                cache_bytes = 0;
            }
            cache_bytes += bytes;
            return &cache.emplace(key, std::move(g)).first->second;
        } catch (const std::bad_alloc&) {
            fail(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
};

TextRenderer::TextRenderer(const FontList* fonts) : mImpl(std::make_unique<Impl>(fonts)) {}
TextRenderer::~TextRenderer() = default;

void TextRenderer::set_error_sink(void (*sink)(int error_number)) { mImpl->sink = sink; }

int TextRenderer::char_length(std::string_view text) {
    if (text.empty()) return 0;
    if (!platform::is_lead_byte(static_cast<uint8_t>(text[0]))) return 1;
    return text.size() >= 2 ? 2 : 0;
}

CharMetrics TextRenderer::measure(const TextStyle& style, std::string_view first_char) {
    const int len = char_length(first_char);
    if (len == 0) return {};
    const Glyph* g = mImpl->glyph(style, first_char.substr(0, size_t(len)));
    return g != nullptr ? g->metrics : CharMetrics{};
}

void TextRenderer::draw_string(PixelSpan pic, int64_t x, int64_t y, const TextStyle& style, std::string_view text,
                               int64_t outline) {
    const std::vector<std::array<int64_t, 2>> offsets = copy_offsets(outline);
    BoxPlan plan(style);
    size_t pos = 0;
    while (pos < text.size()) {
        const int len = char_length(text.substr(pos));
        if (len == 0) break;  // a lead byte with nothing after it
        const Glyph* g = mImpl->glyph(style, text.substr(pos, size_t(len)));
        if (g != nullptr) {
            for (const auto& [dx, dy] : offsets)
                paint_glyph(pic, add_clamped(x, dx), add_clamped(y, dy), style, *g, plan);
            x = add_clamped(x, g->metrics.width);
        }
        pos += size_t(len);
    }
}

uint64_t TextRenderer::glyphs_rendered() const { return mImpl->renders; }

std::vector<uint8_t> TextRenderer::render_cell(const TextStyle& style, std::string_view ch) {
    const int len = char_length(ch);
    std::vector<uint8_t> cell;
    if (len == 0 || !mImpl->render(style, ch.substr(0, size_t(len)), cell)) return {};
    return cell;
}

}  // namespace zv
