// Picture operations of the engine against the libraries a program would otherwise use, in the
// same process on the same pictures.
//
//   bilinear   scale_bilinear_area over the whole 1280 x 720 picture up to 1920 x 1080, on the
//              worker pool as the engine sets it up (two workers asked for), against pixman's
//              bilinear filter (SRC, padded edges, one thread) sampling the same corner-aligned
//              positions.
//   lanczos2   resample_lanczos2 against libswscale's Lanczos filter with two lobes, BGRA in and
//              out, up (1280 x 720 -> 1920 x 1080) and down (1920 x 1080 -> 1280 x 720). The
//              swscale context is made once, as a program scaling many frames keeps it.
//   boxblur    box_blur with radius 8 over the whole 1280 x 720 picture against a plain separable
//              running-sum blur written here with the same windows and divisions: the floor set
//              by reading and writing the picture twice. Both must give the same pixels.
//   text       a 400-character message (Japanese with ASCII, 10 lines of 40) drawn at 24 pixels,
//              anti-aliased, with a 2-pixel outline, into a 1280 x 720 picture: the engine's
//              TextRenderer against SDL_ttf rendering each line blended and blitting it. "cold"
//              starts every repetition with a new renderer (an empty glyph cache) and a newly
//              opened font; "warm" reuses them after a warm-up. SDL_ttf switches one font's
//              outline width per line and so re-renders its glyphs even when warm; a comment line
//              after the warm one gives SDL_ttf with a font per width, whose glyph cache holds.
//
// The scaled and blurred pictures are a hash of (x, y) in every byte, alpha included. Every time printed is the
// median of the repetitions after a warm-up; the two sides take turns within each repetition, so
// a change in the load of the machine touches both alike.
//
//   picture_bench [REPETITIONS]   (default 11)
#include <SDL.h>
#include <SDL_ttf.h>
#include <pixman.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.h"
#include "core/worker_pool.h"
#include "graphics/fonts.h"
#include "graphics/picture_filters.h"
#include "graphics/resample.h"
#include "graphics/scalers.h"
#include "graphics/text.h"
#include "platform/codepage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SMALL_W = 1280, SMALL_H = 720;
constexpr int LARGE_W = 1920, LARGE_H = 1080;
constexpr int BLUR_RADIUS = 8;

// The message: MESSAGE_LINES lines of LINE_CHARS characters, drawn from (TEXT_LEFT, TEXT_TOP)
// down in steps of LINE_STEP pixels, white with a black outline on an opaque backdrop.
constexpr int TEXT_SIZE = 24;
constexpr int TEXT_OUTLINE = 2;
constexpr int LINE_CHARS = 40;
constexpr int MESSAGE_LINES = 10;
constexpr int TEXT_LEFT = 24, TEXT_TOP = 24, LINE_STEP = 40;
constexpr uint32_t TEXT_COLOUR = 0xFFFFFF, OUTLINE_COLOUR = 0x000000;
constexpr uint32_t BACKDROP = 0xFF203048;
constexpr const char* SENTENCE =
    "春の朝、駅前の喫茶店でcoffeeを飲みながら今日の予定を確認した。"
    "Version 2.1の資料は午後3時までに送ります。";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "picture_bench: %s\n", what);
    std::exit(1);
}

// Keeps the compiler from dropping work whose result is never read.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double elapsed_ms(F&& work) {
    const auto t = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Times {
    double ours, peer;
};

// Each side is a callable that does one repetition and returns its time in ms.
template <class Ours, class Peer>
Times compare(int reps, int warmup, Ours&& ours, Peer&& peer) {
    for (int i = 0; i < warmup; ++i) {
        ours();
        peer();
    }
    std::vector<double> ours_t, peer_t;
    for (int r = 0; r < reps; ++r) {
        ours_t.push_back(ours());
        peer_t.push_back(peer());
    }
    return {median(ours_t), median(peer_t)};
}

void line(const char* name, const Times& t, const char* peer_name) {
    std::printf("picture/%s: ratio %.3f (ours %.3f ms, %s %.3f ms)\n", name, t.ours / t.peer, t.ours, peer_name,
                t.peer);
    std::fflush(stdout);
}

// ---- pictures -----------------------------------------------------------------------------------

// 64-byte aligned pixel words, zeroed, so that no side pays for a badly aligned buffer.
struct FreeWords {
    void operator()(uint32_t* p) const { std::free(p); }
};
using Words = std::unique_ptr<uint32_t[], FreeWords>;

Words words(size_t count) {
    const size_t bytes = (count * 4 + 63) / 64 * 64;
    auto* p = static_cast<uint32_t*>(std::aligned_alloc(64, bytes));
    if (p == nullptr) fail("out of memory");
    std::memset(p, 0, bytes);
    return Words(p);
}

uint32_t hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A w x h picture laid out as the engine allocates one: w x (h + 1) + 1 words, the spare row and
// word left at 0.
Words pattern(int w, int h) {
    Words px = words(size_t(w) * size_t(h + 1) + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * size_t(w) + size_t(x)] = hash(uint32_t(x), uint32_t(y));
    return px;
}

// ---- bilinear -----------------------------------------------------------------------------------

// pixman maps the centre of destination pixel k to the source point (k + 1/2) s + t and samples
// bilinearly around that point minus 1/2. With s = (src - 1) / (dst - 1) and t = (1 - s) / 2
// the sample lands on k (src - 1) / (dst - 1), the engine's corner-aligned position.
pixman_fixed_t nearest_fixed(double v) { return pixman_fixed_t(std::lround(v * 65536.0)); }

pixman_transform_t corner_aligned(int src_w, int src_h, int dst_w, int dst_h) {
    const double sx = double(src_w - 1) / (dst_w - 1), sy = double(src_h - 1) / (dst_h - 1);
    pixman_transform_t m;
    pixman_transform_init_identity(&m);
    m.matrix[0][0] = nearest_fixed(sx);
    m.matrix[0][2] = nearest_fixed((1 - sx) / 2);
    m.matrix[1][1] = nearest_fixed(sy);
    m.matrix[1][2] = nearest_fixed((1 - sy) / 2);
    return m;
}

void bench_bilinear(int reps, int workers) {
    const Words src = pattern(SMALL_W, SMALL_H);
    const Words ours_dst = words(size_t(LARGE_W) * LARGE_H), peer_dst = words(size_t(LARGE_W) * LARGE_H);
    const zv::ScaleArea whole{0, 0, int64_t(SMALL_W - 1) * 100, int64_t(SMALL_H - 1) * 100};

    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, SMALL_W, SMALL_H, src.get(), SMALL_W * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, LARGE_W, LARGE_H, peer_dst.get(), LARGE_W * 4);
    if (from == nullptr || to == nullptr) fail("pixman cannot make the images");
    const pixman_transform_t m = corner_aligned(SMALL_W, SMALL_H, LARGE_W, LARGE_H);
    if (!pixman_image_set_transform(from, &m) || !pixman_image_set_filter(from, PIXMAN_FILTER_BILINEAR, nullptr, 0))
        fail("pixman refuses the transform");
    pixman_image_set_repeat(from, PIXMAN_REPEAT_PAD);

    auto ours = [&] {
        return elapsed_ms([&] {
            zv::scale_bilinear_area(ours_dst.get(), LARGE_W, LARGE_H, src.get(), SMALL_W, SMALL_H, whole, workers);
            keep(ours_dst.get());
        });
    };
    auto peer = [&] {
        return elapsed_ms([&] {
            pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, LARGE_W, LARGE_H);
            keep(peer_dst.get());
        });
    };
    const Times t = compare(reps, 3, ours, peer);

    // Both sides sample the same positions, so the four corners are the source's corners: exactly
    // for the engine; for pixman within the rounding of its 16.16 scale, which over 1919 steps
    // moves the far corners by up to 1/64 of a pixel (a few 1/128 weights of a neighbour).
    const size_t corners[4][2] = {{0, 0},
                                  {size_t(LARGE_W - 1), size_t(SMALL_W - 1)},
                                  {size_t(LARGE_H - 1) * LARGE_W, size_t(SMALL_H - 1) * SMALL_W},
                                  {size_t(LARGE_H) * LARGE_W - 1, size_t(SMALL_H) * SMALL_W - 1}};
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > 8) return false;
        return true;
    };
    for (const auto& [d, s] : corners)
        if (ours_dst[d] != src[s] || !near(peer_dst[d], src[s]))
            fail("the scaled corners are not the source's corners");

    pixman_image_unref(to);
    pixman_image_unref(from);
    line("bilinear_1280x720_to_1920x1080", t, "pixman");
}

// ---- Lanczos-2 ----------------------------------------------------------------------------------

void bench_lanczos(const char* name, int reps, int workers, int src_w, int src_h, int dst_w, int dst_h) {
    const Words src = pattern(src_w, src_h);
    const Words ours_dst = words(size_t(dst_w) * size_t(dst_h)), peer_dst = words(size_t(dst_w) * size_t(dst_h));
    const zv::PixelView view{src.get(), src_w, src_h};

    double param[2] = {2, SWS_PARAM_DEFAULT};  // two lobes
    SwsContext* sws = sws_getContext(src_w, src_h, AV_PIX_FMT_BGRA, dst_w, dst_h, AV_PIX_FMT_BGRA, SWS_LANCZOS, nullptr,
                                     nullptr, param);
    if (sws == nullptr) fail("libswscale cannot make the context");
    const uint8_t* const in_planes[1] = {reinterpret_cast<const uint8_t*>(src.get())};
    uint8_t* const out_planes[1] = {reinterpret_cast<uint8_t*>(peer_dst.get())};
    const int in_stride[1] = {src_w * 4}, out_stride[1] = {dst_w * 4};

    auto ours = [&] {
        return elapsed_ms([&] {
            if (zv::resample_lanczos2(view, ours_dst.get(), dst_w, dst_h, workers) != 0)
                fail("resample_lanczos2 failed");
            keep(ours_dst.get());
        });
    };
    auto peer = [&] {
        return elapsed_ms([&] {
            if (sws_scale(sws, in_planes, in_stride, 0, src_h, out_planes, out_stride) != dst_h)
                fail("sws_scale failed");
            keep(peer_dst.get());
        });
    };
    const Times t = compare(reps, 2, ours, peer);
    sws_freeContext(sws);
    if (workers > 1) {
        line(name, t, "swscale");
    } else {
        std::printf("# ");
        line(name, t, "swscale");
    }
}

// ---- box blur -----------------------------------------------------------------------------------

// The mean of x..x + radius along each row (the window clipped at the row's end), then of
// y..y + radius down each column of that. The vertical pass keeps one running sum per column
// and channel and walks the rows in memory order.
void running_sum_blur(const uint32_t* src, int w, int h, int radius, uint32_t* tmp, uint32_t* dst,
                      std::vector<uint32_t>& column_sums) {
    auto channel = [](uint32_t p, int c) { return (p >> (8 * c)) & 255u; };
    auto mean = [](const uint32_t* sum, uint32_t n) {
        return sum[0] / n | (sum[1] / n) << 8 | (sum[2] / n) << 16 | (sum[3] / n) << 24;
    };
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = src + size_t(y) * size_t(w);
        uint32_t* out = tmp + size_t(y) * size_t(w);
        uint32_t sum[4] = {};
        for (int x = 0; x <= radius && x < w; ++x)
            for (int c = 0; c < 4; ++c) sum[c] += channel(row[x], c);
        for (int x = 0; x < w; ++x) {
            out[x] = mean(sum, uint32_t(std::min(x + radius, w - 1) - x + 1));
            for (int c = 0; c < 4; ++c) {
                sum[c] -= channel(row[x], c);
                if (x + radius + 1 < w) sum[c] += channel(row[x + radius + 1], c);
            }
        }
    }
    column_sums.assign(size_t(w) * 4, 0);
    uint32_t* sums = column_sums.data();
    for (int y = 0; y <= radius && y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) sums[x * 4 + c] += channel(tmp[size_t(y) * size_t(w) + size_t(x)], c);
    for (int y = 0; y < h; ++y) {
        const uint32_t n = uint32_t(std::min(y + radius, h - 1) - y + 1);
        const uint32_t* leaving = tmp + size_t(y) * size_t(w);
        const uint32_t* entering = y + radius + 1 < h ? tmp + size_t(y + radius + 1) * size_t(w) : nullptr;
        uint32_t* out = dst + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            out[x] = mean(&sums[x * 4], n);
            for (int c = 0; c < 4; ++c) {
                sums[x * 4 + c] -= channel(leaving[x], c);
                if (entering != nullptr) sums[x * 4 + c] += channel(entering[x], c);
            }
        }
    }
}

void bench_box_blur(int reps) {
    const size_t n = size_t(SMALL_W) * SMALL_H;
    const Words src = pattern(SMALL_W, SMALL_H);
    const Words ours_dst = words(n), peer_dst = words(n), tmp = words(n);
    std::vector<uint32_t> column_sums;
    const zv::PixelView view{src.get(), SMALL_W, SMALL_H};
    const zv::Rect whole{0, 0, SMALL_W - 1, SMALL_H - 1};

    auto ours = [&] {
        return elapsed_ms([&] {
            zv::box_blur(view, whole, ours_dst.get(), BLUR_RADIUS);
            keep(ours_dst.get());
        });
    };
    auto peer = [&] {
        return elapsed_ms([&] {
            running_sum_blur(src.get(), SMALL_W, SMALL_H, BLUR_RADIUS, tmp.get(), peer_dst.get(), column_sums);
            keep(peer_dst.get());
        });
    };
    const Times t = compare(reps, 3, ours, peer);
    if (std::memcmp(ours_dst.get(), peer_dst.get(), n * 4) != 0) fail("box_blur and the running-sum blur differ");
    line("boxblur_r8_1280x720", t, "cpp-floor");
}

// ---- text ---------------------------------------------------------------------------------------

// Bytes of the UTF-8 character starting with lead byte b.
size_t utf8_length(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// The sentence repeated until MESSAGE_LINES x LINE_CHARS characters, cut into lines (UTF-8).
std::vector<std::string> message_lines() {
    std::vector<std::string> lines(1);
    const std::string_view sentence = SENTENCE;
    size_t pos = 0, in_line = 0;
    while (lines.size() < MESSAGE_LINES || in_line < LINE_CHARS) {
        if (in_line == LINE_CHARS) {
            lines.emplace_back();
            in_line = 0;
        }
        if (pos == sentence.size()) pos = 0;
        const size_t len = utf8_length(static_cast<unsigned char>(sentence[pos]));
        lines.back().append(sentence.substr(pos, len));
        pos += len;
        ++in_line;
    }
    return lines;
}

// The same lines in cp932; each must still hold LINE_CHARS characters as the renderer counts them.
std::vector<std::string> cp932_lines(const std::vector<std::string>& utf8) {
    std::vector<std::string> out;
    for (const std::string& l : utf8) {
        out.push_back(zv::platform::utf8_to_cp932(l));
        int chars = 0;
        for (std::string_view rest = out.back(); !rest.empty(); ++chars) {
            const int len = zv::TextRenderer::char_length(rest);
            if (len == 0 || rest[0] == '?') fail("the message does not convert to cp932");
            rest.remove_prefix(size_t(len));
        }
        if (chars != LINE_CHARS) fail("a cp932 line does not hold the expected characters");
    }
    return out;
}

zv::TextStyle text_style(int font, uint32_t colour) {
    zv::TextStyle s;
    s.font = font;
    s.size = TEXT_SIZE;
    s.drawn_height = TEXT_SIZE;
    s.colour_a = int32_t(colour);
    s.colour_b = -1;
    s.antialias = 1;
    s.transparent = 1;
    return s;
}

// The engine's outlined line: the outline colour at the offsets around each character, then the
// text colour on top.
void draw_ours(zv::TextRenderer& r, zv::PixelSpan pic, int font, const std::vector<std::string>& lines) {
    const zv::TextStyle outline = text_style(font, OUTLINE_COLOUR), text = text_style(font, TEXT_COLOUR);
    for (size_t i = 0; i < lines.size(); ++i) {
        const int64_t y = TEXT_TOP + int64_t(i) * LINE_STEP;
        r.draw_string(pic, TEXT_LEFT, y, outline, lines[i], TEXT_OUTLINE);
        r.draw_string(pic, TEXT_LEFT, y, text, lines[i], 0);
    }
}

void blit(SDL_Surface* line_surface, SDL_Surface* pic, int x, int y) {
    if (line_surface == nullptr) fail("SDL_ttf cannot render a line");
    SDL_Rect at{x, y, 0, 0};
    if (SDL_BlitSurface(line_surface, nullptr, pic, &at) != 0) fail("SDL cannot blit a line");
    SDL_FreeSurface(line_surface);
}

// SDL_ttf's outlined line: the line rendered with the outline width set (it comes out
// 2 x outline pixels larger, so it goes up and left by the outline), then without. `outlined`
// and `plain` are either one font, whose outline width is switched for each line, or two fonts
// whose widths were set once when they were opened.
void draw_peer(TTF_Font* outlined, TTF_Font* plain, SDL_Surface* pic, const std::vector<std::string>& lines) {
    const SDL_Color outline{0, 0, 0, 255}, text{255, 255, 255, 255};
    const bool switching = outlined == plain;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int y = TEXT_TOP + int(i) * LINE_STEP;
        if (switching) TTF_SetFontOutline(outlined, TEXT_OUTLINE);
        blit(TTF_RenderUTF8_Blended(outlined, lines[i].c_str(), outline), pic, TEXT_LEFT - TEXT_OUTLINE,
             y - TEXT_OUTLINE);
        if (switching) TTF_SetFontOutline(plain, 0);
        blit(TTF_RenderUTF8_Blended(plain, lines[i].c_str(), text), pic, TEXT_LEFT, y);
    }
}

size_t changed_pixels(const uint32_t* px, size_t count) {
    return size_t(std::count_if(px, px + count, [](uint32_t p) { return p != BACKDROP; }));
}

void bench_text(int reps) {
    const zv::FontList fonts = zv::build_font_list();
    int font = zv::find_font(fonts, "IPAGothic");
    if (font < 0) font = fonts.gothic;
    if (font < 0) fail("no Japanese gothic face is installed");
    const zv::FontEntry& face = fonts.entries[size_t(font)];

    const std::vector<std::string> utf8 = message_lines();
    const std::vector<std::string> cp932 = cp932_lines(utf8);

    const size_t n = size_t(SMALL_W) * SMALL_H;
    const Words ours_px = words(size_t(SMALL_W) * (SMALL_H + 1) + 1);
    const zv::PixelSpan pic{ours_px.get(), SMALL_W, SMALL_H};
    SDL_Surface* peer_pic = SDL_CreateRGBSurfaceWithFormat(0, SMALL_W, SMALL_H, 32, SDL_PIXELFORMAT_ARGB8888);
    if (peer_pic == nullptr || peer_pic->pitch != SMALL_W * 4) fail("SDL cannot make the picture");
    auto* peer_px = static_cast<uint32_t*>(peer_pic->pixels);
    // Every repetition draws on a fresh opaque backdrop; the clearing is not timed.
    auto clear_ours = [&] { std::fill(ours_px.get(), ours_px.get() + n, BACKDROP); };
    auto clear_peer = [&] { std::fill(peer_px, peer_px + n, BACKDROP); };
    auto open_font = [&] {
        TTF_Font* f = TTF_OpenFontIndex(face.file.c_str(), TEXT_SIZE, face.face_index);
        if (f == nullptr) fail("SDL_ttf cannot open the font");
        return f;
    };

    // Cold: the renderer and the font are made inside the timed part, the glyphs rendered anew.
    uint64_t cold_glyphs = 0;
    auto ours_cold = [&] {
        clear_ours();
        std::unique_ptr<zv::TextRenderer> r;
        const double ms = elapsed_ms([&] {
            r = std::make_unique<zv::TextRenderer>(&fonts);
            draw_ours(*r, pic, font, cp932);
        });
        cold_glyphs = r->glyphs_rendered();
        return ms;
    };
    auto peer_cold = [&] {
        clear_peer();
        TTF_Font* f = nullptr;
        const double ms = elapsed_ms([&] {
            f = open_font();
            draw_peer(f, f, peer_pic, utf8);
        });
        TTF_CloseFont(f);
        return ms;
    };
    const Times cold = compare(reps, 1, ours_cold, peer_cold);

    // Both drew the message: roughly as many pixels changed on each side.
    const size_t ours_ink = changed_pixels(ours_px.get(), n), peer_ink = changed_pixels(peer_px, n);
    std::printf(
        "# picture/text: face %s (%s), %d characters, %llu glyphs rendered by the engine per cold message; "
        "pixels drawn: ours %zu, SDL_ttf %zu\n",
        face.name_utf8.c_str(), face.file.c_str(), MESSAGE_LINES * LINE_CHARS,
        static_cast<unsigned long long>(cold_glyphs), ours_ink, peer_ink);
    if (cold_glyphs == 0 || ours_ink < 1000 || peer_ink < 1000 || ours_ink > 2 * peer_ink || peer_ink > 2 * ours_ink)
        fail("the engine and SDL_ttf did not draw a comparable message");
    line("text_400_outlined_cold", cold, "SDL_ttf");

    // Warm: one renderer and one font for every repetition.
    zv::TextRenderer renderer(&fonts);
    TTF_Font* kept = open_font();
    auto ours_warm = [&] {
        clear_ours();
        return elapsed_ms([&] { draw_ours(renderer, pic, font, cp932); });
    };
    auto peer_warm = [&] {
        clear_peer();
        return elapsed_ms([&] { draw_peer(kept, kept, peer_pic, utf8); });
    };
    const Times warm = compare(reps, 3, ours_warm, peer_warm);
    line("text_400_outlined_warm", warm, "SDL_ttf");

    // SDL_ttf empties a font's glyph cache whenever its outline width changes, so the line above
    // re-renders the glyphs on its side. With one font per outline width its cache holds.
    TTF_Font* kept_outlined = open_font();
    TTF_SetFontOutline(kept_outlined, TEXT_OUTLINE);
    TTF_SetFontOutline(kept, 0);
    auto peer_two_fonts = [&] {
        clear_peer();
        return elapsed_ms([&] { draw_peer(kept_outlined, kept, peer_pic, utf8); });
    };
    const Times split = compare(reps, 3, ours_warm, peer_two_fonts);
    std::printf(
        "# picture/text_400_outlined_warm with one SDL_ttf font per outline width: ratio %.3f "
        "(ours %.3f ms, SDL_ttf %.3f ms)\n",
        split.ours / split.peer, split.ours, split.peer);
    std::fflush(stdout);

    TTF_CloseFont(kept_outlined);
    TTF_CloseFont(kept);
    SDL_FreeSurface(peer_pic);
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 11;

    // The engine's worker pool as it starts it: two workers asked for, the pool's size used.
    zv::host_setup().worker_count = 2;
    if (zv::start_worker_pool() != 0) fail("cannot start the worker pool");
    const int workers = zv::worker_pool_size();
    if (TTF_Init() != 0) fail("TTF_Init failed");

    std::printf(
        "# picture: bilinear scaler and Lanczos-2 on %d pool worker(s) as the engine runs them (the peers on "
        "one thread; the Lanczos-2 lines marked # are the engine on one thread), every other operation on one "
        "thread on both sides; median of %d repetitions\n",
        workers, reps);
    std::fflush(stdout);

    bench_bilinear(reps, workers);
    for (int n : {workers, 1}) {
        bench_lanczos("lanczos2_1280x720_to_1920x1080", reps, n, SMALL_W, SMALL_H, LARGE_W, LARGE_H);
        bench_lanczos("lanczos2_1920x1080_to_1280x720", reps, n, LARGE_W, LARGE_H, SMALL_W, SMALL_H);
    }
    bench_box_blur(reps);
    bench_text(reps);

    TTF_Quit();
    zv::stop_worker_pool();
    return 0;
}
