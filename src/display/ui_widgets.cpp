// Engine-drawn menus, message boxes and the input box (see ui_widgets.h).
#include "display/ui_widgets.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "core/engine_texts.h"
#include "display/ui_canvas.h"
#include "platform/codepage.h"

namespace zv::ui {

namespace {

using namespace detail;

// Each menu level and the message box paint their shadow at this offset, and PopupMenu::bounds
// adds it to every level's size so the area it reports takes in the shadow as well.
constexpr int SHADOW = 3;           // drop shadow offset, right and down
// build recurses only while depth is below this. Children of an entry at that depth are not built,
// so no submenu index is assigned from them.
constexpr int MAX_DEPTH = 32;       // deeper submenus are not opened (and not laid out)
// Used as the field limit when the box's limit is 0 or negative, and as the cap on any larger
// limit.
constexpr size_t FIELD_MAX = 4095;  // the input box keeps what fits a 4096-byte buffer with its 0
// on_mouse scrolls by wheel notches × this × the row height. For example, one notch at text size
// 16 (row 24) moves 72 pixels.
constexpr int WHEEL_ROWS = 3;       // rows scrolled per wheel notch

// Sizes every widget derives from the text size.
struct Metrics {
    int s;       // text size
    int row;     // menu entry and menu bar height
    int sep;     // separator height
    int check;   // left column of a menu (check mark)
    int arrow;   // right column of a menu (submenu arrow)
    int gap;     // between a label and its right-aligned shortcut
    int scroll;  // height of a scroll arrow strip
};

// Every size comes from the text size alone. For s = 16: row 24, separator 9, check column 24,
// arrow column 20, shortcut gap 32, scroll strip 16.
Metrics metrics(const Theme& t) {
    const int s = t.size;
    return {s, s + 8, s / 2 + 1, s + 8, s + 4, 2 * s, s / 2 + 8};
}

// Negative sizes become 0. Sizes above MAX_AREA become MAX_AREA, so the int sums made from them
// cannot overflow.
int clamp_area(int v) { return std::clamp(v, 0, MAX_AREA); }

// ---- Rectangles ----

bool empty(Rect r) { return r.w <= 0 || r.h <= 0; }

// The far edges are summed in 64 bits, so x + w near INT_MAX cannot wrap. For example,
// {0,0,100,50} ∩ {80,20,50,50} gives {80,20,20,30}. Disjoint rectangles, rectangles that only
// touch, and empty operands give the empty Rect.
Rect intersect(Rect a, Rect b) {
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    if (empty(a) || empty(b) || x1 <= x0 || y1 <= y0) return {};
    return {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

// An empty operand gives back the other one unchanged. The span of the two is capped at INT_MAX so
// it still fits a Rect.
Rect unite(Rect a, Rect b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    const int64_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int64_t x1 = std::max(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::max(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    return {int(x0), int(y0), int(std::min<int64_t>(x1 - x0, INT_MAX)), int(std::min<int64_t>(y1 - y0, INT_MAX))};
}

// Start of a run of `len` pixels placed at `pos` and moved back inside [0, area) as far as it can.
int fit(int pos, int len, int area) {
    // For example, pos 90, len 30, area 100 gives min(90, 70) = 70. A run longer than the area
    // always starts at 0, and a negative pos also gives 0.
    return int(std::clamp<int64_t>(pos, 0, std::max<int64_t>(0, int64_t(area) - len)));
}

// ---- Pixels ----

// Lays `colour` (its alpha ignored) over `dst` with coverage alpha 0..255 (exact at 0 and 255).
// Red and blue are weighed together in one word; the weights add up to 256, so no lane can
// carry into the next, and the loops over rows of pixels run through vector instructions.
inline uint32_t over(uint32_t dst, uint32_t colour, uint32_t alpha) {
    // Adding alpha>>7 maps 0..255 onto 0..256, so 0 gives 0, 128 gives 129 and 255 gives 256. With
    // a = 256 and ia = 0 the colour comes through exactly, and with a = 0 dst is unchanged. The
    // result's alpha moves toward 255 by the coverage, so a clear pixel covered fully becomes
    // opaque.
    const uint32_t a = alpha + (alpha >> 7), ia = 256 - a;
    const uint32_t rb = ((colour & 0xFF00FFu) * a + (dst & 0xFF00FFu) * ia) >> 8 & 0xFF00FFu;
    const uint32_t g = ((colour & 0x00FF00u) * a + (dst & 0x00FF00u) * ia) >> 8 & 0x00FF00u;
    const uint32_t da = dst >> 24;
    return (da + ((255 - da) * a >> 8)) << 24 | rb | g;
}

// ---- Text ----

// Anti-aliased text in the renderer's box mode: a character's box takes the colour with the
// coverage as alpha instead of being blended, which costs a third of it. Boxes overlap only
// past a character's advance, where the character before has no ink, and the scratch picture
// the text goes into starts out clear, so the result is the same.
TextStyle style_of(const Theme& t) {
    // char_advance measures and Canvas::text draws with this same style, so the widths used for
    // layout match what gets painted.
    TextStyle st;
    st.font = t.font;
    st.size = t.size;
    st.drawn_height = t.size;
    st.antialias = 1;
    st.transparent = 0;
    st.gradient = 0;
    return st;
}

// Advance of the first character of `s` (0 when there is none). Without a renderer a byte
// counts half the text size, so layouts stay sensible.
int char_advance(const Theme& t, std::string_view s) {
    // char_length gives the byte length of the first character (0 when there is none). Without a
    // renderer, at size 16, 'A' advances 8 and a two-byte character 16.
    const int len = TextRenderer::char_length(s);
    if (len == 0) return 0;
    if (t.text == nullptr) return len == 1 ? t.size / 2 : t.size;
    return t.text->measure(style_of(t), s.substr(0, size_t(len))).width;
}

// Stops at the first position where char_length gives 0, so a lone trailing lead byte adds
// nothing. The sum is capped at MAX_AREA.
int text_width(const Theme& t, std::string_view s) {
    int64_t w = 0;
    for (size_t i = 0; i < s.size();) {
        const int len = TextRenderer::char_length(s.substr(i));
        if (len == 0) break;
        w += char_advance(t, s.substr(i));
        i += size_t(len);
    }
    return int(std::min<int64_t>(w, MAX_AREA));
}

// Only single bytes can be control characters; a two-byte character never is one.
bool is_control(std::string_view ch) { return ch.size() == 1 && (uint8_t(ch[0]) < 0x20 || ch[0] == 0x7F); }

// Characters of `s` (a lone lead byte at the end is none).
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        const int len = TextRenderer::char_length(s.substr(i));
        if (len == 0) break;
        i += size_t(len);
    }
    return n;
}

// Whole characters of `s` without control characters, as many as fit `limit` bytes.
std::string clean_text(std::string_view s, size_t limit) {
    // Control characters are skipped and take no room. A character that would pass `limit` ends
    // the copy instead of being split. For example, limit 3 on "ab" plus a two-byte character
    // keeps "ab".
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const int len = TextRenderer::char_length(s.substr(i));
        if (len == 0) break;
        const std::string_view ch = s.substr(i, size_t(len));
        i += size_t(len);
        if (is_control(ch)) continue;
        if (out.size() + ch.size() > limit) break;
        out.append(ch);
    }
    return out;
}

// A caption as drawn: `&` marks the access key, "&&" is a literal ampersand, the first tab
// starts the right-aligned part; other control characters are dropped.
Label make_label(const Theme& t, std::string_view caption) {
    // For example, "&File\tCtrl+F" gives text "File", right "Ctrl+F" and key 'F' at x 0. An '&'
    // after the first tab, or after a key was already marked, is dropped without marking anything.
    std::string text;
    size_t key_at = std::string::npos, tab = std::string::npos;
    for (size_t i = 0; i < caption.size();) {
        const int len = TextRenderer::char_length(caption.substr(i));
        if (len == 0) break;
        const char c = caption[i];
        if (len == 1 && c == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                text += '&';
                i += 2;
                continue;
            }
            // key_at is a byte offset into the cleaned text. A trailing '&' leaves it equal to the
            // text's size, so no character matches it below.
            if (key_at == std::string::npos && tab == std::string::npos) key_at = text.size();
            ++i;
            continue;
        }
        if (len == 1 && c == '\t' && tab == std::string::npos) {
            tab = text.size();
        } else if (!is_control(caption.substr(i, size_t(len)))) {
            text.append(caption.substr(i, size_t(len)));
        }
        i += size_t(len);
    }
    Label l;
    // The tab itself was never appended. `tab` is therefore where the right-aligned part starts,
    // and substr(0, npos) keeps everything when there is no tab.
    l.text = text.substr(0, tab);
    if (tab != std::string::npos) l.right = text.substr(tab);
    int x = 0;
    for (size_t i = 0; i < l.text.size();) {
        const int len = TextRenderer::char_length(std::string_view(l.text).substr(i));
        if (len == 0) break;
        const int adv = char_advance(t, std::string_view(l.text).substr(i));
        if (i == key_at) {
            l.key_x = x;
            l.key_w = adv;
            const auto c = static_cast<unsigned char>(l.text[i]);
            // Only an ASCII letter or digit becomes the access key, upper-cased so it compares
            // with the key codes access_key returns. A marked two-byte character still gets its
            // underline position but no key.
            if (len == 1 && std::isalnum(c) != 0 && c < 0x80) l.key = char(std::toupper(c));
        }
        x += adv;
        i += size_t(len);
    }
    l.width = x;
    l.right_width = text_width(t, l.right);
    return l;
}

// An access key from a key event: 'A'..'Z' or '0'..'9' without Ctrl, else 0.
char access_key(const UiEvent& ev) {
    // Virtual-key codes for letters and digits equal their upper-case ASCII codes, so ev.key can
    // be compared with characters directly.
    if (ev.ctrl) return 0;
    if ((ev.key >= 'A' && ev.key <= 'Z') || (ev.key >= '0' && ev.key <= '9')) return char(ev.key);
    return 0;
}

// Lines of a box text: '\n' breaks, a line wider than max_w breaks after its last space or,
// without one (Japanese has none), before the character that does not fit.
std::vector<detail::TextLine> wrap_text(const Theme& t, std::string_view text, int max_w) {
    // Example at size 16 without a renderer (8 per byte), max_w 40, text "aaa bbb": at the second
    // 'b' the width would reach 48. The line breaks after the space, giving "aaa" (width 24), and
    // the next line starts as "b" (width 8).
    std::vector<detail::TextLine> lines;
    if (text.empty()) return lines;
    const int space_w = char_advance(t, " ");
    std::string line;
    int width = 0;
    size_t space_at = std::string::npos;  // bytes of `line` up to and including its last space
    int width_at_space = 0;
    for (size_t i = 0; i < text.size();) {
        const int len = TextRenderer::char_length(text.substr(i));
        if (len == 0) break;
        std::string_view ch = text.substr(i, size_t(len));
        i += size_t(len);
        if (ch == "\n") {
            lines.push_back({std::move(line), width});
            line.clear();
            width = 0;
            space_at = std::string::npos;
            continue;
        }
        if (ch == "\t") ch = " ";
        if (is_control(ch)) continue;
        const int adv = char_advance(t, ch);
        // The check that `line` is not empty lets one character wider than max_w stand alone on a
        // line instead of breaking forever.
        if (width + adv > max_w && !line.empty()) {
            // When the last space is the line's final byte (space_at == size), the whole line is
            // pushed as it stands, trailing space included.
            if (space_at != std::string::npos && space_at < line.size()) {
                std::string head = line.substr(0, space_at);
                int head_w = width_at_space;
                while (!head.empty() && head.back() == ' ') head.pop_back(), head_w -= space_w;
                lines.push_back({std::move(head), head_w});
                // What follows the space becomes the new line. Its width is what was measured past
                // the space.
                line.erase(0, space_at);
                width -= width_at_space;
            } else {
                lines.push_back({std::move(line), width});
                line.clear();
                width = 0;
            }
            space_at = std::string::npos;
            if (ch == " " && line.empty()) continue;  // a wrapped line starts at its word
        }
        line.append(ch);
        width += adv;
        if (ch == " ") space_at = line.size(), width_at_space = width;
    }
    // The last line is always pushed, so text ending in '\n' gives a final empty line. Empty text
    // gave no lines at 993.
    lines.push_back({std::move(line), width});
    return lines;
}

// ---- Shapes ----

struct Pt {
    float x, y;
};

// u is the projection of p onto ab, clamped to the segment; a zero-length segment measures to a.
// Example: a (0,0), b (10,0), p (15,3) gives u = 1.5, clamped to 1, and distance √34 ≈ 5.83.
float segment_distance(Pt p, Pt a, Pt b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len2 = dx * dx + dy * dy;
    float u = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    u = std::clamp(u, 0.0f, 1.0f);
    const float ex = a.x + u * dx - p.x, ey = a.y + u * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// A single point acts as a disc of radius half_width; an empty list covers nothing.
bool near_polyline(Pt p, const std::vector<Pt>& pts, float half_width) {
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        if (segment_distance(p, pts[i], pts[i + 1]) <= half_width) return true;
    return pts.size() == 1 && segment_distance(p, pts[0], pts[0]) <= half_width;
}

// The three cross products have one sign for a point inside whichever way the corners wind. Points
// on an edge (a zero product) count as inside.
bool in_triangle(Pt p, Pt a, Pt b, Pt c) {
    auto side = [](Pt p1, Pt p2, Pt q) { return (p2.x - p1.x) * (q.y - p1.y) - (p2.y - p1.y) * (q.x - p1.x); };
    const float d1 = side(a, b, p), d2 = side(b, c, p), d3 = side(c, a, p);
    const bool below = d1 < 0 || d2 < 0 || d3 < 0;
    const bool above = d1 > 0 || d2 > 0 || d3 > 0;
    return !(below && above);  // on one side of all three edges (or on one)
}

// Coverage of a shape given by an inside test in pixel coordinates, 4 x 4 samples per pixel.
template <class Inside>
Mask make_mask(int w, int h, Inside inside) {
    Mask m;
    m.w = w;
    m.h = h;
    m.alpha.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int count = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    if (inside(Pt{float(x) + (float(sx) + 0.5f) / 4, float(y) + (float(sy) + 0.5f) / 4})) ++count;
            // Sixteen samples per pixel. All 16 inside gives 255 exactly and 8 gives 127.
            m.alpha[size_t(y) * size_t(w) + size_t(x)] = uint8_t(count * 255 / 16);
        }
    return m;
}

Mask check_mask(int s) {
    // At text size 16 the mark is 12 pixels square with stroke half-width max(0.9, 12/14) = 0.9.
    // It is never smaller than 6 pixels.
    const int c = std::max(6, s * 3 / 4);
    const float f = float(c);
    const std::vector<Pt> pts{{0.12f * f, 0.55f * f}, {0.4f * f, 0.82f * f}, {0.9f * f, 0.2f * f}};
    const float half = std::max(0.9f, f / 14);
    return make_mask(c, c, [&](Pt p) { return near_polyline(p, pts, half); });
}

Mask arrow_right_mask(int s) {
    // At text size 16 the right-pointing arrow is 5 wide and 9 tall.
    const int h = s / 2 + 1, w = h / 2 + 1;
    return make_mask(w, h, [&](Pt p) { return in_triangle(p, {0, 0}, {float(w), float(h) / 2}, {0, float(h)}); });
}

Mask arrow_vertical_mask(int s, bool up) {
    // At text size 16 the up or down arrow is 9 wide and 5 tall, the right arrow turned on its
    // side.
    const int w = s / 2 + 1, h = w / 2 + 1;
    const float fw = float(w), fh = float(h);
    return make_mask(w, h, [&](Pt p) {
        return up ? in_triangle(p, {0, fh}, {fw / 2, 0}, {fw, fh}) : in_triangle(p, {0, 0}, {fw, 0}, {fw / 2, fh});
    });
}

constexpr uint32_t ICON_BLUE = 0xFF1F6FD0, ICON_YELLOW = 0xFFF4C20D, ICON_RED = 0xFFD93A2B, ICON_WHITE = 0xFFFFFFFF,
                   ICON_DARK = 0xFF1B1B1B;

// The icon of a box as coloured layers, bottom first: a disc or a warning triangle with a sign.
std::vector<std::pair<Mask, uint32_t>> make_icon(BoxSpec::Icon icon, int size) {
    // `size` is the icon's square side (layout passes twice the text size). Layers are painted in
    // order, so the sign goes over its disc or triangle.
    std::vector<std::pair<Mask, uint32_t>> layers;
    if (icon == BoxSpec::NoIcon) return layers;
    const float n = float(size), c = n / 2;
    // Returns an inside test that captures the centre and radius by value, so it stays valid
    // inside make_mask.
    auto disc = [&](Pt centre, float r) {
        return [=](Pt p) { return (p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y) <= r * r; };
    };
    // Lines and dots are tested in one inside function, so a sign made of both becomes a single
    // mask and is blended once.
    auto strokes = [&](std::vector<std::vector<Pt>> lines, float half, std::vector<std::pair<Pt, float>> dots) {
        return make_mask(size, size, [=](Pt p) {
            for (const auto& l : lines)
                if (near_polyline(p, l, half)) return true;
            for (const auto& [centre, r] : dots)
                if ((p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y) <= r * r) return true;
            return false;
        });
    };
    const float stem = 0.06f * n;
    switch (icon) {
        case BoxSpec::Information:
            layers.emplace_back(make_mask(size, size, disc({c, c}, c - 0.5f)), ICON_BLUE);
            layers.emplace_back(strokes({{{c, 0.45f * n}, {c, 0.76f * n}}}, stem, {{{c, 0.28f * n}, 0.075f * n}}),
                                ICON_WHITE);
            break;
        case BoxSpec::Question: {
            // The hook of the question mark: an arc from the upper left over the top down to the
            // right, then the stem down the middle.
            std::vector<Pt> hook;
            const float r = 0.16f * n, cy = 0.36f * n;
            for (int k = 0; k <= 12; ++k) {
                // k runs from 160° down to −60° in 12 steps. Because y grows downward, the first
                // point sits up and left of (c, cy) and the last sits down and to the right, where
                // the stem then starts.
                const float angle = 3.1416f * (160.0f - 220.0f * float(k) / 12) / 180;
                hook.push_back({c + r * std::cos(angle), cy - r * std::sin(angle)});
            }
            hook.push_back({c, 0.6f * n});
            hook.push_back({c, 0.64f * n});
            layers.emplace_back(make_mask(size, size, disc({c, c}, c - 0.5f)), ICON_BLUE);
            layers.emplace_back(strokes({hook}, 0.055f * n, {{{c, 0.78f * n}, 0.065f * n}}), ICON_WHITE);
            break;
        }
        case BoxSpec::Exclamation:
            layers.emplace_back(
                make_mask(size, size,
                          [&](Pt p) {
                              return in_triangle(p, {c, 0.04f * n}, {0.97f * n, 0.92f * n}, {0.03f * n, 0.92f * n});
                          }),
                ICON_YELLOW);
            layers.emplace_back(strokes({{{c, 0.36f * n}, {c, 0.62f * n}}}, stem, {{{c, 0.77f * n}, 0.065f * n}}),
                                ICON_DARK);
            break;
        case BoxSpec::Stop:
            layers.emplace_back(make_mask(size, size, disc({c, c}, c - 0.5f)), ICON_RED);
            layers.emplace_back(strokes({{{0.33f * n, 0.33f * n}, {0.67f * n, 0.67f * n}},
                                         {{0.67f * n, 0.33f * n}, {0.33f * n, 0.67f * n}}},
                                        stem, {}),
                                ICON_WHITE);
            break;
        // NoIcon already returned. Any other value gives no layers.
        default: break;
    }
    return layers;
}

bool is_mouse(const UiEvent& ev) {
    return ev.kind == UiEvent::MouseMove || ev.kind == UiEvent::MouseDown || ev.kind == UiEvent::MouseUp ||
           ev.kind == UiEvent::Wheel;
}

}  // namespace

// ---- Canvas ----

namespace detail {

// Sizes outside 6..128 are pulled in, e.g. 200 becomes 128 and 0 becomes 6. Every metric then
// stays in a range the widgets can lay out.
Theme normalised(const Theme& theme) {
    Theme t = theme;
    t.size = std::clamp(t.size, 6, 128);
    return t;
}

bool contains(Rect r, int x, int y) {
    // The offsets are taken in 64 bits, so a point far left of a rectangle near INT_MIN cannot
    // wrap into it.
    return !empty(r) && x >= r.x && y >= r.y && int64_t(x) - r.x < r.w && int64_t(y) - r.y < r.h;
}

Canvas canvas_of(uint32_t* frame, int frame_w, int frame_h, int stride_px) {
    Canvas cv;
    // A stride narrower than the width would make rows overlap, so such a frame gives the unusable
    // default canvas.
    if (frame == nullptr || frame_w <= 0 || frame_h <= 0 || stride_px < frame_w) return cv;
    cv.px = frame;
    cv.stride = stride_px;
    cv.clip = {0, 0, frame_w, frame_h};
    return cv;
}

Canvas Canvas::within(Rect r) const {
    Canvas c = *this;
    // Intersecting with the current clip means a derived canvas can only shrink, never reach
    // beyond its parent or the frame.
    c.clip = intersect(clip, r);
    return c;
}

void Canvas::fill(Rect r, uint32_t argb) const {
    const Rect c = intersect(clip, r);
    if (px == nullptr || empty(c)) return;
    const uint32_t alpha = argb >> 24;
    for (int y = c.y; y < c.y + c.h; ++y) {
        uint32_t* row = px + int64_t(y) * stride;
        // An opaque colour is stored directly. Otherwise each pixel is blended by the colour's own
        // alpha.
        if (alpha == 255) {
            std::fill(row + c.x, row + c.x + c.w, argb);
        } else {
            for (int x = c.x; x < c.x + c.w; ++x) row[x] = over(row[x], argb, alpha);
        }
    }
}

void Canvas::frame(Rect r, uint32_t argb, int thickness) const {
    // Thickness is capped at half the rectangle's width and height. For example, a 3×10 rectangle
    // with thickness 2 gets 1. At 0 or below nothing is drawn.
    const int t = std::min({thickness, r.w / 2, r.h / 2});
    if (t <= 0) return;
    fill({r.x, r.y, r.w, t}, argb);
    fill({r.x, r.y + r.h - t, r.w, t}, argb);
    // The side strips skip the rows the top and bottom strips already cover, so corners of a
    // translucent colour are not blended twice.
    fill({r.x, r.y + t, t, r.h - 2 * t}, argb);
    fill({r.x + r.w - t, r.y + t, t, r.h - 2 * t}, argb);
}

void Canvas::mask(int x, int y, const Mask& m, uint32_t argb) const {
    const Rect c = intersect(clip, {x, y, m.w, m.h});
    if (px == nullptr || empty(c)) return;
    const uint32_t alpha = argb >> 24;
    for (int py = c.y; py < c.y + c.h; ++py) {
        uint32_t* row = px + int64_t(py) * stride;
        const uint8_t* cover = &m.alpha[size_t(py - y) * size_t(m.w)];
        // Coverage is scaled by the colour's alpha. Full coverage with alpha 128 blends at 128.
        // Mask columns are indexed from the mask's own origin (qx − x).
        for (int qx = c.x; qx < c.x + c.w; ++qx) row[qx] = over(row[qx], argb, cover[qx - x] * alpha / 255);
    }
}

// The renderer paints a character only when its whole box lies in the picture it is given, and
// knows no stride, so the text goes through a scratch picture and is laid over the frame from
// there. The scratch spans the columns of the clip that the text's `width` (its advance) covers,
// plus one character box on either side: every character touching the clip fits it whole.
void Canvas::text(const Theme& theme, int x, int y, std::string_view s, int width, uint32_t argb) const {
    if (theme.text == nullptr || s.empty() || px == nullptr) return;
    const int size = theme.size;
    const int64_t top = std::max<int64_t>(clip.y, y),
                  bottom = std::min<int64_t>(int64_t(clip.y) + clip.h, int64_t(y) + size);
    // Example: clip {0,0,100,50}, x 90, width 40, size 16. right = min(100, 146) = 100, from =
    // max(90, −16) = 90, to = 116. The scratch is 26 columns and columns 90..99 reach the frame.
    const int64_t left = clip.x, right = std::min<int64_t>(int64_t(clip.x) + clip.w, int64_t(x) + width + size);
    if (top >= bottom || right <= x || right <= left) return;
    const int64_t from = std::max<int64_t>(x, left - size), to = right + size;
    const int sw = int(to - from), sh = size;
    // One buffer per thread is reused across calls. assign clears it to transparent every time, as
    // the box mode needs.
    thread_local std::vector<uint32_t> scratch;
    scratch.assign(size_t(sw) * size_t(sh), 0);
    theme.text->draw_string(PixelSpan{scratch.data(), sw, sh}, int64_t(x) - from, 0, style_of(theme), s, 0);
    const uint32_t alpha = argb >> 24;
    for (int64_t py = top; py < bottom; ++py) {
        uint32_t* row = px + py * stride;
        const uint32_t* src = &scratch[size_t(py - y) * size_t(sw)];
        for (int64_t qx = std::max(left, from); qx < right; ++qx) {
            const uint32_t a = src[qx - from] >> 24;
            // Pixels where the renderer left no ink are skipped, so the frame keeps its colour
            // there.
            if (a != 0) row[qx] = over(row[qx], argb, a * alpha / 255);
        }
    }
}

}  // namespace detail

// ======================================================================================
// PopupMenu
// ======================================================================================

void PopupMenu::open(std::vector<MenuEntry> entries, int x, int y, int area_w, int area_h, const Theme& theme) {
    // Any earlier levels and menus are dropped first. The masks are built once per open from the
    // normalised text size.
    close();
    mTheme = normalised(theme);
    mAreaW = clamp_area(area_w);
    mAreaH = clamp_area(area_h);
    const Metrics m = metrics(mTheme);
    mCheck = check_mask(m.s);
    mArrowRight = arrow_right_mask(m.s);
    mArrowUp = arrow_vertical_mask(m.s, true);
    mArrowDown = arrow_vertical_mask(m.s, false);
    // The root is laid out first, so it is always mMenus[0], the menu level 0 shows.
    build(entries, 0);
    push_level(0, x, y, -1);
    // Until a move or press is seen, a release is ignored. The release of the click that opened
    // the menu therefore chooses nothing.
    mPointerSeen = false;
}

void PopupMenu::close() {
    mLevels.clear();
    mMenus.clear();
}

bool PopupMenu::is_open() const { return !mLevels.empty(); }

int PopupMenu::levels() const { return int(mLevels.size()); }

// Lays out a menu and, depth first, its submenus: every caption is measured here, once.
int PopupMenu::build(const std::vector<MenuEntry>& entries, int depth) {
    const Metrics m = metrics(mTheme);
    // The slot is reserved before the children are built, because recursion appends their menus
    // after it. The finished menu is moved in by index at the end, since mMenus may have
    // reallocated.
    const int index = int(mMenus.size());
    mMenus.emplace_back();
    Menu menu;
    menu.items.reserve(entries.size());
    int64_t top = 0;
    int label_w = 0, right_w = 0;
    for (const MenuEntry& e : entries) {
        Item it;
        it.separator = e.caption.empty();
        if (!it.separator) it.label = make_label(mTheme, e.caption);
        it.enabled = e.enabled && !it.separator;
        it.checked = e.checked && !it.separator;
        it.id = e.id;
        if (!it.separator && !e.children.empty() && depth < MAX_DEPTH) it.submenu = build(e.children, depth + 1);
        // Positions are capped at INT_MAX/4 so view.y + top − scroll sums stay in int.
        it.top = int(std::min<int64_t>(top, INT_MAX / 4));
        it.height = it.separator ? m.sep : m.row;
        top += it.height;
        label_w = std::max(label_w, it.label.width);
        right_w = std::max(right_w, it.label.right_width);
        menu.items.push_back(std::move(it));
    }
    menu.content_h = int(std::min<int64_t>(top, INT_MAX / 4));
    const int text_w = label_w + (right_w > 0 ? m.gap + right_w : 0);
    // Example at size 16 with label 60 and shortcut 40: text_w = 60 + 32 + 40 = 132, so the width
    // is 2 + 24 + 132 + 20 = 178. The text column is never narrower than 3 × size.
    menu.width = 2 + m.check + std::max(text_w, 3 * m.s) + m.arrow;
    mMenus[size_t(index)] = std::move(menu);
    return index;
}

// Opens a level with its top-left at (x, y), moved to fit the area; a level taller than the
// area takes the area's height and scrolls.
void PopupMenu::push_level(int menu, int x, int y, int parent_item) {
    const Metrics m = metrics(mTheme);
    const Menu& mn = mMenus[size_t(menu)];
    Level lv;
    lv.menu = menu;
    lv.parent_item = parent_item;
    // Content plus a one-pixel border above and below. An empty menu never scrolls.
    int h = mn.content_h + 2;
    if (h > mAreaH && !mn.items.empty()) {
        lv.scrolls = true;
        // A scrolling level is never shorter than its two arrow strips and one row. At size 16
        // that is 2 + 32 + 24 = 58, even if the area is smaller.
        h = std::max(mAreaH, 2 + 2 * m.scroll + m.row);
    }
    lv.box = {fit(x, mn.width, mAreaW), fit(y, h, mAreaH), mn.width, h};
    mLevels.push_back(lv);
}

// Opens the submenu of `item` in level `level` (closing deeper levels) beside that level: to the
// right, or to the left when it does not fit there, with its first row level with the item.
void PopupMenu::open_submenu(int level, int item, bool highlight_first) {
    // Levels deeper than `level` are discarded before the submenu is pushed.
    mLevels.resize(size_t(level) + 1);
    const Level& parent = mLevels[size_t(level)];
    const Item& it = mMenus[size_t(parent.menu)].items[size_t(item)];
    const int sub = it.submenu;
    const int width = mMenus[size_t(sub)].width;
    // The item's top on screen. The level is placed one pixel higher so its border sits above and
    // its first row lines up with the item.
    const int row_y = viewport(parent).y + it.top - parent.scroll;
    int x = parent.box.x + parent.box.w - 2;
    // The submenu overlaps its parent by 2 pixels. It moves to the left side only when it would
    // pass the area's right edge and fits on the left; otherwise push_level's fit moves it in.
    if (int64_t(x) + width > mAreaW && parent.box.x - width + 2 >= 0) x = parent.box.x - width + 2;
    push_level(sub, x, row_y - 1, item);
    if (highlight_first) {
        Level& lv = mLevels.back();
        set_highlight(lv, step_highlight(lv, -1, +1));
    }
}

// The rows' window of a level: inside the border, between the scroll arrows when it scrolls.
Rect PopupMenu::viewport(const Level& lv) const {
    // The scroll strips come out of the box's height at top and bottom. The height never goes
    // below 0.
    const int arrows = lv.scrolls ? metrics(mTheme).scroll : 0;
    return {lv.box.x + 1, lv.box.y + 1 + arrows, lv.box.w - 2, std::max(0, lv.box.h - 2 - 2 * arrows)};
}

// The innermost level under a point, -1 when none is.
int PopupMenu::level_at(int x, int y) const {
    // Searched from the innermost level out, since a submenu may overlap its parent and the one
    // drawn on top must win.
    for (int i = int(mLevels.size()) - 1; i >= 0; --i)
        if (contains(mLevels[size_t(i)].box, x, y)) return i;
    return -1;
}

// What a point inside a level's box is over: an item index, a scroll arrow, or NOWHERE.
int PopupMenu::part_at(const Level& lv, int x, int y) const {
    const Rect view = viewport(lv);
    if (lv.scrolls && contains(lv.box, x, y)) {
        // Above or below the rows but inside the box, a scrolling level's strips count as its
        // arrows.
        if (y < view.y) return ARROW_UP;
        if (int64_t(y) >= int64_t(view.y) + view.h) return ARROW_DOWN;
    }
    if (!contains(view, x, y)) return NOWHERE;
    const int row = y - view.y + lv.scroll;
    const std::vector<Item>& items = mMenus[size_t(lv.menu)].items;
    // upper_bound finds the first item starting below `row`, and the one before it is the
    // candidate. Example tops 0, 24, 33 with heights 24, 9, 24: row 30 gives item 1, the
    // separator, which selectable rejects later.
    const auto it = std::upper_bound(items.begin(), items.end(), row, [](int r, const Item& i) { return r < i.top; });
    if (it == items.begin()) return NOWHERE;
    const int index = int(it - items.begin()) - 1;
    const Item& item = items[size_t(index)];
    return row < item.top + item.height ? index : NOWHERE;
}

// Separators are never enabled (build clears it), so this also rules them out.
bool PopupMenu::selectable(const Level& lv, int item) const {
    const std::vector<Item>& items = mMenus[size_t(lv.menu)].items;
    return item >= 0 && size_t(item) < items.size() && items[size_t(item)].enabled;
}

// The next selectable item from `from` in direction dir (+1 down, -1 up), wrapping; from -1
// starts before the first (down) or after the last (up) item. -1 when nothing is selectable.
int PopupMenu::step_highlight(const Level& lv, int from, int dir) const {
    const int n = int(mMenus[size_t(lv.menu)].items.size());
    if (n == 0) return -1;
    const int start = from >= 0 ? from : (dir > 0 ? -1 : n);
    for (int k = 1; k <= n; ++k) {
        // The double modulo keeps negative sums in range. Example n 4: from 0 going up tries 3,
        // then 2; from −1 going up, start n gives 3 first.
        const int i = ((start + dir * k) % n + n) % n;
        if (selectable(lv, i)) return i;
    }
    return -1;
}

// Highlights an item and scrolls the level so that the item shows whole.
void PopupMenu::set_highlight(Level& lv, int item) {
    // A negative item (nothing selectable) leaves the highlight and the scroll as they were.
    if (item < 0) return;
    lv.highlight = item;
    if (!lv.scrolls) return;
    const Item& it = mMenus[size_t(lv.menu)].items[size_t(item)];
    const int view_h = viewport(lv).h;
    if (it.top < lv.scroll) lv.scroll = it.top;
    if (it.top + it.height > lv.scroll + view_h) lv.scroll = it.top + it.height - view_h;
    // Scrolling by 0 only clamps: an item near the end cannot push the scroll past the last row.
    scroll_by(lv, 0);
}

void PopupMenu::scroll_by(Level& lv, int pixels) {
    // Example: content 300, view 200 gives scroll limited to 0..100. A menu shorter than its view
    // stays at 0.
    const int most = std::max(0, mMenus[size_t(lv.menu)].content_h - viewport(lv).h);
    lv.scroll = int(std::clamp<int64_t>(int64_t(lv.scroll) + pixels, 0, most));
}

bool PopupMenu::highlighted_opens_submenu() const {
    if (mLevels.empty()) return false;
    const Level& lv = mLevels.back();
    return selectable(lv, lv.highlight) && mMenus[size_t(lv.menu)].items[size_t(lv.highlight)].submenu >= 0;
}

MenuResult PopupMenu::finish(MenuResult::Kind kind, int64_t id) {
    // The menu is closed before any result leaves it, so a caller seeing Chosen or Cancelled finds
    // it no longer open.
    close();
    return {kind, id};
}

// Opens the submenu of a selectable item, or chooses the item when it has none.
MenuResult PopupMenu::activate(int level, int item, bool from_keyboard) {
    const Level& lv = mLevels[size_t(level)];
    if (!selectable(lv, item)) return {};
    const Item& it = mMenus[size_t(lv.menu)].items[size_t(item)];
    if (it.submenu >= 0) {
        // From the keyboard the new submenu opens with its first selectable item highlighted; from
        // the mouse it opens with none.
        open_submenu(level, item, from_keyboard);
        return {};
    }
    return finish(MenuResult::Chosen, it.id);
}

MenuResult PopupMenu::handle(const UiEvent& ev) {
    if (mLevels.empty()) return {};
    if (is_mouse(ev)) return on_mouse(ev);
    if (ev.kind == UiEvent::KeyDown) return on_key(ev);
    return {};
}

MenuResult PopupMenu::on_mouse(const UiEvent& ev) {
    const int level = level_at(ev.x, ev.y);
    const int row = metrics(mTheme).row;
    if (ev.kind == UiEvent::Wheel) {
        // The level under the pointer scrolls, or the innermost one when the pointer is elsewhere.
        const size_t index = level >= 0 ? size_t(level) : mLevels.size() - 1;
        if (!mLevels[index].scrolls || ev.wheel == 0) return {};
        mLevels.resize(index + 1);  // its submenus would no longer sit by their items
        // Notches are capped at ±100 before scaling. A positive wheel value scrolls up, toward the
        // first row.
        scroll_by(mLevels.back(), -std::clamp(ev.wheel, -100, 100) * WHEEL_ROWS * row);
        return {};
    }
    if (ev.kind == UiEvent::MouseUp) {
        // Only buttons 1 and 2 choose, and only over a level. Releasing over an item with a
        // submenu does nothing, as hovering already opened it.
        if (!mPointerSeen || level < 0 || (ev.button != 1 && ev.button != 2)) return {};
        const Level& lv = mLevels[size_t(level)];
        const int part = part_at(lv, ev.x, ev.y);
        if (part < 0 || !selectable(lv, part)) return {};
        const Item& it = mMenus[size_t(lv.menu)].items[size_t(part)];
        return it.submenu >= 0 ? MenuResult{} : finish(MenuResult::Chosen, it.id);
    }
    mPointerSeen = true;
    if (level < 0) {
        // A press outside every level cancels the whole menu.
        if (ev.kind == UiEvent::MouseDown) return finish(MenuResult::Cancelled, 0);
        mLevels.back().highlight = -1;  // the pointer left the menu: the innermost level shows no choice
        return {};
    }
    Level& lv = mLevels[size_t(level)];
    const int part = part_at(lv, ev.x, ev.y);
    if (part == ARROW_UP || part == ARROW_DOWN) {
        if (ev.kind == UiEvent::MouseDown) {
            // Deeper levels close before scrolling, since they would no longer sit beside their
            // items.
            mLevels.resize(size_t(level) + 1);
            scroll_by(mLevels.back(), part == ARROW_UP ? -row : row);
        }
        return {};
    }
    if (part < 0) return {};
    if (size_t(level) + 1 < mLevels.size() && mLevels[size_t(level) + 1].parent_item == part) {
        lv.highlight = part;  // back on the item whose submenu is open: it stays open
        return {};
    }
    // Hovering another row closes deeper levels. A selectable row with a submenu opens it at once,
    // without highlighting inside it.
    mLevels.resize(size_t(level) + 1);
    Level& here = mLevels.back();
    here.highlight = selectable(here, part) ? part : -1;
    if (here.highlight >= 0 && mMenus[size_t(here.menu)].items[size_t(part)].submenu >= 0)
        open_submenu(level, part, false);
    return {};
}

MenuResult PopupMenu::on_key(const UiEvent& ev) {
    // Keys act on the innermost level only.
    const int level = int(mLevels.size()) - 1;
    Level& lv = mLevels.back();
    switch (ev.key) {
        case VK_DOWN: set_highlight(lv, step_highlight(lv, lv.highlight, +1)); return {};
        case VK_UP: set_highlight(lv, step_highlight(lv, lv.highlight, -1)); return {};
        case VK_HOME: set_highlight(lv, step_highlight(lv, -1, +1)); return {};
        case VK_END: set_highlight(lv, step_highlight(lv, -1, -1)); return {};
        case VK_RIGHT:
            if (highlighted_opens_submenu()) open_submenu(level, lv.highlight, true);
            return {};
        case VK_RETURN: return lv.highlight >= 0 ? activate(level, lv.highlight, true) : MenuResult{};
        case VK_LEFT:
            // Left closes the innermost submenu, but never the root level.
            if (mLevels.size() > 1) mLevels.pop_back();
            return {};
        case VK_ESCAPE:
            if (mLevels.size() > 1) {
                mLevels.pop_back();
                return {};
            }
            return finish(MenuResult::Cancelled, 0);
        default: break;
    }
    const char key = access_key(ev);
    if (key == 0) return {};
    // One entry with the key: it acts at once; several: the key moves among them.
    const std::vector<Item>& items = mMenus[size_t(lv.menu)].items;
    // `after` is the first match below the highlight. Example: matches at 1 and 4 with highlight 2
    // give 4; pressing again from 4 wraps to 1.
    int first = -1, after = -1, count = 0;
    for (int i = 0; i < int(items.size()); ++i) {
        if (!items[size_t(i)].enabled || items[size_t(i)].label.key != key) continue;
        ++count;
        if (first < 0) first = i;
        if (after < 0 && i > lv.highlight) after = i;
    }
    if (count == 0) return {};
    if (count == 1) {
        set_highlight(lv, first);
        // A single match acts at once: a command is chosen, a submenu opens with its first item
        // highlighted.
        return activate(level, first, true);
    }
    set_highlight(lv, after >= 0 ? after : first);
    return {};
}

Rect PopupMenu::bounds() const {
    Rect r;
    // Each level's box is widened by its shadow. With no levels the result stays the default Rect.
    for (const Level& lv : mLevels) r = unite(r, {lv.box.x, lv.box.y, lv.box.w + SHADOW, lv.box.h + SHADOW});
    return r;
}

Rect PopupMenu::entry_rect(int level, int index) const {
    if (level < 0 || size_t(level) >= mLevels.size()) return {};
    const Level& lv = mLevels[size_t(level)];
    const std::vector<Item>& items = mMenus[size_t(lv.menu)].items;
    if (index < 0 || size_t(index) >= items.size()) return {};
    const Rect view = viewport(lv);
    const Item& it = items[size_t(index)];
    // Clipped to the view, so a row half scrolled out gives only its visible part, and a row fully
    // out gives an empty Rect.
    return intersect({view.x, view.y + it.top - lv.scroll, view.w, it.height}, view);
}

void PopupMenu::paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const {
    const Canvas cv = canvas_of(frame, frame_w, frame_h, stride_px);
    if (!cv.usable()) return;
    // Levels are painted root first, so each submenu covers its parent where they overlap.
    for (const Level& lv : mLevels) paint_level(cv, lv);
}

void PopupMenu::paint_level(const Canvas& cv, const Level& lv) const {
    const Metrics m = metrics(mTheme);
    const Menu& menu = mMenus[size_t(lv.menu)];
    const Rect b = lv.box;
    // The shadow is filled first and the face over it, so only the offset strip at right and
    // bottom stays visible.
    cv.fill({b.x + SHADOW, b.y + SHADOW, b.w, b.h}, mTheme.shadow);
    cv.fill(b, mTheme.face);
    cv.frame(b, mTheme.border, 1);
    const Rect view = viewport(lv);
    if (lv.scrolls) {
        const int most = std::max(0, menu.content_h - view.h);
        const int ax = view.x + (view.w - mArrowUp.w) / 2, inset = (m.scroll - mArrowUp.h) / 2;
        // An arrow is greyed when the level cannot scroll further that way.
        cv.mask(ax, b.y + 1 + inset, mArrowUp, lv.scroll > 0 ? mTheme.ink : mTheme.grey_ink);
        cv.mask(ax, view.y + view.h + inset, mArrowDown, lv.scroll < most ? mTheme.ink : mTheme.grey_ink);
    }
    const Canvas rows = cv.within(view);
    if (!rows.usable()) return;
    // Only the rows in view are drawn: from the one at the scroll position down past the bottom.
    const auto first = std::upper_bound(menu.items.begin(), menu.items.end(), lv.scroll,
                                        [](int r, const Item& i) { return r < i.top; });
    // Drawing starts at the item containing the scroll position, or the first item when
    // upper_bound finds none before it.
    for (size_t i = first == menu.items.begin() ? 0 : size_t(first - menu.items.begin()) - 1; i < menu.items.size();
         ++i) {
        const Item& it = menu.items[i];
        const int y = view.y + it.top - lv.scroll;
        if (y >= view.y + view.h) break;
        if (it.separator) {
            rows.fill({view.x + 4, y + it.height / 2, view.w - 8, 1}, mTheme.separator);
            continue;
        }
        const bool hot = int(i) == lv.highlight;
        if (hot) rows.fill({view.x + 1, y, view.w - 2, it.height}, mTheme.highlight);
        const uint32_t ink = !it.enabled ? mTheme.grey_ink : hot ? mTheme.highlight_ink : mTheme.ink;
        if (it.checked) rows.mask(view.x + (m.check - mCheck.w) / 2, y + (it.height - mCheck.h) / 2, mCheck, ink);
        const int tx = view.x + m.check, ty = y + (it.height - m.s) / 2;
        rows.text(mTheme, tx, ty, it.label.text, it.label.width, ink);
        // The access-key underline sits one pixel below the text box, under the marked character's
        // advance.
        if (it.label.key_x >= 0) rows.fill({tx + it.label.key_x, ty + m.s, it.label.key_w, 1}, ink);
        // The shortcut is right-aligned against the arrow column.
        if (!it.label.right.empty())
            rows.text(mTheme, view.x + view.w - m.arrow - it.label.right_width, ty, it.label.right,
                      it.label.right_width, ink);
        if (it.submenu >= 0)
            rows.mask(view.x + view.w - m.arrow + (m.arrow - mArrowRight.w) / 2, y + (it.height - mArrowRight.h) / 2,
                      mArrowRight, ink);
    }
}

// ======================================================================================
// MenuBar
// ======================================================================================

void MenuBar::set_entries(std::vector<MenuEntry> entries, const Theme& theme) {
    // Any open drop-down closes and all hover, press and menu-mode state is reset, since the old
    // caption indices may mean nothing now.
    mDrop.close();
    mTheme = normalised(theme);
    mEntries = std::move(entries);
    mCaptions.clear();
    mHot = mCurrent = mPressed = -1;
    mKeyboard = mAltArmed = mSwallowUp = false;
    if (mEntries.empty()) {
        mHeight = 0;
        return;
    }
    const Metrics m = metrics(mTheme);
    mHeight = m.row;
    int64_t x = 0;
    for (const MenuEntry& e : mEntries) {
        Caption c;
        // A separator caption is a gap of half the text size that is never selectable.
        int w = m.s / 2;  // a separator is a small gap
        if (!e.caption.empty()) {
            c.label = make_label(mTheme, e.caption);
            c.selectable = e.enabled;
            // The label gets half the text size of padding on each side, since paint starts its
            // text s/2 in.
            w = c.label.width + m.s;
        }
        // Positions are capped at MAX_AREA; captions past the width are laid out but lie off the
        // strip.
        c.rect = {int(std::min<int64_t>(x, MAX_AREA)), 0, w, mHeight};
        x += w;
        mCaptions.push_back(std::move(c));
    }
}

bool MenuBar::empty() const { return mEntries.empty(); }
int MenuBar::height() const { return mHeight; }
bool MenuBar::dropped() const { return mDrop.is_open(); }
const PopupMenu& MenuBar::drop_down() const { return mDrop; }

Rect MenuBar::caption_rect(int index) const {
    if (index < 0 || size_t(index) >= mCaptions.size()) return {};
    return mCaptions[size_t(index)].rect;
}

// Uses the width from the most recent handle call.
bool MenuBar::on_strip(int x, int y) const { return contains({0, 0, mWidth, mHeight}, x, y); }

int MenuBar::caption_at(int x, int y) const {
    if (!on_strip(x, y)) return -1;
    for (size_t i = 0; i < mCaptions.size(); ++i)
        if (contains(mCaptions[i].rect, x, y)) return int(i);
    return -1;
}

int MenuBar::caption_with_key(int key) const {
    // Key 0 never matches, so an event with no access key finds no caption. With duplicate keys
    // the leftmost selectable caption wins.
    for (size_t i = 0; i < mCaptions.size(); ++i)
        if (mCaptions[i].selectable && mCaptions[i].label.key != 0 && mCaptions[i].label.key == key) return int(i);
    return -1;
}

// The next selectable caption from `from` in direction dir, wrapping; -1 when there is none.
int MenuBar::next_caption(int from, int dir, bool needs_children) const {
    const int n = int(mCaptions.size());
    // Wraps like PopupMenu::step_highlight. With no captions the loop never runs and the result is
    // −1.
    const int start = from >= 0 ? from : (dir > 0 ? -1 : n);
    for (int k = 1; k <= n; ++k) {
        const int i = ((start + dir * k) % n + n) % n;
        if (mCaptions[size_t(i)].selectable && (!needs_children || !mEntries[size_t(i)].children.empty())) return i;
    }
    return -1;
}

void MenuBar::drop(int index, bool highlight_first) {
    mCurrent = index;
    mKeyboard = false;
    mHot = -1;
    // The drop-down opens under the caption's left edge, in an area the bar's width wide and
    // area_h tall, both taken from the last handle call.
    mDrop.open(mEntries[size_t(index)].children, mCaptions[size_t(index)].rect.x, mHeight, mWidth, mAreaH, mTheme);
    if (highlight_first) {
        PopupMenu::Level& lv = mDrop.mLevels.back();
        mDrop.set_highlight(lv, mDrop.step_highlight(lv, -1, +1));
    }
}

void MenuBar::leave_menu_mode() {
    // mHot and mPressed are left as they are; on_dropped sets mPressed after this call.
    mDrop.close();
    mKeyboard = false;
    mCurrent = -1;
    mAltArmed = false;
}

// A caption acted on from the keyboard (or a drop-down replaced): a submenu drops down, a
// command caption is chosen.
MenuResult MenuBar::press_caption(int index, bool from_keyboard) {
    if (index < 0 || !mCaptions[size_t(index)].selectable) return {};
    // An entry with children drops down; any other caption is chosen at once and menu mode ends.
    if (!mEntries[size_t(index)].children.empty()) {
        drop(index, from_keyboard);
        return {};
    }
    leave_menu_mode();
    return {MenuResult::Chosen, mEntries[size_t(index)].id};
}

MenuResult MenuBar::handle(const UiEvent& ev, int width, int area_h, bool* consumed) {
    bool unused = false;
    // `consumed` may be null; writes then go to a local so the code below can always write through
    // `used`.
    bool* used = consumed != nullptr ? consumed : &unused;
    *used = false;
    if (mEntries.empty()) return {};
    // Sizes come with each event, so the strip and drop-down follow the window without a separate
    // resize call.
    mWidth = clamp_area(width);
    mAreaH = clamp_area(area_h);
    if (mDrop.is_open()) {
        *used = true;  // the drop-down keeps every event while it is open
        return on_dropped(ev);
    }
    // With no drop-down, menu mode goes to the keyboard handler and everything else to idle
    // handling.
    if (mKeyboard) return on_keyboard_mode(ev, used);
    return on_idle(ev, used);
}

MenuResult MenuBar::on_dropped(const UiEvent& ev) {
    if (is_mouse(ev)) {
        const bool in_menu = mDrop.level_at(ev.x, ev.y) >= 0;
        if (!in_menu && on_strip(ev.x, ev.y)) {
            const int c = caption_at(ev.x, ev.y);
            const bool other_menu =
                c >= 0 && c != mCurrent && mCaptions[size_t(c)].selectable && !mEntries[size_t(c)].children.empty();
            // Moving the pointer across another caption with children replaces the drop-down with
            // that caption's menu.
            if (ev.kind == UiEvent::MouseMove && other_menu) drop(c, false);
            if (ev.kind == UiEvent::MouseUp) mSwallowUp = false;
            if (ev.kind != UiEvent::MouseDown) return {};
            // The release of this press must not reach on_idle as a click on the strip; on_idle
            // drops it while mSwallowUp is set.
            mSwallowUp = true;
            if (other_menu) {
                drop(c, false);
                return {};
            }
            // The open caption again, a command caption or the empty strip: the drop-down goes;
            // a command caption is chosen by the release over it.
            const int was = mCurrent;
            leave_menu_mode();
            // A command caption pressed here is chosen by the release over it, through on_idle's
            // mPressed path.
            if (c >= 0 && c != was && mCaptions[size_t(c)].selectable) mPressed = c, mSwallowUp = false;
            return {MenuResult::Cancelled, 0};
        }
        mSwallowUp = false;
        const MenuResult r = mDrop.handle(ev);
        if (r.kind != MenuResult::Pending) {
            // When a press ended the menu, its release is swallowed too.
            if (ev.kind == UiEvent::MouseDown) mSwallowUp = true;
            leave_menu_mode();
        }
        return r;
    }
    if (ev.kind != UiEvent::KeyDown) return {};
    switch (ev.key) {
        case VK_MENU:
        case VK_F10: leave_menu_mode(); return {MenuResult::Cancelled, 0};
        case VK_ESCAPE:
            // Escape from the root drop-down keeps mCurrent and returns to keyboard mode. From a
            // submenu it falls through to the popup, which closes only that level.
            if (mDrop.levels() == 1) {
                mDrop.close();
                mKeyboard = true;  // back to the captions, the dismissed one highlighted
                return {MenuResult::Cancelled, 0};
            }
            break;
        case VK_LEFT:
        case VK_RIGHT:
            // Left from the root drop-down, or Right where no submenu opens, moves between
            // captions. Otherwise the popup gets the key to close or open a submenu.
            if ((ev.key == VK_LEFT && mDrop.levels() == 1) ||
                (ev.key == VK_RIGHT && !mDrop.highlighted_opens_submenu())) {
                const int c = next_caption(mCurrent, ev.key == VK_LEFT ? -1 : +1, false);
                if (c >= 0 && c != mCurrent) {
                    if (!mEntries[size_t(c)].children.empty()) {
                        drop(c, true);
                    } else {
                        mDrop.close();
                        mKeyboard = true;
                        mCurrent = c;
                    }
                }
                return {};
            }
            break;
        default: break;
    }
    const MenuResult r = mDrop.handle(ev);
    // Once the popup chose or cancelled, the bar leaves menu mode as well.
    if (r.kind != MenuResult::Pending) leave_menu_mode();
    return r;
}

MenuResult MenuBar::on_keyboard_mode(const UiEvent& ev, bool* consumed) {
    if (is_mouse(ev)) {
        // Off the strip nothing is consumed, so the game still sees the pointer.
        if (!on_strip(ev.x, ev.y)) {
            if (ev.kind == UiEvent::MouseDown) leave_menu_mode();  // the click still reaches the game
            return {};
        }
        if (ev.kind == UiEvent::MouseDown) {
            leave_menu_mode();
            // A press on the strip ends keyboard mode and is then handled as an ordinary press.
            return on_idle(ev, consumed);
        }
        *consumed = true;
        const int c = caption_at(ev.x, ev.y);
        if (ev.kind == UiEvent::MouseMove && c >= 0 && mCaptions[size_t(c)].selectable) mCurrent = c;
        return {};
    }
    *consumed = true;  // the keyboard belongs to the bar until menu mode ends
    if (ev.kind != UiEvent::KeyDown) return {};
    switch (ev.key) {
        case VK_LEFT:
        case VK_RIGHT:
            if (const int c = next_caption(mCurrent, ev.key == VK_LEFT ? -1 : +1, false); c >= 0) mCurrent = c;
            return {};
        case VK_DOWN:
        case VK_UP:
            // Up or Down drops the current caption's menu with its first item highlighted.
            if (mCurrent >= 0 && !mEntries[size_t(mCurrent)].children.empty()) drop(mCurrent, true);
            return {};
        case VK_RETURN: return press_caption(mCurrent, true);
        case VK_ESCAPE:
        case VK_MENU:
        case VK_F10: leave_menu_mode(); return {};
        default: break;
    }
    const char key = access_key(ev);
    // In menu mode an access key works without Alt.
    return key != 0 ? press_caption(caption_with_key(key), true) : MenuResult{};
}

MenuResult MenuBar::on_idle(const UiEvent& ev, bool* consumed) {
    const bool strip = is_mouse(ev) && on_strip(ev.x, ev.y);
    switch (ev.kind) {
        case UiEvent::MouseMove: {
            const int c = caption_at(ev.x, ev.y);
            mHot = c >= 0 && mCaptions[size_t(c)].selectable ? c : -1;
            *consumed = strip || mPressed >= 0;
            return {};
        }
        case UiEvent::MouseDown: {
            // A click between Alt's press and release stops the release from entering menu mode.
            mAltArmed = false;
            if (!strip) return {};
            *consumed = true;
            const int c = caption_at(ev.x, ev.y);
            if (c < 0 || !mCaptions[size_t(c)].selectable) return {};
            if (!mEntries[size_t(c)].children.empty()) {
                drop(c, false);
                // The release of the press that opened the drop-down is swallowed, so it does not
                // choose from the menu.
                mSwallowUp = true;
            } else {
                mPressed = c;
            }
            return {};
        }
        case UiEvent::MouseUp: {
            if (mSwallowUp) {
                mSwallowUp = false;
                *consumed = true;
                return {};
            }
            if (mPressed >= 0) {
                *consumed = true;
                const int p = mPressed;
                mPressed = -1;
                // A command is chosen only when the release is over the caption that was pressed.
                if (caption_at(ev.x, ev.y) == p) return {MenuResult::Chosen, mEntries[size_t(p)].id};
                return {};
            }
            *consumed = strip;
            return {};
        }
        case UiEvent::Wheel: *consumed = strip; return {};
        case UiEvent::KeyDown: {
            if (ev.key == VK_MENU) {
                mAltArmed = true;  // menu mode starts when Alt comes up again with no key in between
                return {};
            }
            mAltArmed = false;
            // F10 without Shift or Ctrl enters keyboard mode at the first selectable caption, if
            // there is one.
            if (ev.key == VK_F10 && !ev.shift && !ev.ctrl) {
                if (const int c = next_caption(-1, +1, false); c >= 0) {
                    mKeyboard = true;
                    mCurrent = c;
                    mHot = -1;
                    *consumed = true;
                }
                return {};
            }
            // Alt with an access key acts on that caption at once, dropping its menu with the
            // first item highlighted.
            if (ev.alt && !ev.ctrl) {
                const int c = caption_with_key(access_key(ev));
                if (c >= 0) {
                    *consumed = true;
                    return press_caption(c, true);
                }
            }
            return {};
        }
        case UiEvent::KeyUp:
            // Only an Alt release with no key pressed in between starts menu mode.
            if (ev.key == VK_MENU && mAltArmed) {
                mAltArmed = false;
                if (const int c = next_caption(-1, +1, false); c >= 0) {
                    mKeyboard = true;
                    mCurrent = c;
                    mHot = -1;
                    *consumed = true;
                }
            }
            return {};
        default: return {};
    }
}

void MenuBar::paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const {
    const Canvas cv = canvas_of(frame, frame_w, frame_h, stride_px);
    if (!cv.usable() || mEntries.empty()) return;
    const Metrics m = metrics(mTheme);
    // The bar spans the whole frame width, with a separator line along its bottom row.
    cv.fill({0, 0, frame_w, mHeight}, mTheme.bar);
    cv.fill({0, mHeight - 1, frame_w, 1}, mTheme.separator);
    const bool menu_mode = mDrop.is_open() || mKeyboard;
    for (size_t i = 0; i < mCaptions.size(); ++i) {
        const Caption& c = mCaptions[i];
        if (c.label.text.empty()) continue;
        const bool active = menu_mode && int(i) == mCurrent;
        const bool hot = !menu_mode && int(i) == mHot;
        const Rect r = c.rect;
        // The highlight leaves one row above and two below, so the separator line stays visible.
        if (active) cv.fill({r.x, r.y + 1, r.w, r.h - 3}, mTheme.highlight);
        // A hovered caption gets the highlight colour with its alpha forced to 0x80, a
        // half-strength version of the active look.
        if (hot) cv.fill({r.x, r.y + 1, r.w, r.h - 3}, (mTheme.highlight & 0xFFFFFF) | 0x80000000u);
        const uint32_t ink = !c.selectable ? mTheme.grey_ink : active ? mTheme.highlight_ink : mTheme.ink;
        // Each caption's text is clipped to its own cell, so a long label cannot draw over its
        // neighbours.
        const Canvas cell = cv.within(r);
        const int tx = r.x + m.s / 2, ty = (mHeight - m.s) / 2;
        cell.text(mTheme, tx, ty, c.label.text, c.label.width, ink);
        if (c.label.key_x >= 0) cell.fill({tx + c.label.key_x, ty + m.s, c.label.key_w, 1}, ink);
    }
    // The drop-down is painted last, over the bar.
    mDrop.paint(frame, frame_w, frame_h, stride_px);
}

// ======================================================================================
// LineEdit
// ======================================================================================

namespace detail {

// The whole object is reset, dropping selection, composition and scroll. A view width under 1
// becomes 1.
void LineEdit::reset(const Theme& theme, std::string_view text, size_t max_bytes, size_t max_chars, int view_w) {
    *this = LineEdit();
    mTheme = theme;
    mMaxBytes = max_bytes;
    mMaxChars = max_chars;
    mViewW = std::max(1, view_w);
    // The starting text goes through insert, so it is cut at the byte and character limits like
    // typed text.
    set_text(text);
}

void LineEdit::set_text(std::string_view cp932) {
    mText.clear();
    mCaret = mAnchor = 0;
    insert(cp932);
}

// Character by character, until one does not fit the limits.
void LineEdit::insert(std::string_view cp932) {
    // The composition is cleared and any selection is replaced by the inserted text.
    mComp.clear();
    mCompCaret = 0;
    remove_selection();
    size_t chars = char_count(mText);
    for (size_t i = 0; i < cp932.size();) {
        const int len = TextRenderer::char_length(cp932.substr(i));
        if (len == 0) break;
        const std::string_view ch = cp932.substr(i, size_t(len));
        i += size_t(len);
        if (is_control(ch)) continue;
        // The first character that breaks a limit ends the insert; the rest is dropped. Example:
        // max 5 bytes, text "abc", inserting a two-byte character and "d" keeps the character (5
        // bytes) and drops "d".
        if (mText.size() + ch.size() > mMaxBytes || chars + 1 > mMaxChars) break;
        mText.insert(mCaret, ch);
        mCaret += ch.size();
        ++chars;
    }
    mAnchor = mCaret;
    changed();
}

void LineEdit::erase(bool before_caret) {
    if (mAnchor != mCaret) {
        remove_selection();
        changed();
        return;
    }
    // The caret always lies on a boundary, so k is its exact index. mStarts ends with the text's
    // size, so k + 1 == size means the caret is at the end.
    const size_t k = index_of(mCaret);
    if (before_caret ? k == 0 : k + 1 >= mStarts.size()) return;
    const size_t from = before_caret ? mStarts[k - 1] : mStarts[k];
    const size_t to = before_caret ? mStarts[k] : mStarts[k + 1];
    mText.erase(from, to - from);
    mCaret = mAnchor = from;
    changed();
}

void LineEdit::move(int key, bool extend) {
    const size_t k = index_of(mCaret);
    // Without extend, Left or Right on a selection only collapses it to its left or right edge.
    const bool collapse = !extend && mAnchor != mCaret;
    if (key == VK_LEFT) {
        if (collapse)
            mCaret = std::min(mCaret, mAnchor);
        else if (k > 0)
            mCaret = mStarts[k - 1];
    }
    if (key == VK_RIGHT) {
        if (collapse)
            mCaret = std::max(mCaret, mAnchor);
        else if (k + 1 < mStarts.size())
            mCaret = mStarts[k + 1];
    }
    if (key == VK_HOME) mCaret = 0;
    if (key == VK_END) mCaret = mText.size();
    // Without extend the selection collapses to the caret.
    if (!extend) mAnchor = mCaret;
    changed();
}

void LineEdit::select_all() {
    mAnchor = 0;
    mCaret = mText.size();
    changed();
}

void LineEdit::place_caret(int view_x, bool extend) {
    // mXs are offsets from the text's start, so the view x is moved by the scroll first.
    const int target = view_x + mScroll;
    size_t best = 0;
    for (size_t k = 1; k < mXs.size(); ++k)
        if (std::abs(mXs[k] - target) < std::abs(mXs[best] - target)) best = k;
    mCaret = mStarts[best];
    if (!extend) mAnchor = mCaret;
    changed();
}

void LineEdit::compose(std::string_view cp932, int cursor) {
    // The composition is kept apart from mText until the input method sends the text. An empty
    // composition leaves the selection in place.
    mComp = clean_text(cp932, std::string::npos);
    mCompCaret = cursor;
    if (!mComp.empty()) remove_selection();
    changed();
}

std::string_view LineEdit::selection() const {
    const size_t from = std::min(mCaret, mAnchor), to = std::max(mCaret, mAnchor);
    return std::string_view(mText).substr(from, to - from);
}

void LineEdit::remove_selection() {
    const size_t from = std::min(mCaret, mAnchor), to = std::max(mCaret, mAnchor);
    mText.erase(from, to - from);
    mCaret = mAnchor = from;
}

// Re-measures after an edit (character boundaries and offsets, the composition) and scrolls so
// that the caret stays in view with as much text showing as fits.
void LineEdit::changed() {
    // starts and xs get one more entry than characters: the end offset and the total width. An
    // empty string gives {0} and {0}.
    auto offsets = [&](std::string_view s, std::vector<size_t>* starts, std::vector<int>& xs) {
        xs.clear();
        if (starts != nullptr) starts->clear();
        int x = 0;
        for (size_t i = 0; i < s.size();) {
            const int len = TextRenderer::char_length(s.substr(i));
            if (len == 0) break;
            if (starts != nullptr) starts->push_back(i);
            xs.push_back(x);
            x += char_advance(mTheme, s.substr(i));
            i += size_t(len);
        }
        if (starts != nullptr) starts->push_back(s.size());
        xs.push_back(x);
    };
    offsets(mText, &mStarts, mXs);
    offsets(mComp, nullptr, mCompXs);
    // The composition cursor is kept within 0..character count of the composition; with none it is
    // 0.
    mCompCaret = std::clamp(mCompCaret, 0, int(mCompXs.size()) - 1);
    const int caret_x = mXs[index_of(mCaret)] + mCompXs[size_t(mCompCaret)];
    const int total = mXs.back() + mCompXs.back();
    // Caret past the right edge: scroll so it sits on the last column. Example: view 100, caret
    // 130, scroll 0 gives scroll 31.
    if (caret_x - mScroll > mViewW - 1) mScroll = caret_x - mViewW + 1;
    // After text shrinks, scroll back so the text's end meets the right edge instead of leaving
    // empty space, never below 0.
    if (total - mScroll < mViewW - 1) mScroll = std::max(0, total - mViewW + 1);
    // Applied last, so when the rules disagree the caret still shows at the left edge.
    if (caret_x < mScroll) mScroll = caret_x;
}

// Index of a byte offset among the character boundaries.
size_t LineEdit::index_of(size_t offset) const {
    // lower_bound gives the exact index for any boundary offset.
    return size_t(std::lower_bound(mStarts.begin(), mStarts.end(), offset) - mStarts.begin());
}

// The text left of the caret, the composition underlined, the rest; the selection behind them.
void LineEdit::paint(const Canvas& cv, Rect view, bool focused) const {
    const int s = mTheme.size;
    const Canvas inner = cv.within(view);
    const size_t k = index_of(mCaret);
    const std::string_view text = mText;
    const int tx = view.x - mScroll, ty = view.y + (view.h - s) / 2;
    if (focused && mAnchor != mCaret) {
        // The selection is painted first so the text lies over it, and only while the field has
        // focus.
        const int a = mXs[index_of(std::min(mCaret, mAnchor))], b = mXs[index_of(std::max(mCaret, mAnchor))];
        inner.fill({tx + a, ty, b - a, s}, mTheme.highlight);
    }
    const int split = mXs[k], comp_w = mCompXs.back();
    // Text before the caret, then the composition at the caret, then the rest moved right by the
    // composition's width.
    inner.text(mTheme, tx, ty, text.substr(0, mStarts[k]), split, mTheme.ink);
    if (!mComp.empty()) {
        inner.text(mTheme, tx + split, ty, mComp, comp_w, mTheme.ink);
        inner.fill({tx + split, ty + s, comp_w, 1}, mTheme.focus);
    }
    inner.text(mTheme, tx + split + comp_w, ty, text.substr(mStarts[k]), mXs.back() - split, mTheme.ink);
    // The caret is a one-pixel bar placed within the composition at its cursor.
    if (focused) inner.fill({tx + split + mCompXs[size_t(mCompCaret)], ty, 1, s}, mTheme.ink);
}

}  // namespace detail

// ======================================================================================
// MessageBox
// ======================================================================================

void MessageBox::open(const BoxSpec& spec, int area_w, int area_h, const Theme& theme) {
    *this = MessageBox();
    // The whole box is reset, so nothing of an earlier box carries over.
    mOpen = true;
    mInput = spec.input;
    mKind = spec.buttons;
    mTheme = normalised(theme);
    mArea = {0, 0, clamp_area(area_w), clamp_area(area_h)};

    auto add = [&](const std::string& caption, int answer) {
        mButtons.push_back({caption, text_width(mTheme, caption), answer, {}});
    };
    const std::string ok = text_cp932(EngineText::BUTTON_OK), cancel = text_cp932(EngineText::BUTTON_CANCEL),
                      yes = text_cp932(EngineText::BUTTON_YES), no = text_cp932(EngineText::BUTTON_NO);
    // An input box always gets OK and Cancel whatever `buttons` says. Answers count from 1 in
    // button order.
    if (mInput || spec.buttons == BoxSpec::OkCancel) {
        add(ok, 1), add(cancel, 2);
    } else if (spec.buttons == BoxSpec::YesNo) {
        add(yes, 1), add(no, 2);
    } else if (spec.buttons == BoxSpec::YesNoCancel) {
        add(yes, 1), add(no, 2), add(cancel, 3);
    } else {
        add(ok, 1);
    }
    // Focus −1 is the field. default_button counts from 1 and is clamped, so 0 gives the first
    // button and 5 with two buttons gives the last.
    mFocus = mInput ? -1 : std::clamp(spec.default_button - 1, 0, int(mButtons.size()) - 1);

    mCaption = clean_text(spec.caption, std::string::npos);
    mCaptionW = text_width(mTheme, mCaption);
    layout(spec);
    // The field's view is 8 narrower than the field, matching the 4-pixel inset paint_field and
    // on_mouse use.
    const size_t limit = spec.limit <= 0 ? FIELD_MAX : std::min(size_t(spec.limit), FIELD_MAX);
    mEdit.reset(mTheme, spec.initial, limit, std::string::npos, mField.w - 8);
}

// Places everything: the caption strip, the icon beside the wrapped text, the field, and the
// buttons centred along the bottom; the box centred in the area and no wider than 80% of it
// (unless its buttons need more). Lines that would push the buttons out of a short area are
// left out.
void MessageBox::layout(const BoxSpec& spec) {
    const Metrics m = metrics(mTheme);
    const int pad = m.s, title_h = m.s + 12, line_h = m.s + 4;
    const int icon = spec.icon != BoxSpec::NoIcon ? 2 * m.s : 0, icon_gap = icon > 0 ? m.s : 0;
    const int field_h = m.s + 10, btn_h = m.s + 12, btn_gap = m.s / 2;
    int btn_w = 5 * m.s;
    for (const Button& b : mButtons) btn_w = std::max(btn_w, b.width + 2 * m.s);
    const int n = int(mButtons.size());
    const int buttons_w = n * btn_w + (n - 1) * btn_gap;

    // At most 80% of the area, unless the buttons with their padding need more.
    const int max_box_w = std::max(mArea.w * 8 / 10, buttons_w + 2 * pad);
    const int max_text_w = std::max(2 * m.s, max_box_w - 2 * pad - icon - icon_gap);
    mLines = wrap_text(mTheme, spec.text, max_text_w);
    mIcon = make_icon(spec.icon, icon);

    auto box_height = [&](size_t lines) {
        const int text_h = int(lines) * line_h, body_h = std::max(text_h, icon);
        // Example at size 16 with three lines, no icon and no input: 28 + 16 + 60 + 16 + 28 + 16 =
        // 164.
        return title_h + pad + body_h + (mInput ? (body_h > 0 ? pad / 2 : 0) + field_h : 0) + pad + btn_h + pad;
    };
    while (mLines.size() > 1 && box_height(mLines.size()) > mArea.h) mLines.pop_back();

    int text_w = 0;
    for (const detail::TextLine& l : mLines) text_w = std::max(text_w, l.width);
    // Never narrower than ten text sizes, or eighteen with an input field, nor than the caption
    // with a little room.
    const int inner_w =
        std::max({icon + icon_gap + text_w, buttons_w, mCaptionW + m.s, mInput ? 18 * m.s : 0, 10 * m.s});
    const int box_w = std::min(inner_w + 2 * pad, max_box_w), box_h = box_height(mLines.size());
    // Centred, but never left of or above the area's origin.
    mBox = {std::max(0, (mArea.w - box_w) / 2), std::max(0, (mArea.h - box_h) / 2), box_w, box_h};

    const int text_h = int(mLines.size()) * line_h, body_h = std::max(text_h, icon);
    const int body_y = mBox.y + 1 + title_h + pad;
    mTitleRect = {mBox.x + 1, mBox.y + 1, mBox.w - 2, title_h};
    mIconRect = icon > 0 ? Rect{mBox.x + pad, body_y, icon, icon} : Rect{};
    const int text_x = mBox.x + pad + icon + icon_gap;
    // A text shorter than the icon is centred beside it vertically.
    mTextRect = {text_x, body_y + (body_h - text_h) / 2, mBox.x + mBox.w - pad - text_x, text_h};
    mField =
        mInput ? Rect{mBox.x + pad, body_y + body_h + (body_h > 0 ? pad / 2 : 0), mBox.w - 2 * pad, field_h} : Rect{};
    // The buttons are centred as a group along the bottom padding.
    const int bx = mBox.x + (mBox.w - buttons_w) / 2, by = mBox.y + mBox.h - pad - btn_h;
    for (int i = 0; i < n; ++i) mButtons[size_t(i)].rect = {bx + i * (btn_w + btn_gap), by, btn_w, btn_h};
}

bool MessageBox::is_open() const { return mOpen; }
Rect MessageBox::bounds() const { return mOpen ? mArea : Rect{}; }
Rect MessageBox::field_rect() const { return mOpen && mInput ? mField : Rect{}; }
const std::string& MessageBox::field_text() const { return mEdit.text(); }
int MessageBox::focus() const { return mOpen ? mFocus : -1; }
int MessageBox::caret() const { return int(mEdit.caret()); }

Rect MessageBox::button_rect(int i) const {
    if (!mOpen || i < 0 || size_t(i) >= mButtons.size()) return {};
    return mButtons[size_t(i)].rect;
}

// Tab order: the field (input box only), then the buttons left to right, wrapping.
void MessageBox::move_focus(int dir) {
    const int first = mInput ? -1 : 0, n = int(mButtons.size()) - first;
    // For an input box the field (−1) joins the cycle. Example with two buttons: from the field
    // backwards gives (−1 + 3) % 3 = 2, so −1 + 2 = 1, the last button.
    mFocus = first + ((mFocus - first + dir) % n + n) % n;
}

// A box with only OK answers 1, acting as OK. Yes/No gives 0, and then Escape does nothing.
int MessageBox::cancel_answer() const {
    if (mInput || mKind == BoxSpec::OkCancel) return 2;
    if (mKind == BoxSpec::YesNoCancel) return 3;
    return mKind == BoxSpec::Ok ? 1 : 0;
}

BoxResult MessageBox::answer(int value) {
    BoxResult r{BoxResult::Answered, value, {}};
    // The text goes out only when an input box is answered with OK.
    if (mInput && value == 1) r.text = mEdit.text();
    mOpen = false;
    mPressed = -1;
    return r;
}

BoxResult MessageBox::handle(const UiEvent& ev) {
    if (!mOpen) return {};
    if (is_mouse(ev)) return on_mouse(ev);
    if (ev.kind == UiEvent::KeyDown) return on_key(ev);
    if (!mInput) return {};
    if (ev.kind == UiEvent::TextInput) {
        // Typing or composing puts focus back in the field.
        mFocus = -1;
        mEdit.insert(platform::utf8_to_cp932(ev.text));
    } else if (ev.kind == UiEvent::TextEditing) {
        mFocus = -1;
        mEdit.compose(platform::utf8_to_cp932(ev.text), ev.cursor);
    }
    return {};
}

BoxResult MessageBox::on_key(const UiEvent& ev) {
    if (mEdit.composing()) return {};  // the input method owns the keys while it composes
    const bool in_field = mInput && mFocus == -1;
    switch (ev.key) {
        case VK_TAB: move_focus(ev.shift ? -1 : +1); return {};
        case VK_LEFT:
        case VK_RIGHT:
            if (in_field) {
                mEdit.move(ev.key, false);
            } else {
                move_focus(ev.key == VK_LEFT ? -1 : +1);
            }
            return {};
        case VK_HOME:
        case VK_END:
            if (in_field) mEdit.move(ev.key, false);
            return {};
        case VK_BACK:
        case VK_DELETE:
            if (mInput) {
                mFocus = -1;
                mEdit.erase(ev.key == VK_BACK);
            }
            return {};
        // Return in the field answers OK; on a button it presses the focused one.
        case VK_RETURN: return in_field ? answer(1) : answer(mButtons[size_t(mFocus)].answer);
        // Space in the field does nothing here; it arrives as TextInput.
        case VK_SPACE: return in_field ? BoxResult{} : answer(mButtons[size_t(mFocus)].answer);
        case VK_ESCAPE: return cancel_answer() != 0 ? answer(cancel_answer()) : BoxResult{};
        case 'Y':
        case 'N':
            // Y and N answer Yes and No directly, and only in boxes that have those buttons.
            if (!mInput && !ev.ctrl && (mKind == BoxSpec::YesNo || mKind == BoxSpec::YesNoCancel))
                return answer(ev.key == 'Y' ? 1 : 2);
            return {};
        default: return {};
    }
}

BoxResult MessageBox::on_mouse(const UiEvent& ev) {
    switch (ev.kind) {
        case UiEvent::MouseDown:
            if (ev.button != 1) return {};
            for (size_t i = 0; i < mButtons.size(); ++i)
                if (contains(mButtons[i].rect, ev.x, ev.y)) {
                    mPressed = int(i);
                    mPressedInside = true;
                    mFocus = int(i);
                    return {};
                }
            if (mInput && contains(mField, ev.x, ev.y)) {
                mFocus = -1;
                // The click is taken relative to the text's start, 4 pixels inside the field.
                mEdit.place_caret(ev.x - (mField.x + 4), false);
            }
            return {};
        case UiEvent::MouseMove:
            // Dragging off the pressed button only changes its look; the release decides.
            if (mPressed >= 0) mPressedInside = contains(mButtons[size_t(mPressed)].rect, ev.x, ev.y);
            return {};
        case UiEvent::MouseUp: {
            if (ev.button != 1 || mPressed < 0) return {};
            const int p = mPressed;
            mPressed = -1;
            if (contains(mButtons[size_t(p)].rect, ev.x, ev.y)) return answer(mButtons[size_t(p)].answer);
            return {};
        }
        default: return {};
    }
}

void MessageBox::paint(uint32_t* frame, int frame_w, int frame_h, int stride_px) const {
    const Canvas cv = canvas_of(frame, frame_w, frame_h, stride_px);
    if (!mOpen || !cv.usable()) return;
    const Metrics m = metrics(mTheme);
    // The veil darkens the whole area, so the game behind reads as inactive while the box is open.
    cv.fill(mArea, mTheme.veil);
    const Canvas area = cv.within(mArea);
    area.fill({mBox.x + SHADOW, mBox.y + SHADOW, mBox.w, mBox.h}, mTheme.shadow);
    area.fill(mBox, mTheme.face);
    area.frame(mBox, mTheme.border, 1);
    area.fill(mTitleRect, mTheme.title);
    area.fill({mTitleRect.x, mTitleRect.y + mTitleRect.h, mTitleRect.w, 1}, mTheme.separator);
    area.within(mTitleRect)
        .text(mTheme, mTitleRect.x + m.s / 2, mTitleRect.y + (mTitleRect.h - m.s) / 2, mCaption, mCaptionW,
              mTheme.title_ink);
    // The icon layers are painted bottom first, so the sign lands on its background.
    for (const auto& [mask, colour] : mIcon) area.mask(mIconRect.x, mIconRect.y, mask, colour);
    // The body clip is one pixel inside the border, so wrapped text cannot paint over it.
    const Canvas body = area.within({mBox.x + 1, mBox.y + 1, mBox.w - 2, mBox.h - 2});
    const int line_h = m.s + 4;
    for (size_t i = 0; i < mLines.size(); ++i)
        body.text(mTheme, mTextRect.x, mTextRect.y + int(i) * line_h + 2, mLines[i].text, mLines[i].width, mTheme.ink);
    paint_field(area);
    paint_buttons(area);
}

void MessageBox::paint_field(const Canvas& cv) const {
    if (!mInput) return;
    cv.fill(mField, mTheme.field);
    cv.frame(mField, mFocus == -1 ? mTheme.focus : mTheme.border, 1);
    // The text view sits 4 pixels in from each side and 1 from top and bottom, matching the width
    // LineEdit::reset was given.
    mEdit.paint(cv, {mField.x + 4, mField.y + 1, mField.w - 8, mField.h - 2}, mFocus == -1);
}

void MessageBox::paint_buttons(const Canvas& cv) const {
    const Metrics m = metrics(mTheme);
    for (size_t i = 0; i < mButtons.size(); ++i) {
        const Button& b = mButtons[i];
        const bool down = mPressed == int(i) && mPressedInside;
        cv.fill(b.rect, down ? mTheme.button_down : mTheme.button);
        if (int(i) == mFocus) {
            // The focused button gets a two-pixel focus frame, the others a one-pixel border.
            cv.frame(b.rect, mTheme.focus, 2);
        } else {
            cv.frame(b.rect, mTheme.border, 1);
        }
        // Each caption is centred in its button and clipped to it.
        cv.within(b.rect).text(mTheme, b.rect.x + (b.rect.w - b.width) / 2, b.rect.y + (b.rect.h - m.s) / 2, b.caption,
                               b.width, mTheme.ink);
    }
}

}  // namespace zv::ui
