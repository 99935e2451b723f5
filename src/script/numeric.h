// Numeric conversions with the engine's rules and no undefined behaviour.
#pragma once
#include <cmath>
#include <cstdint>

namespace zv {

// Double to s64, truncating toward zero; NaN gives 0 and values outside the range saturate.
inline int64_t truncate_to_int64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// Wrapping 64-bit arithmetic.
inline int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrap_neg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// Truncating division; a divisor of 0 gives 0.
inline int64_t safe_div(int64_t a, int64_t b) {
    if (b == 0) return 0;
    if (b == -1) return wrap_neg(a);
    return a / b;
}
// Remainder with the sign of the dividend; a divisor of 0 gives 0.
inline int64_t safe_mod(int64_t a, int64_t b) {
    if (b == 0 || b == -1) return 0;
    return a % b;
}

}  // namespace zv
