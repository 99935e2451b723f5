#include "script/varutil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/engine_texts.h"
#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/commands.h"
#include "platform/codepage.h"
#include "platform/dialogs.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/tables.h"
#include "script/variables.h"

namespace zv {

namespace {

using platform::is_lead_byte;

// Bytes of the character starting at i: a lead byte and its trail byte are one character.
size_t char_len(std::string_view s, size_t i) { return is_lead_byte(uint8_t(s[i])) ? 2 : 1; }

// ---- code-page tables -------------------------------------------------------------------------
//
// The width and multibyte case tables are derived once, on first use, from the code page itself
// through iconv (CP932 <-> UTF-8 in platform/codepage):
// - half-width -> full-width: every one-byte character is decoded to its code point u; space
//   goes to U+3000, U+0021-U+007E to the fixed full-width block (u + 0xFEE0), and the half-width
//   katakana U+FF61-U+FF9F through kHalfKatakanaWide below; the result is encoded back to cp932
//   and kept when it is one two-byte character;
// - full-width -> half-width: every two-byte code of the code page is decoded, and the code
//   points that are the full-width form of a one-byte character (the inverse of the rule above)
//   map back to that byte, so codes that share a code point (the duplicated extension rows)
//   all convert;
// - multibyte case: one-byte a-z / A-Z plus the full-width Latin letters U+FF41-U+FF5A <->
//   U+FF21-U+FF3A, encoded through the code page.
//
// kHalfKatakanaWide is Unicode's <narrow> compatibility mapping of U+FF61-U+FF9F (what NFKC
// gives for each of them), except that the two sound marks take their spacing forms U+309B and
// U+309C, since the combining ones have no cp932 code. It was produced with
//   [ord(unicodedata.normalize('NFKC', chr(c))) for c in range(0xFF61, 0xFFA0)]
// and those two entries replaced.
constexpr uint16_t kHalfKatakanaWide[0xFFA0 - 0xFF61] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};

// Full-width form of a code point, 0 when it has none.
uint32_t wide_form(uint32_t u) {
    if (u == 0x20) return 0x3000;
    if (u >= 0x21 && u <= 0x7E) return u + 0xFEE0;
    if (u >= 0xFF61 && u <= 0xFF9F) return kHalfKatakanaWide[u - 0xFF61];
    return 0;
}

std::string utf8_of(uint32_t u) {
    std::string s;
    if (u < 0x80) {
        s.push_back(char(u));
    } else if (u < 0x800) {
        s.push_back(char(0xC0 | (u >> 6)));
        s.push_back(char(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        s.push_back(char(0xE0 | (u >> 12)));
        s.push_back(char(0x80 | ((u >> 6) & 0x3F)));
        s.push_back(char(0x80 | (u & 0x3F)));
    } else {
        s.push_back(char(0xF0 | (u >> 18)));
        s.push_back(char(0x80 | ((u >> 12) & 0x3F)));
        s.push_back(char(0x80 | ((u >> 6) & 0x3F)));
        s.push_back(char(0x80 | (u & 0x3F)));
    }
    return s;
}

// The one code point a cp932 character decodes to; 0 when it is unmapped (the converter marks
// those with '?') or decodes to more than one code point.
uint32_t decode_one(std::string_view cp932) {
    std::string u = platform::cp932_to_utf8(cp932);
    if (u.empty() || (u == "?" && cp932 != "?")) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(u.data());
    size_t n = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (n == 0 || n != u.size()) return 0;
    if (n == 1) return p[0];
    uint32_t c = p[0] & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) c = c << 6 | (p[i] & 0x3F);
    return c;
}

// The two-byte cp932 code (lead << 8 | trail) of a code point, 0 when it has none.
uint16_t encode_two(uint32_t u) {
    std::string s = platform::utf8_to_cp932(utf8_of(u));
    if (s.size() != 2 || !is_lead_byte(uint8_t(s[0]))) return 0;
    return uint16_t(uint8_t(s[0]) << 8 | uint8_t(s[1]));
}

struct CodePageTables {
    uint16_t wide_of[256] = {};                                 // one-byte char -> two-byte code, 0 none
    std::unordered_map<uint16_t, uint8_t> narrow_of;            // two-byte code -> one-byte char
    std::unordered_map<uint16_t, uint16_t> upper_of, lower_of;  // full-width Latin letters
};

CodePageTables build_tables() {
    CodePageTables t;
    std::unordered_map<uint32_t, uint8_t> narrow_by_code_point;
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (is_lead_byte(uint8_t(b))) continue;
        char c = char(b);
        uint32_t u = decode_one(std::string_view(&c, 1));
        uint32_t w = u ? wide_form(u) : 0;
        if (!w) continue;
        t.wide_of[b] = encode_two(w);
        narrow_by_code_point.emplace(w, uint8_t(b));
    }
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!is_lead_byte(uint8_t(lead))) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!platform::is_trail_byte(uint8_t(trail))) continue;
            char pair[2] = {char(lead), char(trail)};
            uint32_t u = decode_one(std::string_view(pair, 2));
            auto it = u ? narrow_by_code_point.find(u) : narrow_by_code_point.end();
            if (it != narrow_by_code_point.end()) t.narrow_of.emplace(uint16_t(lead << 8 | trail), it->second);
        }
    }
    for (uint32_t u = 0xFF41; u <= 0xFF5A; ++u) {
        uint16_t lower = encode_two(u), upper = encode_two(u - 0x20);
        if (!lower || !upper) continue;
        t.upper_of.emplace(lower, upper);
        t.lower_of.emplace(upper, lower);
    }
    return t;
}

const CodePageTables& tables() {
    static const CodePageTables t = build_tables();
    return t;
}

// Walks the text character by character; emit(character bytes) returns the replacement bytes.
// Output stops before a character that would take it past TEXT_MAX bytes.
template <class F>
std::string map_chars(std::string_view s, F emit) {
    std::string out;
    out.reserve(std::min(s.size(), size_t(TEXT_MAX)));
    for (size_t i = 0; i < s.size();) {
        size_t n = std::min(char_len(s, i), s.size() - i);
        char buf[2];
        std::string_view piece = emit(s.substr(i, n), buf);
        if (out.size() + piece.size() > size_t(TEXT_MAX)) break;
        out.append(piece);
        i += n;
    }
    return out;
}

uint16_t code_of(std::string_view c) { return uint16_t(uint8_t(c[0]) << 8 | uint8_t(c[1])); }
std::string_view put_code(uint16_t code, char* buf) {
    buf[0] = char(code >> 8);
    buf[1] = char(code & 0xFF);
    return std::string_view(buf, 2);
}

}  // namespace

std::string ascii_upper(std::string_view text) {
    return map_chars(text, [](std::string_view c, char* buf) -> std::string_view {
        if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') {
            buf[0] = char(c[0] - 32);
            return std::string_view(buf, 1);
        }
        return c;
    });
}

std::string ascii_lower(std::string_view text) {
    return map_chars(text, [](std::string_view c, char* buf) -> std::string_view {
        if (c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z') {
            buf[0] = char(c[0] + 32);
            return std::string_view(buf, 1);
        }
        return c;
    });
}

std::string mb_upper(std::string_view text) {
    const CodePageTables& t = tables();
    std::string out = ascii_upper(text);
    return map_chars(out, [&](std::string_view c, char* buf) -> std::string_view {
        if (c.size() != 2) return c;
        auto it = t.upper_of.find(code_of(c));
        return it == t.upper_of.end() ? c : put_code(it->second, buf);
    });
}

std::string mb_lower(std::string_view text) {
    const CodePageTables& t = tables();
    std::string out = ascii_lower(text);
    return map_chars(out, [&](std::string_view c, char* buf) -> std::string_view {
        if (c.size() != 2) return c;
        auto it = t.lower_of.find(code_of(c));
        return it == t.lower_of.end() ? c : put_code(it->second, buf);
    });
}

std::string to_full_width(std::string_view text) {
    const CodePageTables& t = tables();
    return map_chars(text, [&](std::string_view c, char* buf) -> std::string_view {
        if (c.size() != 1) return c;
        uint16_t code = t.wide_of[uint8_t(c[0])];
        return code ? put_code(code, buf) : c;
    });
}

std::string to_half_width(std::string_view text) {
    const CodePageTables& t = tables();
    return map_chars(text, [&](std::string_view c, char* buf) -> std::string_view {
        if (c.size() != 2) return c;
        auto it = t.narrow_of.find(code_of(c));
        if (it == t.narrow_of.end()) return c;
        buf[0] = char(it->second);
        return std::string_view(buf, 1);
    });
}

// ---- the command -----------------------------------------------------------------------------

namespace {

VarRef ref_of(int id) { return has_arg(id) ? arg(id).ref : VarRef{}; }

uint8_t type_of(const VarRef& r) {
    const Variable* v = variable(r.num);
    return v ? v->type : uint8_t(VT_NONE);
}

std::string_view up_to_nul(std::string_view s) {
    size_t z = s.find('\0');
    return z == std::string_view::npos ? s : s.substr(0, z);
}

// The text at a reference: a string variable's element or a string system value.
std::string read_text(const VarRef& r) {
    if (r.num < FIRST_USER_VARIABLE) return std::string(up_to_nul(system_text(r.num, r.index)));
    const Variable* v = variable(r.num);
    if (!v || v->type != VT_TEXT || r.index < 0 || size_t(r.index) >= v->texts.size()) return {};
    return std::string(up_to_nul(v->texts[size_t(r.index)]));
}
int64_t read_int(const VarRef& r) {
    if (r.num < FIRST_USER_VARIABLE) return system_int(r.num, r.index);
    const Variable* v = variable(r.num);
    if (!v || r.index < 0 || size_t(r.index) >= v->ints.size()) return 0;
    return v->ints[size_t(r.index)];
}
double read_real(const VarRef& r) {
    if (r.num < FIRST_USER_VARIABLE) return system_real(r.num, r.index);
    const Variable* v = variable(r.num);
    if (!v || r.index < 0 || size_t(r.index) >= v->reals.size()) return 0.0;
    return v->reals[size_t(r.index)];
}

int not_a_text() {
    error_positioned(ERR_NOT_A_TEXT_VARIABLE, 1);
    return -1;
}

// The byte range [start, end) chosen by the position and count arguments, counted in
// characters. Returns false after reporting the start or the count error.
bool character_span(std::string_view t, uint32_t start_error, uint32_t count_error, size_t* start, size_t* end) {
    size_t pos = 0;
    int64_t p = arg_int(argid::VARUTIL::pos, 0);
    if (p >= 2) {
        for (int64_t k = 0; k < p - 1 && pos < t.size(); ++k) pos += char_len(t, pos);
        if (pos >= t.size()) {
            error_positioned(start_error, 1);
            return false;
        }
    }
    size_t stop = pos;
    int64_t n = arg_int(argid::VARUTIL::count, 0);
    for (int64_t k = 0; k < n; ++k) {
        if (stop >= t.size()) {
            error_positioned(count_error, 1);
            return false;
        }
        stop += char_len(t, stop);
    }
    *start = pos;
    *end = std::min(stop, t.size());
    return true;
}

// Substring (keep) or deletion (drop) of characters; the result goes to D, or back into S.
int cut_text(bool keep) {
    VarRef src = ref_of(argid::VARUTIL::src);
    if (type_of(src) != VT_TEXT) return not_a_text();
    if (has_arg(argid::VARUTIL::dst) && type_of(ref_of(argid::VARUTIL::dst)) != VT_TEXT) return not_a_text();
    std::string t = read_text(src);
    size_t start = 0, end = 0;
    if (!character_span(t, keep ? ERR_SUBSTR_START : ERR_DELETE_START, keep ? ERR_SUBSTR_LENGTH : ERR_DELETE_LENGTH,
                        &start, &end))
        return -1;
    std::string result = keep ? t.substr(start, end - start) : t.substr(0, start) + t.substr(end);
    return write_text_result(has_arg(argid::VARUTIL::dst) ? ref_of(argid::VARUTIL::dst) : src, result) == 0 ? 0 : -1;
}

int copy_converted(std::string (*convert)(std::string_view)) {
    VarRef src = ref_of(argid::VARUTIL::src), dst = ref_of(argid::VARUTIL::dst);
    if (type_of(src) != VT_TEXT || type_of(dst) != VT_TEXT) return not_a_text();
    return write_text_result(dst, convert(read_text(src))) == 0 ? 0 : -1;
}

int convert_number_text() {
    VarRef src = ref_of(argid::VARUTIL::src), dst = ref_of(argid::VARUTIL::dst);
    uint8_t s = type_of(src), d = type_of(dst);
    if ((s <= VT_REAL && d < VT_TEXT) || s == d) {
        error_positioned(ERR_NO_CONVERSION, 1);
        return -1;
    }
    char buf[512];
    if (s == VT_INT) {
        int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(read_int(src)));
        return write_text_result(dst, std::string_view(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)))) == 0 ? 0
                                                                                                                 : -1;
    }
    if (s == VT_REAL) {
        int n = std::snprintf(buf, sizeof buf, "%f", read_real(src));
        return write_text_result(dst, std::string_view(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)))) == 0 ? 0
                                                                                                                 : -1;
    }
    if (s != VT_TEXT) return 0;
    std::string t = read_text(src);
    int64_t iv = 0;
    double rv = 0.0;
    if (t.size() >= 2 && t[0] == '0' && t[1] == 'x') {
        // 1-16 hexadecimal digits right after "0x"; anything else writes nothing and yields.
        if (text_to_number(t.data(), t.size(), true, &iv, &rv) != 0) return 1;
        return write_int_result(dst, iv) == 0 ? 0 : -1;
    }
    // Digits, "." and "-" only; a lead byte or any other byte makes it not a number.
    if (text_to_number(t.data(), t.size(), false, &iv, &rv) != 0) {
        error_positioned(ERR_NOT_A_NUMBER, 1);
        return -1;
    }
    if (t.find('.') != std::string::npos) return write_real_result(dst, rv) == 0 ? 0 : -1;
    return write_int_result(dst, iv) == 0 ? 0 : -1;
}

// ---- one-dimensional arrays ---------------------------------------------------------------

int array_message(EngineText text) {
    text_box(text);
    return -1;
}

// The array named by S, or nullptr when it is not a one-dimensional user variable.
Variable* one_dimensional() {
    VarRef r = ref_of(argid::VARUTIL::src);
    if (r.num < FIRST_USER_VARIABLE) return nullptr;
    Variable* v = variable(r.num);
    if (!v || v->dims != 1 || v->type < VT_INT || v->type > VT_TEXT) return nullptr;
    return v;
}

int resize_array() {
    Variable* v = one_dimensional();
    if (!v) return array_message(EngineText::RESIZE_NOT_ARRAY);
    const ArgumentSlot& a = arg(argid::VARUTIL::resize);
    int64_t size = apply_operator(a.op(), v->count, a.value);
    if (size <= 0) return array_message(EngineText::RESIZE_BAD_SIZE);
    if (size > MAX_ELEMENTS) {
        error_positioned_formatted(ERR_VARIABLE_TOO_LARGE, 1, {int64_t(MAX_ELEMENTS)});
        return -1;
    }
    try {
        switch (v->type) {
            case VT_INT: v->ints.resize(size_t(size), 0); break;
            case VT_REAL: v->reals.resize(size_t(size), 0.0); break;
            default: v->texts.resize(size_t(size)); break;
        }
    } catch (const std::bad_alloc&) {
        error_positioned(ERR_OUT_OF_MEMORY, 1);
        return -1;
    }
    v->size[0] = int32_t(size);
    v->count = size;
    return 0;
}

// Shifts elements k..n-2 up by one (the last one falls off) and clears element min(k, n-1).
template <class T>
void insert_element(std::vector<T>& e, int64_t k, const T& blank) {
    int64_t n = int64_t(e.size());
    if (n == 0 || k < 0) return;
    for (int64_t i = n - 1; i > k; --i) e[size_t(i)] = std::move(e[size_t(i - 1)]);
    e[size_t(std::min(k, n - 1))] = blank;
}

// Shifts elements k+1..n-1 down by one and clears the last element.
template <class T>
void delete_element(std::vector<T>& e, int64_t k, const T& blank) {
    int64_t n = int64_t(e.size());
    if (k < 0 || k >= n) return;
    for (int64_t i = k; i < n - 1; ++i) e[size_t(i)] = std::move(e[size_t(i + 1)]);
    e[size_t(n - 1)] = blank;
}

int shift_array(bool insert) {
    Variable* v = one_dimensional();
    if (!v) {
        return array_message(insert ? EngineText::INSERT_NOT_ARRAY : EngineText::DELETE_NOT_ARRAY);
    }
    int64_t k = arg(insert ? argid::VARUTIL::insert : argid::VARUTIL::remove).value;
    switch (v->type) {
        case VT_INT: insert ? insert_element(v->ints, k, int64_t(0)) : delete_element(v->ints, k, int64_t(0)); break;
        case VT_REAL: insert ? insert_element(v->reals, k, 0.0) : delete_element(v->reals, k, 0.0); break;
        default:
            insert ? insert_element(v->texts, k, std::string()) : delete_element(v->texts, k, std::string());
            break;
    }
    return 0;
}

// ---- reset to the declared initial values --------------------------------------------------

// Recreates a variable from its definition; the slot keeps its old storage when that fails.
int reapply_definition(const VariableDef& d, Variable& slot) {
    Variable shape;
    shape.dims = d.dims;
    for (int k = 0; k < d.dims && k < MAX_DIMENSIONS; ++k) shape.size[k] = d.size[k];
    int r;
    if (d.type == VT_INT) {
        r = create_storage_int(shape, d.init_int);
    } else if (d.type == VT_REAL) {
        r = create_storage_real(shape, d.init_real);
    } else {
        char text[TEXT_BUFFER];
        uint32_t n = eval_string(d.init_tokens.data(), uint32_t(d.init_tokens.size()), text);
        if (g_eval.error) return -1;
        r = create_storage_text(shape, std::string_view(text, n));
    }
    if (r != 0) return -1;
    slot.attribute = d.attribute;
    slot.type = d.type;
    slot.dims = d.dims;
    std::copy(std::begin(shape.size), std::end(shape.size), std::begin(slot.size));
    slot.count = shape.count;
    if (d.type == VT_INT)
        slot.ints.swap(shape.ints);
    else if (d.type == VT_REAL)
        slot.reals.swap(shape.reals);
    else
        slot.texts.swap(shape.texts);
    return 0;
}

int reset_globals() {
    for (const VariableDef& d : g_tables.variables) {
        if (d.scope != 1) continue;
        if (d.attribute >= 1 && d.attribute <= 4) {
            int first = d.type == VT_INT    ? argid::VARUTIL::int1
                        : d.type == VT_REAL ? argid::VARUTIL::real1
                        : d.type == VT_TEXT ? argid::VARUTIL::str1
                                            : -1;
            if (first < 0 || !has_arg(first + d.attribute - 1)) continue;
        }
        Variable* slot = d.number <= g_tables.highest_variable ? variable(d.number) : nullptr;
        if (!slot) {
            error_positioned(ERR_VARIABLE_NUMBER_TOO_HIGH, 1);
            return -1;
        }
        if (reapply_definition(d, *slot) != 0) return -1;
    }
    return 0;
}

}  // namespace

int cmd_VARUTIL() {
    if (fetch_arguments(SLOT_VARUTIL) != 0) return -1;
    if (has_arg(argid::VARUTIL::convert)) return convert_number_text();
    if (has_arg(argid::VARUTIL::substr)) return cut_text(true);
    if (has_arg(argid::VARUTIL::delete_)) return cut_text(false);
    struct Step {
        int id;
        int (*run)();
    };
    static constexpr Step steps[] = {
        {argid::VARUTIL::wide, [] { return copy_converted(to_full_width); }},
        {argid::VARUTIL::narrow, [] { return copy_converted(to_half_width); }},
        {argid::VARUTIL::upper, [] { return copy_converted(ascii_upper); }},
        {argid::VARUTIL::mbupper, [] { return copy_converted(mb_upper); }},
        {argid::VARUTIL::lower, [] { return copy_converted(ascii_lower); }},
        {argid::VARUTIL::mblower, [] { return copy_converted(mb_lower); }},
        {argid::VARUTIL::resize, resize_array},
        {argid::VARUTIL::insert, [] { return shift_array(true); }},
        {argid::VARUTIL::remove, [] { return shift_array(false); }},
        {argid::VARUTIL::reset, reset_globals},
    };
    for (const Step& s : steps) {
        if (!has_arg(s.id)) continue;
        int r = s.run();
        if (r != 0) return r;
    }
    return 0;
}

}  // namespace zv
