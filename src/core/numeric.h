// The number rules every part of the library shares: what a missing value is, how
// integer arithmetic behaves at its limits and how floats become integers. Nothing here
// is undefined behaviour: overflow is checked, saturated or wrapped on purpose.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace zelto {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

inline bool is_na(double x) { return std::isnan(x); }

// Script values: an absent optional integer and the boolean byte 2 are na.
using OptInt = std::optional<int64_t>;
using VeskBool = uint8_t;  ///< 0 false, 1 true, 2 na
inline constexpr VeskBool vesk_false = 0, vesk_true = 1, vesk_na = 2;
inline bool is_true(VeskBool b) { return b == vesk_true; }  ///< false and na are not
inline VeskBool vesk_of(bool b) { return b ? vesk_true : vesk_false; }

// 0 for na, else the value.
inline double nz(double x) { return std::isnan(x) ? 0.0 : x; }
// max and min that are na when either side is (std::max would pick a side by position).
inline double na_max(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NaN;
    return a < b ? b : a;
}
inline double na_min(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NaN;
    return b < a ? b : a;
}
// A comparison with an na operand is the boolean na.
inline VeskBool na_greater(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return vesk_na;
    return a > b ? vesk_true : vesk_false;
}
inline VeskBool na_less(double a, double b) { return na_greater(b, a); }
inline VeskBool na_greater_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return vesk_na;
    return a >= b ? vesk_true : vesk_false;
}
// A power that is na when either operand is (std::pow gives 1 for pow(na, 0) and pow(1, na)).
inline double na_pow(double base, double exponent) {
    if (std::isnan(base) || std::isnan(exponent)) return NaN;
    return std::pow(base, exponent);
}

// Checked arithmetic: empty on overflow.
inline std::optional<int64_t> checked_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<int64_t> checked_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<int64_t> checked_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<uint64_t> checked_add_u64(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<uint64_t> checked_mul_u64(uint64_t a, uint64_t b) {
    uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline uint64_t saturating_add_u64(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}
// Signed arithmetic that stops at the type's limits.
inline int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_mul_overflow(a, b, &r)) return r;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Two's-complement wrap, as script integers behave.
inline int64_t wrapping_neg(int64_t a) { return static_cast<int64_t>(0ull - static_cast<uint64_t>(a)); }
inline int64_t wrapping_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrapping_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrapping_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Float to integer: truncates toward zero and saturates at the type's limits; NaN gives 0.
inline int64_t saturating_f64_to_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (x < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}
inline uint64_t saturating_f64_to_u64(double x) {
    if (std::isnan(x) || x <= 0.0) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

// The C library's round(): halves away from zero, the sign kept (also on a zero result),
// NaN and the infinities unchanged. Inline, for the engine's per-bar prices: below 2^52
// the truncation, the fraction and the step to the next whole number are all exact.
inline double round_half_away(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;  // whole already, or NaN
    const double whole = static_cast<double>(static_cast<int64_t>(x));
    const double r = std::fabs(x - whole) >= 0.5 ? whole + std::copysign(1.0, x) : whole;
    return std::copysign(r, x);
}

// The whole number nearest x, ties to even, for |x| below 2^51: x + 1.5 * 2^52 lies
// between 2^52 and 2^53, whose floats are the whole numbers, so the addition rounds x to
// one and the subtraction is exact. Without a branch, for sums over many values.
inline double nearest_whole_below_2_51(double x) {
    constexpr double shift = 6755399441055744.0;  // 1.5 * 2^52
    return (x + shift) - shift;
}

// Script float to optional integer: na stays na, the rest truncates and saturates.
inline OptInt f64_to_opt_i64(double x) {
    if (std::isnan(x)) return std::nullopt;
    return saturating_f64_to_i64(x);
}
// Script integer negation wraps (the most negative value negates to itself).
inline OptInt opt_neg(OptInt a) {
    if (!a) return std::nullopt;
    return wrapping_neg(*a);
}
inline double opt_to_f64(OptInt a) { return a ? double(*a) : NaN; }

// Floored division and remainder: the remainder lies in [0, d) for d > 0.
inline int64_t floor_div(int64_t a, int64_t d) {
    int64_t q = a / d;
    if ((a % d != 0) && ((a < 0) != (d < 0))) --q;
    return q;
}
inline int64_t floor_mod(int64_t a, int64_t d) {
    int64_t r = a % d;
    if (r != 0 && ((r < 0) != (d < 0))) r += d;
    return r;
}

}  // namespace zelto
