/*
 * Implements the MATHFUNC command together with the random generator and the integer text
 * calculator it uses. cmd_MATHFUNC fetches its arguments and takes the first selector found in
 * SELECTOR_ORDER. It then evaluates the x and y operands, or the text operand, and writes a real
 * or integer result through the result argument's reference. All random draws come from one
 * file-wide Mt19937 that seeds itself with 5489 on its first draw if seed_random was never called.
 * After every operand evaluation g_eval.error is checked, and a set error makes the command return
 * -1.
 */
#include "script/mathfunc.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "formats/arithmetic.h"
#include "formats/commands.h"
#include "formats/hash.h"
#include "script/evaluator.h"
#include "script/machine.h"
#include "script/variables.h"

namespace zv {

// ---- random generator ------------------------------------------------------------------------

namespace {

// MT19937: 624 words of state, regenerated every 624 draws, tempered on the way out.
struct Mt19937 {
    // N is the number of state words; M is the distance to the word mixed into each one during
    // twist.
    static constexpr int N = 624, M = 397;
    uint32_t word[N] = {};
    // seed sets index to N, so the first next() after seeding twists before it reads any word.
    int index = N + 1;  // N + 1: never seeded

    void seed(uint32_t s) {
        word[0] = s;
        // Each word comes from the one before it, with unsigned wrap modulo 2^32, plus its
        // position i.
        for (int i = 1; i < N; ++i) word[i] = 1812433253u * (word[i - 1] ^ (word[i - 1] >> 30)) + uint32_t(i);
        index = N;
    }
    void twist() {
        for (int i = 0; i < N; ++i) {
            // Index (i + 1) % N wraps to word[0] at i = N - 1. That word, like the (i + M) % N
            // words for i >= N - M, was already replaced earlier in this same pass.
            uint32_t y = (word[i] & 0x80000000u) | (word[(i + 1) % N] & 0x7FFFFFFFu);
            word[i] = word[(i + M) % N] ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
        }
        index = 0;
    }
    uint32_t next() {
        // The never-seeded check must come before the twist check, because index N + 1 would also
        // pass index >= N.
        if (index > N) seed(5489u);
        if (index >= N) twist();
        uint32_t y = word[index++];
        // These tempering shifts and masks run on every output word, so raw state words are never
        // returned.
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }
};

// One generator shared by every caller, so seeding replays the same sequence for all of them.
Mt19937 g_random;

}  // namespace

void seed_random(uint32_t seed) { g_random.seed(seed); }
uint32_t next_random() { return g_random.next(); }

int64_t random_between(int64_t a, int64_t b) {
    if (b < a) std::swap(a, b);
    // The span is computed unsigned, e.g. a = -3, b = 5 gives n = 9 and offsets 0..8.
    uint64_t n = uint64_t(b) - uint64_t(a) + 1u;
    uint64_t r = next_random();
    // The whole s64 range makes n wrap to 0: every 32-bit draw is then already inside it.
    uint64_t offset = n == 0 ? r : r % n;
    // Adding in uint64_t and converting back wraps into the signed range without signed overflow;
    // with a = -3 and offset 8 the result is 5.
    return int64_t(uint64_t(a) + offset);
}

// ---- text calculator -------------------------------------------------------------------------

namespace {

// calc_peek only looks at the next token. The caller moves pos to end only when it accepts the
// token.
struct CalcToken {
    enum Kind { END, NUMBER, OP } kind = END;
    char op = 0;
    int64_t value = 0;
    size_t end = 0;  // position after the token
};

// Spaces and tabs are skipped; a line feed ends the input like the end of the text; a run of
// digits is one number (saturating at the s64 maximum); any other byte is one operator token.
CalcToken calc_peek(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    CalcToken t;
    // An END token leaves end at the line feed or the text end, so repeated peeks stay there.
    if (i >= s.size() || s[i] == '\n') {
        t.end = i;
        return t;
    }
    if (s[i] >= '0' && s[i] <= '9') {
        uint64_t v = 0;
        bool over = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            uint64_t d = uint64_t(s[i] - '0');
            // The test checks whether v * 10 + d would pass INT64_MAX. With v =
            // 922337203685477580, the digit 7 still fits and gives exactly INT64_MAX, but 8 sets
            // over. Later digits are still consumed.
            if (over || v > (uint64_t(INT64_MAX) - d) / 10)
                over = true;
            else
                v = v * 10 + d;
        }
        t.kind = CalcToken::NUMBER;
        t.value = over ? INT64_MAX : int64_t(v);
        t.end = i;
        return t;
    }
    // Letters, ')' and every other non-digit byte become one-byte operator tokens. The parser
    // decides whether it wants them.
    t.kind = CalcToken::OP;
    t.op = s[i];
    t.end = i + 1;
    return t;
}

bool is_op(const CalcToken& t, char c) { return t.kind == CalcToken::OP && t.op == c; }

}  // namespace

// formula = [+|-] term {(+|-) term}; term = factor {(*|/|%) factor};
// factor = number | "(" formula [")"], anything else 0 (not consumed).
// The grammar is walked with an explicit stack of open formulas, so deeply nested parentheses
// cost heap, not call stack.
int64_t calculate_text(std::string_view s) {
    // One open formula: sum holds the terms added so far, term the product being built, addop and
    // mulop the pending operators, neg the leading sign, and first marks that no term was added
    // yet.
    struct Level {
        int64_t sum = 0, term = 0;
        char addop = 0, mulop = 0;
        bool neg = false, first = true;
    };
    enum State { FORMULA, FACTOR, AFTER_FACTOR, AFTER_TERM, END_FORMULA };
    std::vector<Level> levels(1);
    size_t pos = 0;
    int64_t factor = 0;
    State state = FORMULA;
    for (;;) {
        // The reference is taken again on each pass, because emplace_back on '(' may reallocate
        // the vector.
        Level& l = levels.back();
        CalcToken t = calc_peek(s, pos);
        switch (state) {
            case FORMULA:
                // Only a newly pushed level, or the initial one, reaches FORMULA, so resetting it
                // loses nothing.
                l = Level{};
                // A leading sign applies to the whole first term: "-2*3+4" gives -6 + 4 = -2.
                if (is_op(t, '+') || is_op(t, '-')) {
                    l.neg = t.op == '-';
                    pos = t.end;
                }
                state = FACTOR;
                break;
            case FACTOR:
                if (t.kind == CalcToken::NUMBER) {
                    factor = t.value;
                    pos = t.end;
                    state = AFTER_FACTOR;
                } else if (is_op(t, '(')) {
                    pos = t.end;
                    levels.emplace_back();
                    state = FORMULA;
                } else {
                    factor = 0;
                    state = AFTER_FACTOR;
                }
                break;
            case AFTER_FACTOR:
                // mulop 0 marks the first factor of a term, which replaces term instead of
                // combining with it.
                switch (l.mulop) {
                    case '*': l.term = wrap_mul(l.term, factor); break;
                    case '/':
                        // A zero divisor leaves the term unchanged, so "7/0" gives 7; '%' by 0
                        // behaves the same.
                        if (factor != 0) l.term = safe_div(l.term, factor);
                        break;
                    case '%':
                        if (factor != 0) l.term = safe_mod(l.term, factor);
                        break;
                    default: l.term = factor; break;
                }
                if (is_op(t, '*') || is_op(t, '/') || is_op(t, '%')) {
                    l.mulop = t.op;
                    pos = t.end;
                    state = FACTOR;
                } else {
                    state = AFTER_TERM;
                }
                break;
            case AFTER_TERM:
                // The first term takes the leading sign; later terms use the pending addop.
                if (l.first) {
                    l.sum = l.neg ? wrap_neg(l.term) : l.term;
                    l.first = false;
                } else {
                    l.sum = l.addop == '+' ? wrap_add(l.sum, l.term) : wrap_sub(l.sum, l.term);
                }
                if (is_op(t, '+') || is_op(t, '-')) {
                    l.addop = t.op;
                    // mulop is cleared so the next term's first factor replaces the old term
                    // instead of multiplying it.
                    l.mulop = 0;
                    pos = t.end;
                    state = FACTOR;
                } else {
                    state = END_FORMULA;
                }
                break;
            // Closes a nested level and feeds its sum to the enclosing level as a factor. The ')'
            // is optional: "(1+2" gives 3.
            case END_FORMULA: {
                int64_t value = l.sum;
                levels.pop_back();
                // Only the outermost level returns; any text after it is ignored.
                if (levels.empty()) return value;
                if (is_op(t, ')')) pos = t.end;
                factor = value;
                state = AFTER_FACTOR;
                break;
            }
        }
    }
}

// ---- the command -----------------------------------------------------------------------------

namespace {

// The first selector present, in this order, decides the function.
constexpr int SELECTOR_ORDER[] = {
    argid::MATHFUNC::sin,  argid::MATHFUNC::cos,  argid::MATHFUNC::tan,  argid::MATHFUNC::asin, argid::MATHFUNC::acos,
    argid::MATHFUNC::sinh, argid::MATHFUNC::cosh, argid::MATHFUNC::tanh, argid::MATHFUNC::atan, argid::MATHFUNC::atan2,
    argid::MATHFUNC::sqrt, argid::MATHFUNC::abs,  argid::MATHFUNC::exp,  argid::MATHFUNC::log,  argid::MATHFUNC::log10,
    argid::MATHFUNC::pow,  argid::MATHFUNC::rand, argid::MATHFUNC::crc,  argid::MATHFUNC::calc};

// A raw operand as the instruction carries it; an absent one evaluates to 0.
struct Operand {
    // The abs case treats kind 1 as an integer operand and kind 2 as a real one; the *_by_kind
    // evaluators also receive it.
    uint8_t kind = 0;
    const uint8_t* tokens = nullptr;
    uint32_t len = 0;
};
Operand operand(int id) {
    if (!has_arg(id)) return {};
    const ArgumentSlot& a = arg(id);
    return {a.kind(), a.raw(), a.raw_len()};
}

// Each evaluation reports its own errors; the command then stops with -1.
bool real_of(const Operand& o, double* out) {
    *out = eval_real_by_kind(o.kind, o.tokens, o.len);
    return !g_eval.error;
}
// Ignores the operand's kind and always evaluates in real arithmetic.
bool real_kind2_of(const Operand& o, double* out) {
    *out = eval_real(o.tokens, o.len);
    return !g_eval.error;
}
bool int_of(const Operand& o, int64_t* out) {
    *out = eval_int_by_kind(o.kind, o.tokens, o.len);
    return !g_eval.error;
}

// Results go through the reference of the result argument; without one nothing is written.
int put_real(double v) {
    // Having no result argument counts as success.
    if (!has_arg(argid::MATHFUNC::result)) return 0;
    return write_real_result(arg(argid::MATHFUNC::result).ref, v) == 0 ? 0 : -1;
}
int put_int(int64_t v) {
    if (!has_arg(argid::MATHFUNC::result)) return 0;
    return write_int_result(arg(argid::MATHFUNC::result).ref, v) == 0 ? 0 : -1;
}

// The text operand up to its terminating 0.
std::string_view text_operand() {
    if (!has_arg(argid::MATHFUNC::text)) return {};
    const ArgumentSlot& a = arg(argid::MATHFUNC::text);
    if (!a.text) return {};
    // The scan is bounded by text_len when it is below TEXT_BUFFER, otherwise by TEXT_MAX. strnlen
    // then stops at the first 0 within that bound.
    uint32_t n = a.text_len < uint32_t(TEXT_BUFFER) ? a.text_len : uint32_t(TEXT_MAX);
    return std::string_view(a.text, strnlen(a.text, n));
}

// Captureless lambdas convert to plain function pointers. sin, cos, abs and the two-operand
// selectors are handled elsewhere and return nullptr here.
double (*unary_function(int selector))(double) {
    switch (selector) {
        case argid::MATHFUNC::tan: return [](double x) { return std::tan(x); };
        case argid::MATHFUNC::asin: return [](double x) { return std::asin(x); };
        case argid::MATHFUNC::acos: return [](double x) { return std::acos(x); };
        case argid::MATHFUNC::sinh: return [](double x) { return std::sinh(x); };
        case argid::MATHFUNC::cosh: return [](double x) { return std::cosh(x); };
        case argid::MATHFUNC::tanh: return [](double x) { return std::tanh(x); };
        case argid::MATHFUNC::atan: return [](double x) { return std::atan(x); };
        case argid::MATHFUNC::sqrt: return [](double x) { return std::sqrt(x); };
        case argid::MATHFUNC::exp: return [](double x) { return std::exp(x); };
        case argid::MATHFUNC::log: return [](double x) { return std::log(x); };
        case argid::MATHFUNC::log10: return [](double x) { return std::log10(x); };
        default: return nullptr;
    }
}

}  // namespace

// Returns 0 on success or when there is nothing to do, and -1 after an argument, evaluation or
// write failure.
int cmd_MATHFUNC() {
    if (fetch_arguments(SLOT_MATHFUNC) != 0) return -1;
    int selector = 0;
    for (int id : SELECTOR_ORDER) {
        if (has_arg(id)) {
            selector = id;
            break;
        }
    }
    // With no selector present, nothing is evaluated or written.
    if (selector == 0) return 0;
    // Both operands are read up front even when the chosen function uses only one or neither.
    const Operand x = operand(argid::MATHFUNC::x), y = operand(argid::MATHFUNC::y);
    double a = 0, b = 0;
    switch (selector) {
        case argid::MATHFUNC::sin:
        case argid::MATHFUNC::cos:
            // The angle is always computed in real arithmetic, whatever its kind.
            if (!real_kind2_of(x, &a)) return -1;
            return put_real(selector == argid::MATHFUNC::sin ? std::sin(a) : std::cos(a));
        case argid::MATHFUNC::atan2:
            if (!real_of(x, &a) || !real_of(y, &b)) return -1;
            return put_real(std::atan2(a, b));
        case argid::MATHFUNC::pow:
            if (!real_of(x, &a) || !real_of(y, &b)) return -1;
            return put_real(std::pow(a, b));
        case argid::MATHFUNC::abs:
            // wrap_neg leaves INT64_MIN unchanged, so abs of it stays negative. Any kind other
            // than 1 or 2 writes nothing and returns 0.
            if (x.kind == 1) {
                int64_t i;
                if (!int_of(x, &i)) return -1;
                return put_int(i < 0 ? wrap_neg(i) : i);
            }
            if (x.kind == 2) {
                if (!real_of(x, &a)) return -1;
                return put_real(std::fabs(a));
            }
            return 0;
        case argid::MATHFUNC::rand: {
            int64_t lo, hi;
            // The bounds may come in either order; random_between swaps them.
            if (!int_of(x, &lo) || !int_of(y, &hi)) return -1;
            return put_int(random_between(lo, hi));
        }
        case argid::MATHFUNC::crc: {
            std::string_view t = text_operand();
            // The 32-bit CRC is widened to int64_t unsigned, so the stored value is never
            // negative.
            return put_int(int64_t(crc32(t.data(), t.size())));
        }
        case argid::MATHFUNC::calc: return put_int(calculate_text(text_operand()));
        default: {
            double (*f)(double) = unary_function(selector);
            // A null pointer returns 0 without evaluating x or writing a result.
            if (!f) return 0;
            if (!real_of(x, &a)) return -1;
            return put_real(f(a));
        }
    }
}

}  // namespace zv
