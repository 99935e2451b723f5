/*
 * Evaluates a token stream by walking it once over a fixed stack: each token is an operation byte,
 * a 16-bit little-endian payload length and the payload. Each entry holds an integer, a real or
 * the number of a string buffer; the evaluation mode picks the arithmetic, integer in modes 1 and
 * 3 and inside any open subscript, real in modes 2 and 4. A failure reports a positioned error,
 * sets g_eval.error and stops the walk; stop_silently stops it with no error. The public eval
 * functions run the walk and read stack entry 0, and variable tokens leave the reference of the
 * last variable read in g_eval.
 */
#include "script/evaluator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error_numbers.h"
#include "core/errors.h"
#include "formats/arithmetic.h"
#include "formats/formats.h"
#include "platform/codepage.h"

namespace zv {

EvalState g_eval;

namespace {

struct Entry {
    // Only one of i and r is used, as int_arith chose when the entry was pushed.
    int64_t i;
    double r;
    uint16_t s;  // string buffer number, 0 for a number
};

struct Subscript {
    // Position of the placeholder entry pushed when the subscript opened; the subscript values
    // follow it.
    int base;  // stack position of the placeholder
    uint32_t var;
    uint8_t prefix;
};

// Working state of one evaluation; the string buffers persist across evaluations.
struct Machine {
    Entry stack[EVAL_STACK];
    int top = 0;
    int mode = 1;
    Subscript subs[SUBSCRIPT_DEPTH];
    int depth = 0;
    // String buffers are numbered from 1 and handed out afresh in each run; 0 in an entry means a
    // number.
    int next_buffer = 1;
    std::unique_ptr<char[]> buffers[STRING_BUFFERS + 1];
    uint16_t lengths[STRING_BUFFERS + 1] = {};
};
Machine g_m;

// Any open subscript forces integer arithmetic, so subscripts are integers even in real modes.
inline bool int_arith() { return g_m.mode == 1 || g_m.mode == 3 || g_m.depth > 0; }

uint8_t prefix_kind(uint8_t c) { return c == 0x60 ? 1 : c == 0x23 ? 2 : 0; }

// Returns false so token handlers can report and stop in one statement.
bool fail(uint32_t number) {
    error_positioned(number, 1);
    g_eval.error = true;
    return false;
}

// Stops the walk without an error message or g_eval.error; only g_eval.stopped is set.
bool stop_silently() {
    g_eval.stopped = true;
    return false;
}

// Overflowing the stack is a bad expression; a new entry starts as the number 0.
Entry* push() {
    if (g_m.top >= EVAL_STACK) {
        fail(ERR_BAD_EXPRESSION);
        return nullptr;
    }
    Entry* e = &g_m.stack[g_m.top++];
    e->i = 0;
    e->r = 0;
    e->s = 0;
    return e;
}

bool push_int(int64_t v) {
    Entry* e = push();
    if (!e) return false;
    if (int_arith())
        e->i = v;
    else
        e->r = double(v);
    return true;
}

bool push_real(double v) {
    Entry* e = push();
    if (!e) return false;
    if (int_arith())
        e->i = truncate_to_int64(v);
    else
        e->r = v;
    return true;
}

// Pushes a new string entry; the text is cut at TEXT_MAX bytes.
bool push_text(const char* text, size_t len) {
    // A buffer is allocated on first use and kept for later runs; running out of buffer numbers in
    // one run is an error.
    if (g_m.next_buffer > STRING_BUFFERS) return fail(ERR_BAD_EXPRESSION);
    int n = g_m.next_buffer++;
    if (!g_m.buffers[n]) {
        g_m.buffers[n].reset(new (std::nothrow) char[TEXT_BUFFER]);
        if (!g_m.buffers[n]) return fail(ERR_OUT_OF_MEMORY);
    }
    if (len > TEXT_MAX) len = TEXT_MAX;
    std::memcpy(g_m.buffers[n].get(), text, len);
    g_m.buffers[n][len] = 0;
    g_m.lengths[n] = uint16_t(len);
    Entry* e = push();
    if (!e) return false;
    e->s = uint16_t(n);
    return true;
}

// Replaces the top entry by a new string entry holding text.
bool retext_top(const char* text, size_t len) {
    // The old entry's buffer is not reused: each call takes a new buffer number.
    g_m.top--;
    return push_text(text, len);
}

const char* text_of(const Entry& e) { return g_m.buffers[e.s].get(); }
size_t length_of(const Entry& e) { return g_m.lengths[e.s]; }

// Reads an element's value (or a system value) and pushes it, or its reference number.
bool push_element(uint32_t num, int64_t index, uint8_t prefix) {
    // The reference is set before any check, so a failed read still leaves it naming this element.
    g_eval.ref.num = num;
    g_eval.ref.index = index;
    g_eval.prefix = prefix;
    Variable* v = variable(num);
    // A user variable must exist; a system value may have no Variable and then takes its type from
    // system_value_type.
    if (num >= FIRST_USER_VARIABLE && !v) return fail(ERR_UNDEFINED_VARIABLE);
    if (prefix != 0) {
        // Reference number: variable number plus the index's high word, then its low word.
        uint64_t hi = (uint64_t(num) + (uint64_t(index) >> 32)) & 0xFFFFFFFFu;
        return push_int(int64_t((hi << 32) | (uint64_t(index) & 0xFFFFFFFFu)));
    }
    if (num < FIRST_USER_VARIABLE) {
        uint8_t type = v ? v->type : system_value_type(num);
        if (type == VT_REAL) return push_real(system_real(num, index));
        if (type == VT_TEXT) {
            std::string t = system_text(num, index);
            return push_text(t.data(), t.size());
        }
        return push_int(system_int(num, index));
    }
    // The storage vectors hold exactly the elements that exist, so their sizes bound the index.
    size_t at = size_t(index);
    switch (v->type) {
        case VT_INT: return push_int(at < v->ints.size() ? v->ints[at] : 0);
        case VT_REAL: return push_real(at < v->reals.size() ? v->reals[at] : 0.0);
        case VT_TEXT:
            if (at < v->texts.size()) return push_text(v->texts[at].data(), v->texts[at].size());
            return push_text("", 0);
        default: return push_int(0);
    }
}

// Element named by a reference subscript (system values 50, 51, 52, 70).
bool reference_index(const int64_t* s, int n, int64_t* index) {
    // A single subscript is the element index itself.
    uint64_t s0 = uint64_t(s[0]);
    if (n == 1) {
        *index = int64_t(s0);
        return true;
    }
    // With more subscripts, the high word of the first names the referenced variable and the rest
    // index it.
    uint32_t refvar = uint32_t(s0 >> 32);
    Variable* rv = variable(refvar);
    int dims = rv ? rv->dims : 0;
    uint32_t low = uint32_t(s0);
    // For a one-dimensional variable whose size the low word reaches, the second subscript is
    // taken as the index as it stands.
    if (rv && dims == 1 && low >= uint32_t(rv->size[0])) {
        *index = int64_t(uint64_t(s[1]) + (uint64_t(refvar) << 32));
        return true;
    }
    // Otherwise there must be one subscript per dimension; a missing variable counts 0 dimensions,
    // so two or more subscripts then fail.
    if (n - 1 != dims) return fail(ERR_SUBSCRIPT_COUNT);
    uint64_t idx = 0;
    for (int j = 0; j < dims; ++j) {
        if (uint32_t(s[j + 1]) > uint32_t(rv->size[j]) - 1u || uint64_t(s[j + 1]) > 0xFFFFFFFFu)
            return fail(ERR_SUBSCRIPT_OUT_OF_RANGE);
        // The last subscript varies fastest: sizes {3, 4} with subscripts 2 and 1 give 2 × 4 + 1 =
        // 9.
        idx = idx * uint32_t(rv->size[j]) + uint32_t(s[j + 1]);
    }
    *index = int64_t(idx + (uint64_t(refvar) << 32));
    return true;
}

bool close_subscript() {
    if (g_m.depth <= 0) return fail(ERR_BAD_EXPRESSION);
    Subscript sub = g_m.subs[--g_m.depth];
    // The subscript values are the entries above the placeholder; n is negative only when
    // operators consumed it.
    int n = g_m.top - (sub.base + 1);
    if (n < 0) return fail(ERR_BAD_EXPRESSION);  // an operator used up the subscript's placeholder
    int64_t s[EVAL_STACK];
    for (int k = 0; k < n; ++k) {
        const Entry& e = g_m.stack[sub.base + 1 + k];
        // A text subscript is an error.
        if (e.s) return fail(ERR_TEXT_WHERE_NUMBER);
        s[k] = e.i;
    }
    g_eval.ref.num = sub.var;
    g_eval.prefix = sub.prefix;
    // The subscripts and the placeholder are popped before the element is pushed in their place.
    g_m.top = sub.base;
    // In declaration mode the outermost subscript list gives sizes, at most 8 of them, and nothing
    // is pushed.
    if (g_eval.declaration_mode && g_m.depth == 0) {
        g_eval.ref.index = 0;
        g_eval.decl_subscripts = n < 8 ? n : 8;
        for (int k = 0; k < g_eval.decl_subscripts; ++k) g_eval.decl_sizes[k] = s[k];
        return true;
    }
    int64_t index = 0;
    uint32_t num = sub.var;
    if (num < FIRST_USER_VARIABLE) {
        // These system values take reference subscripts; other system values use only the first
        // subscript.
        if (num == 50 || num == 51 || num == 52 || num == 70) {
            if (n > 0 && !reference_index(s, n, &index)) return false;
        } else if (n > 0) {
            index = s[0];
        }
        return push_element(num, index, sub.prefix);
    }
    Variable* v = variable(num);
    if (!v) return fail(ERR_UNDEFINED_VARIABLE);
    uint64_t idx = 0;
    for (int j = 0; j < v->dims; ++j) {
        // Missing subscripts count as 0: with sizes {5, 10}, a single subscript 3 gives element
        // 30; subscripts past the dimensions are ignored.
        int64_t sj = j < n ? s[j] : 0;
        if (uint64_t(sj) > 0xFFFFFFFFu || uint32_t(sj) > uint32_t(v->size[j]) - 1u)
            return fail(ERR_SUBSCRIPT_OUT_OF_RANGE);
        idx = idx * uint32_t(v->size[j]) + uint32_t(sj);
    }
    // A variable without dimensions still accepts one subscript, but only 0.
    if (v->dims == 0 && n > 0) {
        if (uint64_t(s[0]) != 0) return fail(ERR_SUBSCRIPT_OUT_OF_RANGE);
    }
    return push_element(num, int64_t(idx), sub.prefix);
}

// String literal: payload = quote character, text up to the next quote.
bool literal(const uint8_t* p, uint32_t len) {
    char buf[TEXT_BUFFER];
    size_t n = 0;
    // An empty payload gives empty text.
    if (len == 0) return push_text("", 0);
    uint8_t quote = p[0];
    for (uint32_t i = 1; i < len; ++i) {
        uint8_t c = p[i];
        if (c == quote) break;
        // A double-byte character is copied whole or not at all, so truncation never splits it.
        if (platform::is_lead_byte(c) && i + 1 < len) {
            if (n + 2 <= TEXT_MAX) {
                buf[n++] = char(c);
                buf[n++] = char(p[i + 1]);
            }
            ++i;
            continue;
        }
        // A backslash in the last byte is kept as it stands.
        if (c == '\\' && i + 1 < len) {
            uint8_t d = p[++i];
            if (d == '\\')
                c = '\\';
            else if (d == 'n')
                c = 10;
            else if (d == 't')
                c = 9;
            else {
                // The backslash is dropped and the character read normally.
                --i;
                continue;
            }
        }
        // Text past TEXT_MAX bytes is dropped without an error.
        if (n < TEXT_MAX) buf[n++] = char(c);
    }
    return push_text(buf, n);
}

bool binary(uint8_t op) {
    if (g_m.top < 2) return fail(ERR_BAD_EXPRESSION);
    Entry& a = g_m.stack[g_m.top - 2];
    Entry& b = g_m.stack[g_m.top - 1];
    bool ia = int_arith();
    // Two texts: addition concatenates into the left entry's buffer, and equality tests compare
    // bytes and leave a number.
    if (op == TK_ADD || op == TK_EQ || op == TK_NE) {
        if (a.s && b.s) {
            if (op == TK_ADD) {
                size_t la = length_of(a), lb = length_of(b);
                // When the joined text would pass TEXT_MAX, the left text is kept unchanged and
                // the right one dropped.
                if (la + lb <= TEXT_MAX) {
                    std::memcpy(g_m.buffers[a.s].get() + la, text_of(b), lb);
                    g_m.buffers[a.s][la + lb] = 0;
                    g_m.lengths[a.s] = uint16_t(la + lb);
                }
            } else {
                bool eq = length_of(a) == length_of(b) && std::memcmp(text_of(a), text_of(b), length_of(a)) == 0;
                int64_t r = (op == TK_EQ) == eq ? 1 : 0;
                a.s = 0;
                if (ia)
                    a.i = r;
                else
                    a.r = double(r);
            }
            g_m.top--;
            return true;
        }
        // For these three operators a text with a number is an error.
        if (a.s || b.s) return fail(ERR_TEXT_WHERE_NUMBER);
    }
    if (ia)
        a.i = int_binary(op, a.i, b.i);
    else
        a.r = real_binary(op, a.r, b.r);
    g_m.top--;
    return true;
}

bool to_number() {
    if (g_m.top < 1) return fail(ERR_BAD_EXPRESSION);
    Entry& e = g_m.stack[g_m.top - 1];
    const char* t = e.s ? text_of(e) : "";
    size_t len = e.s ? length_of(e) : 0;
    int64_t iv = 0;
    double rv = 0;
    int r = text_to_number(t, len, int_arith(), &iv, &rv);
    // A positive result (hex text with no digits or more than 16) stops the walk without an error.
    if (r > 0) return stop_silently();
    if (r < 0) return fail(ERR_NOT_A_NUMBER);
    // A zero text length, including a number on top, converts to 0.
    e.s = 0;
    if (int_arith())
        e.i = iv;
    else
        e.r = rv;
    return true;
}

bool to_text() {
    if (g_m.top < 1) return fail(ERR_BAD_EXPRESSION);
    Entry& e = g_m.stack[g_m.top - 1];
    char buf[512];
    int n;
    if (int_arith())
        n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(e.i));
    else
        n = std::snprintf(buf, sizeof buf, "%f", e.r);
    // The length is clamped so a failed or truncated format still gives valid text.
    if (n < 0) n = 0;
    if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
    return retext_top(buf, size_t(n));
}

template <class T>
bool read_payload(const uint8_t* p, uint32_t len, T* out) {
    // A payload shorter than the value's type is a bad expression.
    if (len < sizeof(T)) return fail(ERR_BAD_EXPRESSION);
    std::memcpy(out, p, sizeof(T));
    return true;
}

bool variable_token(uint8_t op, const uint8_t* p, uint32_t len) {
    // The payload holds the prefix character and then the variable number in two little-endian
    // bytes.
    if (len < 3) return fail(ERR_BAD_EXPRESSION);
    // During load-time evaluation a variable means the expression is not constant, and the walk
    // stops quietly.
    if (g_eval.load_mode) {
        g_eval.not_constant = true;
        return stop_silently();
    }
    uint8_t prefix = prefix_kind(p[0]);
    uint32_t num = uint32_t(p[1]) | uint32_t(p[2]) << 8;
    if (op == TK_SUBSCRIPT) {
        if (g_m.depth >= SUBSCRIPT_DEPTH) return fail(ERR_BAD_EXPRESSION);
        // The subscript record saves the current top, which becomes the placeholder pushed next.
        g_m.subs[g_m.depth] = {g_m.top, num, prefix};
        if (!push()) return false;
        g_m.depth++;
        return true;
    }
    // A whole variable sets the whole flag and pushes 0 in its place.
    if (op == TK_WHOLE) {
        g_eval.ref.num = num;
        g_eval.ref.index = 0;
        g_eval.ref.whole = 1;
        g_eval.prefix = prefix;
        return push_int(0);
    }
    // In declaration mode, outside subscripts, the variable is only recorded and nothing is
    // pushed.
    if (g_eval.declaration_mode && g_m.depth == 0) {
        g_eval.ref.num = num;
        g_eval.ref.index = 0;
        g_eval.prefix = prefix;
        return true;
    }
    return push_element(num, 0, prefix);
}

bool run_token(uint8_t op, const uint8_t* p, uint32_t len) {
    switch (op) {
        case TK_BYTE: {
            int8_t v;
            return read_payload(p, len, &v) && push_int(v);
        }
        case TK_WORD: {
            int16_t v;
            return read_payload(p, len, &v) && push_int(v);
        }
        case TK_INT: {
            int32_t v;
            return read_payload(p, len, &v) && push_int(v);
        }
        case TK_LONG: {
            int64_t v;
            return read_payload(p, len, &v) && push_int(v);
        }
        case TK_REAL: {
            double v;
            return read_payload(p, len, &v) && push_real(v);
        }
        case TK_TEXT: return literal(p, len);
        case TK_VAR:
        case TK_SUBSCRIPT:
        case TK_WHOLE: return variable_token(op, p, len);
        case TK_CLOSE: return close_subscript();
        // Subscript values stay as separate stack entries, so a comma needs no action.
        case TK_COMMA: return true;
        case TK_NEG: {
            if (g_m.top < 1) return fail(ERR_BAD_EXPRESSION);
            Entry& e = g_m.stack[g_m.top - 1];
            if (int_arith())
                e.i = wrap_neg(e.i);
            else
                e.r = -e.r;
            return true;
        }
        case TK_TOSTR: return to_text();
        case TK_TONUM: return to_number();
        case TK_ADD:
        case TK_SUB:
        case TK_MUL:
        case TK_DIV:
        case TK_MOD:
        case TK_EQ:
        case TK_NE:
        case TK_LT:
        case TK_GT:
        case TK_LE:
        case TK_GE:
        case TK_LAND:
        case TK_LOR:
        case TK_BAND:
        case TK_BOR:
        case TK_BXOR: return binary(op);
        default: return fail(ERR_BAD_EXPRESSION);
    }
}

void run(int mode, const uint8_t* tokens, uint32_t len) {
    g_m.mode = mode;
    g_m.top = 0;
    g_m.depth = 0;
    g_m.next_buffer = 1;
    // Entry 0 is cleared so an empty or failed stream leaves a result of 0.
    g_m.stack[0] = {0, 0.0, 0};
    reset_eval_state();
    // A null stream evaluates to 0 without an error.
    if (!tokens) return;
    uint32_t pos = 0;
    while (pos + 3 <= len) {
        uint8_t op = tokens[pos];
        uint32_t plen = uint32_t(tokens[pos + 1]) | uint32_t(tokens[pos + 2]) << 8;
        // A payload running past the stream's end is a bad expression.
        if (plen > len - pos - 3) {
            fail(ERR_BAD_EXPRESSION);
            return;
        }
        // The walk stops at the first failed token; entry 0 holds whatever was there.
        if (!run_token(op, tokens + pos + 3, plen)) return;
        pos += 3 + plen;
    }
    // Leftover bytes too few for a token header are a bad expression.
    if (pos != len) fail(ERR_BAD_EXPRESSION);
}

// Only entry 0 is the result; entries left above it are ignored.
uint32_t copy_result(char* out) {
    const Entry& e = g_m.stack[0];
    if (g_m.top > 0 && e.s) {
        size_t n = length_of(e);
        std::memcpy(out, text_of(e), n);
        out[n] = 0;
        return uint32_t(n);
    }
    // A number where a text was wanted: its decimal (or "%f") text.
    int n = (g_m.mode == 4) ? std::snprintf(out, TEXT_BUFFER, "%f", e.r)
                            : std::snprintf(out, TEXT_BUFFER, "%lld", static_cast<long long>(e.i));
    // An empty stack gives empty text rather than the printed 0.
    if (g_m.top == 0) n = 0, out[0] = 0;
    return uint32_t(n < 0 ? 0 : n);
}

}  // namespace

// Returns 0 on success, 1 for hex text with no digits or more than 16, and -1 for decimal text
// holding characters other than digits, '.' and '-'.
int text_to_number(const char* t, size_t len, bool integer, int64_t* ival, double* rval) {
    *ival = 0;
    *rval = 0.0;
    // Only a lowercase "0x" starts hex; reading stops quietly at the first character that is not a
    // hex digit.
    if (len >= 2 && t[0] == '0' && t[1] == 'x') {
        uint64_t v = 0;
        size_t i = 2, digits = 0;
        for (; i < len; ++i) {
            char c = t[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) break;
            if (++digits > 16) return 1;
            v = v << 4 | uint64_t(d);
        }
        if (digits == 0) return 1;
        *ival = int64_t(v);
        *rval = double(v);
        return 0;
    }
    bool dot = false;
    for (size_t i = 0; i < len; ++i) {
        char c = t[i];
        if (c == '.')
            dot = true;
        else if (!(c >= '0' && c <= '9') && c != '-')
            return -1;
    }
    // Empty text is the number 0.
    if (len == 0) return 0;
    std::string s(t, len);
    if (dot) {
        double d = std::strtod(s.c_str(), nullptr);
        *rval = d;
        *ival = truncate_to_int64(d);
        // With a dot present, integer mode truncates the real as well, so both outputs agree.
        if (integer) *rval = double(*ival);
        return 0;
    }
    // Decimal reading: an optional sign, then digits up to the first other character;
    // values beyond the s64 range saturate.
    size_t i = 0;
    bool neg = false;
    if (i < len && t[i] == '-') neg = true, ++i;
    uint64_t acc = 0;
    bool over = false;
    for (; i < len && t[i] >= '0' && t[i] <= '9'; ++i) {
        uint64_t d = uint64_t(t[i] - '0');
        // The test stops acc * 10 + d from overflowing; once over is set, acc stops growing.
        if (acc > (UINT64_MAX - d) / 10)
            over = true;
        else
            acc = acc * 10 + d;
    }
    int64_t v;
    // Example: "-9223372036854775808" gives acc = INT64_MAX + 1, which is INT64_MIN exactly; any
    // larger magnitude saturates to the same value.
    if (neg)
        v = (over || acc > uint64_t(INT64_MAX) + 1) ? INT64_MIN : int64_t(0 - acc);
    else
        v = (over || acc > uint64_t(INT64_MAX)) ? INT64_MAX : int64_t(acc);
    *ival = v;
    *rval = double(v);
    return 0;
}

int64_t eval_int(const uint8_t* t, uint32_t len) {
    // Mode 1 evaluates with integer arithmetic; mode 2 uses reals, and eval_int_from_real then
    // truncates the real.
    run(1, t, len);
    return g_m.stack[0].i;
}
int64_t eval_int_from_real(const uint8_t* t, uint32_t len) {
    run(2, t, len);
    return truncate_to_int64(g_m.stack[0].r);
}
double eval_real_from_int(const uint8_t* t, uint32_t len) {
    run(1, t, len);
    return double(g_m.stack[0].i);
}
double eval_real(const uint8_t* t, uint32_t len) {
    run(2, t, len);
    return g_m.stack[0].r;
}
uint32_t eval_string(const uint8_t* t, uint32_t len, char* out) {
    // Mode 3 builds text with integer arithmetic and mode 4 with real arithmetic, which also
    // prints a number result with "%f".
    run(3, t, len);
    return copy_result(out);
}
uint32_t eval_string_real(const uint8_t* t, uint32_t len, char* out) {
    run(4, t, len);
    return copy_result(out);
}

int64_t eval_int_by_kind(uint8_t kind, const uint8_t* t, uint32_t len) {
    // Kinds 2 and 4 evaluate integers through reals, kind 1 evaluates reals through integers, and
    // kind 4 selects the real string mode.
    return (kind == 2 || kind == 4) ? eval_int_from_real(t, len) : eval_int(t, len);
}
double eval_real_by_kind(uint8_t kind, const uint8_t* t, uint32_t len) {
    return kind == 1 ? eval_real_from_int(t, len) : eval_real(t, len);
}
uint32_t eval_string_by_kind(uint8_t kind, const uint8_t* t, uint32_t len, char* out) {
    return kind == 4 ? eval_string_real(t, len, out) : eval_string(t, len, out);
}

}  // namespace zv
